#include "devices/impls/LocalConfigurationFile.h"

#include "devices/ConfigurationXml.h"
#include "devices/LogAndThrow.h"

#include <definitions/sarnik/zv_paths.h>
#include <foundation/AtomicFile.h>
#include <foundation/PathUtils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/fstream.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <sstream>
#include <system_error>

namespace zv {

namespace {

constexpr int expectedFormat = 11;

void requireValidSerial(const std::string& serial)
{
    if (!isValidConfigSerial(serial))
        devices::logAndThrow<RuntimeError>(logger::located(ZV_HERE, "Invalid serial number for a configuration file"),
                                           "Invalid serial number for a configuration file", spdlog::level::warn);
}

std::string quoted(const boost::filesystem::path& path)
{
    std::ostringstream text;
    text << path;
    return text.str();
}

/// Gives the file at path the backup name too, path itself staying in place: a second link to it
/// under a sibling name that is then renamed over the backup, or (on a file system without links)
/// a whole copy. The reason of a failure, or empty.
std::string keepAsBackup(const boost::filesystem::path& path, const boost::filesystem::path& backup)
{
    const boost::filesystem::path linked = backup.string() + ".new";
    ::unlink(linked.c_str());
    if (::link(path.c_str(), linked.c_str()) == 0) {
        if (::rename(linked.c_str(), backup.c_str()) == 0)
            return {};
        const std::string reason = std::generic_category().message(errno);
        ::unlink(linked.c_str());
        return reason;
    }
    boost::filesystem::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return std::generic_category().message(errno);
    const std::string previous{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        return "the previous configuration could not be read";
    const FileReplaceResult copied = replaceFile(backup, previous);
    return copied.ok() ? std::string() : copied.reason;
}

} // namespace

bool isValidConfigSerial(const std::string& serial)
{
    return !serial.empty() && serial.size() <= 64 && std::all_of(serial.begin(), serial.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

Configuration configFromPath(const boost::filesystem::path& path)
{
    const auto log = logger::getLogger("Devices");
    log->debug("{}:{} local configuration file requested: {}", ZV_HERE, stringFromPath(path));
    boost::filesystem::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        devices::logAndThrow<RuntimeError>(ZV_HERE, "Local configuration file not found (" + quoted(path) + ")");
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    Configuration configuration = configFromXml(text);
    log->debug("{}:{} local configuration file found", ZV_HERE);
    log->debug("{}:{} format: {} vs {}", ZV_HERE, expectedFormat, configuration.format);
    if (configuration.format != expectedFormat)
        devices::logAndThrow<RuntimeError>(ZV_HERE, "Format not matching expected one");
    return configuration;
}

Configuration configFromDisk(const std::string& serial)
{
    requireValidSerial(serial);
    Configuration configuration = configFromPath(getConfigPath(serial));
    logger::getLogger("Devices")->debug("{}:{} serial: {} vs {}", ZV_HERE, serial, configuration.serial);
    if (configuration.serial != serial)
        devices::logAndThrow<RuntimeError>(ZV_HERE, "Serial not matching expected one");
    return configuration;
}

void configToDisk(const Configuration& configuration, boost::filesystem::path path)
{
    const auto log = logger::getLogger("Devices");
    if (path.empty()) {
        requireValidSerial(configuration.serial);
        path = getConfigPath(configuration.serial);
    }
    const std::string text = configToXml(configuration);
    // The complete new text goes to a sibling first. The previous file then gets its backup name
    // as well (a second link to it, or a copy), and one rename puts the new file at the path: at
    // every moment the path holds a whole configuration, the previous one or the new one, and a
    // failed write never costs the good file or its backup.
    const boost::filesystem::path fresh = path.string() + ".new";
    log->info("{}:{} writing configuration to local file for microscope {}", ZV_HERE, configuration.serial);
    // A workstation that never stored a configuration has no folder for it yet.
    boost::system::error_code folderError;
    boost::filesystem::create_directories(path.parent_path(), folderError);
    const FileReplaceResult written = replaceFile(fresh, text);
    if (!written.ok()) {
        boost::system::error_code ignored;
        boost::filesystem::remove(fresh, ignored);
        devices::logAndThrow<RuntimeError>(ZV_HERE, "Could not write file: " + stringFromPath(fresh) + " ("
                                                        + written.reason + ")");
    }
    boost::system::error_code error;
    const bool existing =
        boost::filesystem::symlink_status(path, error).type() != boost::filesystem::file_not_found && !error;
    if (existing) {
        const boost::filesystem::path backup = path.string() + ".backup";
        log->info("{}:{} Saving previous configuration under the name: {}.", ZV_HERE, stringFromPath(backup));
        const std::string failure = keepAsBackup(path, backup);
        if (!failure.empty()) {
            boost::system::error_code ignored;
            boost::filesystem::remove(fresh, ignored);
            devices::logAndThrow<RuntimeError>(ZV_HERE, "Could not move " + stringFromPath(path) + " to "
                                                            + stringFromPath(backup) + ": " + failure);
        }
    }
    boost::filesystem::rename(fresh, path, error);
    if (error)
        devices::logAndThrow<RuntimeError>(ZV_HERE, "Could not move " + stringFromPath(fresh) + " to "
                                                        + stringFromPath(path) + ": " + error.message());
}

} // namespace zv
