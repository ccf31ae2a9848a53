// The microscope database read from a "microscopes.json" of any content. A file that does not
// parse is moved aside and reads as empty; any other file reads as a list, and an update then
// writes a file that reads back as that list with the entry replaced or appended.

#include "FuzzSupport.h"

#include <devices/utils/MorvaneDatabase.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using zv::networking::MicroscopeInfo;

bool same(const std::vector<MicroscopeInfo>& a, const std::vector<MicroscopeInfo>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MicroscopeInfo& x, const MicroscopeInfo& y) {
        return x.serialNumber == y.serialNumber && x.model == y.model && x.lastUsed == y.lastUsed;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath("microscopes.json");
    QFile::remove(path);
    QFile::remove(path + ".bad");
    {
        QFile file(path);
        zv::fuzz::check(file.open(QIODevice::WriteOnly) && file.write(zv::fuzz::bytes(data, size)) == qint64(size),
                        "the input written");
    }
    zv::devices::MorvaneDatabase database(std::make_shared<zv::devices::ZvDatabaseSerializer>(path));
    std::vector<MicroscopeInfo> list = database.getMicroscopesInfo();
    if (!QFile::exists(path)) {
        zv::fuzz::check(list.empty() && QFile::exists(path + ".bad"), "a file that does not parse kept aside");
        return 0;
    }
    const MicroscopeInfo update{"ZV-FUZZ", "model", "2026-01-01T00:00:00"};
    database.setMicroscopeInfo(update);
    const auto known = std::find_if(list.begin(), list.end(), [&](const MicroscopeInfo& entry) {
        return entry.serialNumber == update.serialNumber;
    });
    if (known != list.end())
        *known = update;
    else
        list.push_back(update);
    zv::fuzz::check(same(database.getMicroscopesInfo(), list), "the updated list read back");
    return 0;
}
