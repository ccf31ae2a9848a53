/*
 * Wraps libzip's C calls so that failures surface as exceptions carrying an error code or text.
 * Reads resolve a name to an index, stat the entry, check its declared size against a cap, then
 * decompress it and require the byte count to match. Data goes either in one piece into a byte
 * array or in parts through a callback, which both size-limited routes share. Functions keep no
 * state of their own: the caller owns the archive handle and must serialise its use. Additions and
 * deletions are only queued on the handle and reach the disk at zip_close.
 */
#include "storage/accessors/libzip/LibzipUtils.h"

#include "storage/LogAndThrow.h"

#include <foundation/PathUtils.h>
#include <zvtools/Exception.h>

#include <zip.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace zv::storage::libzip {

namespace {

/// The callers' byte arrays hold at most this much.
constexpr zip_uint64_t MAX_ENTRY_SIZE = (zip_uint64_t{1} << 31) - 1;

std::string errorText(zip* archive)
{
    // zip_strerror needs a live archive, so a null one gives empty text and the message ends after
    // its colon.
    return archive == nullptr ? std::string() : std::string(zip_strerror(archive));
}

/// Entries are read in pieces of this size at most.
constexpr zip_uint64_t READ_CHUNK = zip_uint64_t{1} << 20;

} // namespace

/// readInParts; with reserve, the caller's array is first given room for what the entry declares,
/// so that it never grows past it.
static std::uint64_t readEntryInParts(zip* archive, const boost::filesystem::path& name, std::uint64_t limit,
                                      const std::function<bool(const char* data, std::size_t size)>& part,
                                      QByteArray* reserve)
{
    // Throws when the name is absent, before anything is allocated or opened.
    const std::uint64_t index = indexOf(archive, name);
    zip_stat_t stat;
    zip_stat_init(&stat);
    checkResult("zv::storage::libzip::readFile", __LINE__, zip_stat_index(archive, index, 0, &stat), archive);
    // The limit is inclusive: with a limit of 100, an entry declaring 100 bytes passes and one
    // declaring 101 throws before any data is decompressed.
    if (stat.size > limit) {
        logAndThrow<RuntimeError>(ZV_HERE, "Cannot read " + stringFromPath(name) + ": the entry declares "
                                               + std::to_string(stat.size) + " bytes, more than the "
                                               + std::to_string(limit) + " allowed");
    }
    // Sized by what the entry declares, which the data must not exceed: a forged size cannot make
    // the reader hold or write more than that.
    if (reserve != nullptr)
        reserve->reserve(static_cast<qsizetype>(stat.size));
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    checkPointer("zv::storage::libzip::readFile", __LINE__, file, archive);
    // The spare byte lets a read ask for one byte more than declared, which is how surplus data
    // shows up. It also keeps the buffer non-empty for an entry of size 0.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<zip_uint64_t>(stat.size, READ_CHUNK)) + 1);
    zip_uint64_t done = 0;
    zip_int64_t got = 0;
    bool taken = true;
    // With 10 bytes declared, the first read asks for 11. If it gets 10, done becomes 10 and the
    // next read asks for 1 more; a result of 0 there confirms the end, and a negative one ends the
    // loop as an error.
    while (taken && done <= stat.size
           && (got = zip_fread(file, buffer.data(), std::min<zip_uint64_t>(stat.size - done + 1, buffer.size()))) > 0) {
        const auto size = static_cast<zip_uint64_t>(got);
        // The piece that crosses the declared size is never handed on, though earlier pieces
        // already were. A callback must therefore treat its data as provisional until this
        // function returns.
        if (done + size > stat.size)
            break;
        taken = part(buffer.data(), static_cast<std::size_t>(size));
        done += size;
    }
    // After the break, done still excludes the surplus piece: 10 declared and 11 read gives 0 + 11
    // > 10. After a normal end got is 0, so this is false.
    const bool beyond = got > 0 && taken && done + static_cast<zip_uint64_t>(got) > stat.size;
    // Closed before any of the checks below can throw, so that none of them leaks the entry
    // handle.
    const int closed = zip_fclose(file);
    if (!taken)
        logAndThrow<RuntimeError>(ZV_HERE, "Cannot read " + stringFromPath(name) + ": its data could not be written");
    if (beyond) {
        logAndThrow<RuntimeError>(ZV_HERE, "Cannot read " + stringFromPath(name) + ": the entry holds more than the "
                                               + std::to_string(stat.size) + " bytes it declares");
    }
    // Read and close errors belong to the entry rather than the archive, hence the null archive
    // and a message with the code alone.
    checkResult("zv::storage::libzip::readFile", __LINE__, got, nullptr);
    checkResult("zv::storage::libzip::readFile", __LINE__, closed, nullptr);
    // A short entry, say 7 bytes where 10 are declared, raises no libzip error, so -1 is passed to
    // force the exception.
    if (done != stat.size)
        checkResult("zv::storage::libzip::readFile", __LINE__, -1, nullptr);
    return done;
}

void checkResult(const std::string& function, int line, std::int64_t code, zip* archive)
{
    // Zero and positive results pass, so counts and indexes can be checked the same way as status
    // codes.
    const auto value = static_cast<std::int32_t>(code);
    if (value < 0) {
        logAndThrow<RuntimeError>(ZV_HERE, "Zip error code " + std::to_string(value) + " while running " + function
                                               + "@" + std::to_string(line) + " : " + errorText(archive));
    }
}

