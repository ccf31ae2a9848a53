#include "storage/accessors/AccessorFactory.h"

#include "storage/LogAndThrow.h"
#include "storage/accessors/FolderAccessor.h"
#include "storage/accessors/VolumeBufferAccessor.h"
#include "storage/accessors/ZipAccessor.h"

#include <definitions/sarnik/zv_paths.h>
#include <framestore/serialization/tiffutils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace zv::storage {

namespace {

// "SARNIK", then 0x00 and the format version 4.
constexpr std::array<char, 8> LEGACY_SIGNATURE = {'S', 'A', 'R', 'N', 'I', 'K', '\0', '\x04'};

std::string quoted(const boost::filesystem::path& path)
{
    return "\"" + path.string() + "\"";
}

/// True for a file starting with the legacy signature; false for any other content. A file that
/// cannot be opened, or is too short to tell, fails.
bool hasLegacySignature(const boost::filesystem::path& path)
{
    errno = 0;
    std::ifstream file(path.native(), std::ios::binary);
    const std::string unreadable = "Failed to parse file " + quoted(path) + ".";
    // A file that may not be read is no damaged file: the system's reason says so.
    if (!file && errno != 0)
        logAndThrow<framedata::CorruptFile>(ZV_HERE,
                                            "Cannot read file " + quoted(path) + ": " + std::strerror(errno) + ".");
    if (!file)
        logAndThrow<framedata::CorruptFile>(ZV_HERE, unreadable);
    std::array<char, 4> head{};
    if (!file.read(head.data(), head.size()))
        logAndThrow<framedata::CorruptFile>(ZV_HERE, unreadable);
    if (std::memcmp(head.data(), LEGACY_SIGNATURE.data(), head.size()) != 0)
        return false;
    if (!file.read(head.data(), head.size()))
        logAndThrow<framedata::CorruptFile>(ZV_HERE, unreadable);
    return std::memcmp(head.data(), LEGACY_SIGNATURE.data() + 4, head.size()) == 0;
}

} // namespace

std::unique_ptr<Accessor> accessorFactory(const boost::filesystem::path& path, EventNotifier* notifier, open_mode& mode)
{
    const boost::filesystem::file_status status = boost::filesystem::status(path);
    const std::string extension = path.filename().extension().string();

    if (!boost::filesystem::exists(status) || mode == CREATE) {
        if (extension == ".vol") {
            // A missing archive (one never saved: its first write failed, its writer was killed
            // first) has nothing to probe; the first write makes it, whatever the mode.
            open_mode construction = mode == READ_WRITE && !boost::filesystem::exists(status) ? CREATE : mode;
            return std::make_unique<ZipAccessor>(path, construction, notifier);
        }
        if (extension.empty() || extension == ".workdir")
            return std::make_unique<FolderAccessor>(path, notifier);
        logAndThrow<framedata::CorruptFile>(ZV_HERE, "Cannot create file " + quoted(path) + " (unknown format)");
    }

    if (!boost::filesystem::exists(path))
        logAndThrow<InvalidArgument>(ZV_HERE, "Invalid path " + quoted(path) + ".");
    if (boost::filesystem::is_directory(status)) {
        // An archive never saved has its index in the working directory only (a crashed writer).
        if (!FolderAccessor::hasIndexFile(path) && !FolderAccessor::hasIndexFile(getWorkingDir(path) / "unsaved"))
            logAndThrow<framedata::CorruptFile>(ZV_HERE, "No index found in folder " + quoted(path) + ".");
        return std::make_unique<FolderAccessor>(path, notifier);
    }
    // Only a regular file is read: opening a pipe or a device could block or never end.
    if (!boost::filesystem::is_regular_file(status))
        logAndThrow<framedata::CorruptFile>(ZV_HERE, "Failed to parse file " + quoted(path) + ".");
    if (extension == ".vol"
        && (ZipAccessor::hasIndexFile(path) || FolderAccessor::hasIndexFile(getWorkingDir(path) / "unsaved")))
        return std::make_unique<ZipAccessor>(path, mode, notifier);
    if (!hasLegacySignature(path))
        logAndThrow<framedata::CorruptFile>(ZV_HERE, "Unknown file format for " + quoted(path) + ".");
    mode = READ_ONLY;
    logger::getLogger("Storage")->info(logger::located(ZV_HERE, "Opening file in old VolCodec format"));
    return std::make_unique<VolumeBufferAccessor>(path, notifier);
}

} // namespace zv::storage
