#include "storage/utils/ZipExtractor.h"

#include "storage/LogAndThrow.h"
#include "storage/accessors/libzip/LibzipUtils.h"
#include "storage/utils/ExtractionTarget.h"

#include <foundation/FileUtils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <zip.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace zv::storage {

namespace {

/// Entries are read in pieces, so that a size claimed by the archive never sizes an allocation.
constexpr zip_uint64_t READ_CHUNK = 1u << 20;

[[noreturn]] void fail(std::string_view source, int line, const std::string& what)
{
    logAndThrow<RuntimeError>(source, line, "Could not unzip update package (" + what + ").");
}

/// What the package unpacks lies where other users may look but never change it: folders 0755,
/// files 0644, programs 0755, whatever the umask.
constexpr auto PROGRAM_MODE = std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                              | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
                              | std::filesystem::perms::others_exec;
constexpr auto FILE_MODE = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                           | std::filesystem::perms::group_read | std::filesystem::perms::others_read;

struct EntryClose
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

struct Planned
{
    zip_uint64_t index;
    boost::filesystem::path target;
    /// The execute bits a Unix entry carries (programs of an update package), nothing else.
    std::filesystem::perms execute;
};

} // namespace

bool ZipExtractor::unzip(const Path& archive, const Path& destination) const
{
    std::filesystem::create_directories(std::filesystem::path(destination.asString()));
    int code = 0;
    zip_t* handle = zip_open(archive.asString().c_str(), ZIP_RDONLY, &code);
    if (handle == nullptr)
        fail(ZV_HERE, "null zip");
    struct Guard
    {
        zip_t* handle;
        ~Guard()
        {
            if (handle != nullptr)
                zip_discard(handle);
        }
    } guard{handle};

    // Every name is checked before the first file is written: an unsafe one refuses it all.
    const zip_int64_t count = zip_get_num_entries(handle, 0);
    std::vector<Planned> planned;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        libzip::checkResult("zv::storage::ZipExtractor::unzip", __LINE__, zip_stat_index(handle, index, 0, &stat),
                            handle);
        const std::string name = (stat.valid & ZIP_STAT_NAME) != 0 && stat.name != nullptr ? stat.name : "";
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        const bool unixEntry =
            zip_file_get_external_attributes(handle, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX;
        const bool link = unixEntry && S_ISLNK(attributes >> 16);
        if (name.empty() || (name.back() == '/' && !link))
            continue;
        const auto target = extractionTarget(destination.asString(), name, link);
        if (!target)
            fail(ZV_HERE, "unsafe entry " + name);
        const auto mode =
            unixEntry ? static_cast<std::filesystem::perms>((attributes >> 16) & 0111) : std::filesystem::perms::none;
        planned.push_back({index, *target, mode});
    }

    // Streamed to disk piece by piece: an entry never sits in memory whole, whatever its size.
    std::vector<char> buffer(READ_CHUNK);
    for (const Planned& entry : planned) {
        // The folders first: an entry is opened only once it has a place to go, and closed on
        // every way out.
        if (const std::string reason = createSharedFolders(destination.asString(), entry.target.parent_path());
            !reason.empty())
            fail(ZV_HERE, reason);
        const std::unique_ptr<zip_file_t, EntryClose> file(zip_fopen_index(handle, entry.index, 0));
        if (file == nullptr)
            fail(ZV_HERE, "fopen error");
        ExtractedFileWriter writer(entry.target);
        zip_int64_t got = 0;
        bool written = true;
        while (written && (got = zip_fread(file.get(), buffer.data(), READ_CHUNK)) > 0)
            written = writer.append(buffer.data(), static_cast<std::size_t>(got));
        if (got < 0)
            fail(ZV_HERE, "fread error");
        if (!written || !writer.finish())
            fail(ZV_HERE, "fwrite error");
        // A file written over keeps the mode it had: every file is given its own, whatever was
        // there before and whatever the umask.
        std::error_code error;
        std::filesystem::permissions(std::filesystem::path(entry.target.string()),
                                     entry.execute != std::filesystem::perms::none ? PROGRAM_MODE : FILE_MODE,
                                     std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow,
                                     error);
        if (error)
            fail(ZV_HERE, "chmod error");
    }

    guard.handle = nullptr;
    if (zip_close(handle) < 0) {
        zip_discard(handle);
        logger::getLogger("Storage")->error(logger::located(ZV_HERE, "Zip failed to close"));
    }
    return true;
}

} // namespace zv::storage