// For libzip calls that report failure by returning null instead of a negative code.
void checkPointer(const std::string& function, int line, const void* pointer, zip* archive)
{
    if (pointer == nullptr) {
        logAndThrow<RuntimeError>(ZV_HERE, "Zip error while running " + function + "@" + std::to_string(line) + " : "
                                               + errorText(archive));
    }
}

std::uint64_t indexOf(zip* archive, const boost::filesystem::path& name)
{
    const std::string text = stringFromPath(name);
    // A null archive, as left after closing, counts as a missing name, so reads fail with an
    // exception instead of reaching libzip. Flags of 0 ask for an exact, case-sensitive match on
    // the full path.
    const zip_int64_t index = archive == nullptr ? -1 : zip_name_locate(archive, text.c_str(), 0);
    if (index < 0)
        logAndThrow<RuntimeError>(ZV_HERE, "No such file in archive: " + text);
    return static_cast<std::uint64_t>(index);
}

std::uint64_t numItems(zip* archive)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    checkResult("zv::storage::libzip::numItems", __LINE__, count, archive);
    return static_cast<std::uint64_t>(count);
}

std::vector<boost::filesystem::path> listFiles(zip* archive)
{
    const std::uint64_t count = numItems(archive);
    std::vector<boost::filesystem::path> files;
    for (std::uint64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        checkResult("zv::storage::libzip::listFiles", __LINE__, zip_stat_index(archive, index, 0, &stat), archive);
        // libzip marks which stat fields it filled in, so the name is used only if flagged as
        // valid.
        const std::string name = (stat.valid & ZIP_STAT_NAME) != 0 && stat.name != nullptr ? stat.name : "";
        // Directory entries end in a slash: "docs/" is skipped while "docs/a.txt" is kept. The
        // result can thus be shorter than numItems.
        if (name.empty() || name.back() == '/')
            continue;
        files.push_back(pathFromString(name));
    }
    return files;
}

QByteArray readFile(zip* archive, const boost::filesystem::path& name)
{
    const std::uint64_t index = indexOf(archive, name);
    zip_stat_t stat;
    zip_stat_init(&stat);
    checkResult("zv::storage::libzip::readFile", __LINE__, zip_stat_index(archive, index, 0, &stat), archive);
    // 2147483647 bytes is the largest size accepted. It also keeps the byte count positive when
    // checkResult narrows it to 32 bits.
    if (stat.size > MAX_ENTRY_SIZE) {
        logAndThrow<RuntimeError>(ZV_HERE, "Cannot read " + stringFromPath(name) + ": the entry holds "
                                               + std::to_string(stat.size)
                                               + " bytes; entries of 2 GiB or more are not supported");
    }
    // Left unfilled because the read overwrites it; the array is returned only if exactly
    // stat.size bytes arrived.
    QByteArray content(static_cast<qsizetype>(stat.size), Qt::Uninitialized);
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    checkPointer("zv::storage::libzip::readFile", __LINE__, file, archive);
    const zip_int64_t got = zip_fread(file, content.data(), stat.size);
    const int closed = zip_fclose(file);
    checkResult("zv::storage::libzip::readFile", __LINE__, got, nullptr);
    checkResult("zv::storage::libzip::readFile", __LINE__, closed, nullptr);
    if (static_cast<zip_uint64_t>(got) != stat.size)
        checkResult("zv::storage::libzip::readFile", __LINE__, -1, nullptr);
    return content;
}

QByteArray readFile(zip* archive, const boost::filesystem::path& name, std::uint64_t limit)
{
    QByteArray content;
    // A limit above the array maximum is lowered to it, so 5 GiB becomes 2147483647. The callback
    // always accepts, so the refusal error cannot arise here.
    readEntryInParts(
        archive, name, std::min<zip_uint64_t>(limit, MAX_ENTRY_SIZE),
        [&content](const char* data, std::size_t size) {
            content.append(data, static_cast<qsizetype>(size));
            return true;
        },
        &content);
    return content;
}

std::uint64_t readInParts(zip* archive, const boost::filesystem::path& name, std::uint64_t limit,
                          const std::function<bool(const char* data, std::size_t size)>& part)
{
    // No array to reserve: the callback decides where the bytes go, and returning false from it
    // stops the read with an exception.
    return readEntryInParts(archive, name, limit, part, nullptr);
}

bool rmFile(zip* archive, const boost::filesystem::path& name)
{
    // A missing name, a null archive and a refused deletion all come back as false, so callers
    // cannot tell them apart.
    try {
        const std::uint64_t index = indexOf(archive, name);
        checkResult("zv::storage::libzip::rmFile", __LINE__, zip_delete(archive, index), archive);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void writeFile(zip* archive, const QByteArray& content, const boost::filesystem::path& name)
{
    // The final 0 tells libzip not to free the buffer, and libzip does not copy it either. The
    // bytes must stay alive and unmoved until the archive is closed or discarded.
    zip_source_t* source =
        zip_source_buffer(archive, content.constData(), static_cast<zip_uint64_t>(content.size()), 0);
    checkPointer("zv::storage::libzip::writeFile", __LINE__, source, archive);
    // An entry with the same name is replaced instead of causing an error.
    const zip_int64_t index =
        zip_file_add(archive, stringFromPath(name).c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    // A successful add hands the source over to the archive, so it is freed here only on failure,
    // before the check throws.
    if (index < 0)
        zip_source_free(source);
    checkResult("zv::storage::libzip::writeFile", __LINE__, index, archive);
}

} // namespace zv::storage::libzip
