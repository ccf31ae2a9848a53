#include "kelvo_analytics/protocols/ProtocolFactory.h"

#include "kelvo_analytics/LogAndThrow.h"
#include "kelvo_analytics/protocols/ApplicationModulesAccessor.h"
#include "kelvo_analytics/protocols/LocalProtocol.h"
#include "kelvo_analytics/protocols/LocalhostProtocol.h"

#include <definitions/sarnik/zv_paths.h>
#include <foundation/FileUtils.h>
#include <foundation/OwnedFile.h>
#include <logging/Logger.h>
#include <storage/accessors/libzip/ZipMemoryAccessor.h>
#include <zvtools/Exception.h>

#include <QFile>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <string>

namespace zv::kelvo_analytics::protocols {

namespace {

/// A port 1..65535 written in decimal digits only; nothing for any other text, so that a number
/// too large for a port cannot wrap around to another server.
std::optional<std::uint16_t> portOf(const std::string& element)
{
    if (element.empty() || element.size() > 5
        || !std::all_of(element.begin(), element.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    const unsigned long value = std::stoul(element);
    if (value == 0 || value > std::numeric_limits<std::uint16_t>::max())
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::unique_ptr<IProtocol> createProtocol(const InstallInfo& installInfo)
{
    const boost::filesystem::path& path = installInfo.path().value();
    if (path.empty())
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot load protocol with empty path: " + installInfo.displayName());
    if (path.parent_path() == boost::filesystem::path("/localhost")) {
        const std::optional<std::uint16_t> port = portOf(path.filename().string());
        if (!port)
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot load local server protocol: " + path.string());
        return std::make_unique<LocalhostProtocol>(*port, installInfo);
    }
    // A package in the folder every user shares is code that the protocol runs: it is read only
    // from the file that was judged unchangeable by others (see OwnedFile), within a package's size.
    QString name = QString::fromStdString(path.string());
    std::optional<OwnedFile> owned;
    const boost::filesystem::path shared = getPublicQuorDirPath();
    boost::system::error_code error;
    if (liesIn(path, shared) && boost::filesystem::exists(boost::filesystem::symlink_status(path, error))) {
        owned.emplace(OwnedFile::open(Path(shared), Path(path), OwnedFile::Kind::File));
        if (!owned->isOpen())
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Refused protocol package: " + owned->refusal());
        name = QString::fromStdString(owned->descriptorPath());
    }
    // A file that cannot be read is an empty archive, whose missing metadata the protocol reports.
    QFile file(name);
    constexpr auto limit = static_cast<qint64>(ApplicationModulesAccessor::MAX_PACKAGE_SIZE);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.read(limit + 1) : QByteArray();
    if (bytes.size() > limit)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Refused protocol package " + path.string() + ": it holds more than "
                                                   + std::to_string(limit) + " bytes");
    return std::make_unique<LocalProtocol>(std::make_unique<storage::ZipMemoryAccessor>(bytes, nullptr));
}

} // namespace zv::kelvo_analytics::protocols
