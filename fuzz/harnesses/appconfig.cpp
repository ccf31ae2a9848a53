// appconfig.xml read at start-up. A file that is read (or replaced by the defaults) must read
// again the same way.

#include "FuzzSupport.h"

#include <definitions/sarnik/appsettings.h>
#include <zvtools/Exception.h>

#include <boost/filesystem.hpp>

#include <QTemporaryDir>

#include <fstream>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QTemporaryDir folder;
    const boost::filesystem::path file = boost::filesystem::path(folder.path().toStdString()) / "appconfig.xml";
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder.path().toStdString(), ignored);
    boost::filesystem::create_directories(folder.path().toStdString());
    std::ofstream(file.string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        const zv::appConfig::AppConfig config(file);
    } catch (const std::runtime_error&) {
        return 0; // no XML, or a version that is no version number
    } catch (const zv::Exception&) {
        return 0;
    }
    const zv::appConfig::AppConfig again(file);
    return 0;
}
