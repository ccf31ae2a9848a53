#include "impl/ModuleInstallation.h"

#include <kelvo_analytics/Constants.h>
#include <kelvo_analytics/LogAndThrow.h>
#include <kelvo_analytics/protocols/ApplicationModulesAccessor.h>
#include <kelvo_analytics/protocols/ProtocolInfo.h>
#include <kelvo_analytics/protocols/PythonDistrib.h>
#include <kelvo_analytics/protocols/Requirement.h>

#include <definitions/sarnik/zv_paths.h>
#include <foundation/AtomicFile.h>
#include <foundation/FileUtils.h>
#include <foundation/IFileSystem.h>
#include <foundation/OwnedFile.h>
#include <foundation/TemporaryFile.h>
#include <storage/accessors/ZipAccessor.h>
#include <storage/utils/ExtractionTarget.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <set>

#include <sys/stat.h>

namespace zv::kelvo_analytics {

namespace {

/// The names of the archive's symbolic-link entries (Unix entries whose mode says so).
std::set<std::string> linkEntries(const boost::filesystem::path& archive)
{
    int code = 0;
    zip_t* handle = zip_open(archive.string().c_str(), ZIP_RDONLY, &code);
    if (handle == nullptr)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot open library archive, zip error code " + std::to_string(code));
    std::set<std::string> links;
    const zip_int64_t count = zip_get_num_entries(handle, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        const char* name = zip_get_name(handle, index, 0);
        if (name != nullptr && zip_file_get_external_attributes(handle, index, 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16))
            links.insert(name);
    }
    zip_discard(handle);
    return links;
}

constexpr auto SHARED_FILE_MODE = boost::filesystem::owner_read | boost::filesystem::owner_write
                                  | boost::filesystem::group_read | boost::filesystem::others_read;

/// Makes the install folder. One in the folder every user shares is made as createOwnedFolders
/// makes it, since a link planted there would send the library anywhere: a level that is a link,
/// no folder or another user's refuses the library.
void makeInstallFolder(const boost::filesystem::path& target, IFileSystem& fileSystem)
{
    const boost::filesystem::path shared = getPublicQuorDirPath();
    if (!liesIn(target, shared)) {
        createDir(target);
        return;
    }
    if (const std::string reason = fileSystem.createOwnedFolders(Path(shared), Path(target)); !reason.empty())
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Refused library folder: " + reason);
}

} // namespace

void installLibrary(const ApplicationModulesAccessor& module, const std::string& packageName,
                    const std::string& displayName, IFileSystem& fileSystem, const Path& targetFolder)
{
    analyticsLog()->info("{}:{} Installing library: {}", ZV_HERE, displayName);
    try {
        const boost::filesystem::path target = targetFolder;
        makeInstallFolder(target, fileSystem);
        // Streamed to disk in parts, the archive and then its entries, within what a library may
        // hold: a library of a few compressed bytes can unpack to gigabytes.
        TemporaryFile archive(".zip");
        module.extractFile(boost::filesystem::path("libs") / packageName, archive.path, limits::LIBRARY_SIZE);
        const std::set<std::string> links = linkEntries(archive.path);
        storage::open_mode mode = storage::open_mode::READ_ONLY;
        storage::ZipAccessor library(archive.path, mode, nullptr);
        library.open(mode);
        std::uint64_t unpacked = 0;
        for (const auto& name : library.listFiles()) {
            const std::string entry = name.generic_string();
            const auto destination = storage::extractionTarget(target, entry, links.count(entry) != 0);
            if (!destination)
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Refused library entry: " + entry);
            if (fileSystem.exists(Path(*destination)))
                continue;
            analyticsLog()->debug("{}:{} Extracting {} to {}", ZV_HERE, entry, destination->string());
            // Other users run what lies here, and the run refuses what they could have changed:
            // folders 0755 and files 0644, whatever the umask.
            if (const std::string reason = createSharedFolders(target, destination->parent_path()); !reason.empty())
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Refused library folder: " + reason);
            unpacked += library.extractFile(name, *destination, limits::LIBRARY_SIZE - unpacked);
            boost::filesystem::permissions(*destination, SHARED_FILE_MODE);
        }
    } catch (const std::exception&) {
        analyticsLog()->error("{}:{} Could not install library: {}", ZV_HERE, displayName);
        throw;
    }
}

void writeSharedFile(const boost::filesystem::path& file, const QByteArray& bytes)
{
    // Written under a temporary name with its mode from the start, then renamed into place: a
    // file made as a plain creation makes it would be open to others under umask 000 or 002
    // until its mode were set, long enough to open it for writing and keep it.
    FileWrittenByName written(file);
    if (!storage::writeExtractedFile(written.temporaryPath(), bytes.constData(),
                                     static_cast<std::size_t>(bytes.size())))
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot write " + file.string() + ": " + std::strerror(errno));
    boost::system::error_code error;
    boost::filesystem::permissions(written.temporaryPath(), SHARED_FILE_MODE, error);
    if (error)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot write " + file.string() + ": " + error.message());
    if (const FileReplaceResult result = written.commit(); !result.ok())
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot write " + file.string() + ": " + result.reason);
}

void installPythonDistribution(const PythonDistrib& distrib, const ApplicationModulesAccessor& module,
                               IFileSystem& fileSystem)
{
    installLibrary(module, distrib.packageName(), "python" + distrib.str(), fileSystem, Path(distrib.installPath()));
}

void installRequirement(const protocols::Requirement& requirement, const ApplicationModulesAccessor& module,
                        IFileSystem& fileSystem)
{
    installLibrary(module, requirement.wheelName(), requirement.displayName(), fileSystem,
                   Path(requirement.installPath()));
}

std::string untrustedLibraryReason(const protocols::ProtocolInfo& protocol)
{
    const boost::filesystem::path shared = getPublicQuorDirPath();
    const auto reason = [&shared](const boost::filesystem::path& path, OwnedFile::Kind kind) -> std::string {
        boost::system::error_code error;
        if (!liesIn(path, shared) || !boost::filesystem::exists(boost::filesystem::symlink_status(path, error)))
            return {};
        return OwnedFile::open(Path(shared), Path(path), kind).refusal();
    };
    if (std::string refused = reason(protocol.pythonDistrib().exe(), OwnedFile::Kind::File); !refused.empty())
        return refused;
    for (const protocols::Requirement& requirement : protocol.requirements()) {
        if (std::string refused = reason(requirement.installPath(), OwnedFile::Kind::Folder); !refused.empty())
            return refused;
    }
    return {};
}

bool isInstallableFileName(const std::string& uuid, const std::string& version)
{
    static const std::regex uuidPattern("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    static const std::regex versionPattern("[0-9]+(-[0-9]+)*");
    return std::regex_match(uuid, uuidPattern) && std::regex_match(version, versionPattern);
}

} // namespace zv::kelvo_analytics
