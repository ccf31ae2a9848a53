/*
 * Handles the life of an archive file, from create or open to reopen, together with error texts,
 * entry attributes, name lookup and the positional reads and writes. Opening takes the central
 * directory from the file and falls back to a rebuild from the local headers; creating writes an
 * empty archive at once. Reopening keeps the entries in memory if the file's identity still
 * matches the one stored in m_endedAs, and reads the file afresh otherwise. Failures go into
 * m_error, and an m_fd of -1 marks the archive as closed. The methods take no lock of their own.
 */
#include "accessors/zip64/Zip64Archive.h"

#include "accessors/zip64/Zip64Archive_P.h"
#include "accessors/zip64/Zip64Records.h"

#include <logging/Logger.h>

#include <fmt/format.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace zv::storage::zip64 {

using namespace detail;

namespace {

/// Large entries are written in pieces, so that one system call never has to carry gigabytes.
constexpr std::size_t WRITE_CHUNK = 8u << 20;

} // namespace

// The table is indexed by the value of Error, so a new code needs its text at the same position.
// The 32 texts cover codes 0 to 31; -1 and 32 give "unknown error".
const char* errorText(int code)
{
    static const char* const texts[] = {"no error",
                                        "undefined error",
                                        "too many files",
                                        "file too large",
                                        "unsupported method",
                                        "unsupported encryption",
                                        "unsupported feature",
                                        "failed finding central directory",
                                        "not a ZIP archive",
                                        "invalid header or archive is corrupted",
                                        "unsupported multidisk archive",
                                        "decompression failed or archive is corrupted",
                                        "compression failed",
                                        "unexpected decompressed size",
                                        "CRC-32 check failed",
                                        "unsupported central directory size",
                                        "allocation failed",
                                        "file open failed",
                                        "file create failed",
                                        "file write failed",
                                        "file read failed",
                                        "file close failed",
                                        "file seek failed",
                                        "file stat failed",
                                        "invalid parameter",
                                        "invalid filename",
                                        "buffer too small",
                                        "internal error",
                                        "file not found",
                                        "archive is too large",
                                        "validation failed",
                                        "write calledback failed"};
    if (code < 0 || code >= static_cast<int>(std::size(texts)))
        return "unknown error";
    return texts[code];
}

bool Entry::isDirectory() const
{
    // 0x10 is the directory bit of the DOS attributes, kept in the low byte of the external
    // attributes. The empty check guards name.back().
    return (!name.empty() && name.back() == '/') || (externalAttributes & 0x10) != 0;
}

bool Entry::isSymlink() const
{
    // The high byte of versionMadeBy names the system that made the entry. Only for Unix are the
    // upper 16 bits of the attributes read as a file mode.
    return (versionMadeBy >> 8) == MADE_BY_UNIX && S_ISLNK(externalAttributes >> 16);
}

std::time_t Entry::time() const
{
    // DOS dates count years from 1980 and tm_year from 1900, hence the 80; seconds are stored in
    // steps of two. For example, date 0x5A21 and time 0x63C5 give 2025-01-01 12:30:10. A tm_isdst
    // of -1 lets mktime work out daylight saving time.
    std::tm local{};
    local.tm_year = ((dosDate >> 9) & 0x7F) + 80;
    local.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    local.tm_mday = dosDate & 0x1F;
    local.tm_hour = (dosTime >> 11) & 0x1F;
    local.tm_min = (dosTime >> 5) & 0x3F;
    local.tm_sec = (dosTime & 0x1F) * 2;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

Zip64Archive::~Zip64Archive()
{
    // open and create set m_fd back to -1 when they close it on a failure, so a descriptor is not
    // closed twice.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool OpenFailures::take()
{
    int left = m_left.load();
    // A failed exchange reloads left, so the loop tests the current count again. With one failure
    // left and two threads calling, one gets true and the other sees 0; the count never drops
    // below zero here.
    while (left > 0) {
        if (m_left.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

// Returns false so that callers can record the error and leave in one statement. The const readAt
// cannot call it and sets the mutable m_error itself.
bool Zip64Archive::fail(int error)
{
    m_error = error;
    return false;
}

// Succeeds only when all size bytes were read. pread takes an explicit offset and leaves the file
// position alone; 20 MiB is asked for as 8, 8 and 4 MiB if each call is filled.
bool Zip64Archive::readAt(std::uint64_t offset, void* data, std::size_t size) const
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(m_fd, bytes, std::min(size, WRITE_CHUNK), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before size bytes were read, which is an error here, as the
        // caller's buffer would be partly unfilled.
        if (got <= 0) {
            m_error = FILE_READ_FAILED;
            return false;
        }
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool Zip64Archive::writeAt(std::uint64_t offset, const void* data, std::size_t size)
{
    return writeAt(offset, std::string_view(static_cast<const char*>(data), size), std::string_view());
}

bool Zip64Archive::writeAt(std::uint64_t offset, std::string_view first, std::string_view second)
{
    // An entry's header and its data go in one call: for the small files of a frame the call is
    // most of what a write costs.
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<char*>(second.data()), second.size()}};
    // from is the first part with bytes still to write. Two empty parts return true without a
    // system call and leave m_written as it was.
    int from = 0;
    while (from < 2) {
        if (parts[from].iov_len == 0) {
            ++from;
            continue;
        }
        iovec now[2];
        int count = 0;
        std::size_t total = 0;
        // Takes up to WRITE_CHUNK bytes across both parts: a 50-byte header before 10 MiB of data
        // goes out with the first 8 MiB less 50 bytes of that data.
        for (int k = from; k < 2 && total < WRITE_CHUNK; ++k) {
            const std::size_t take = std::min(parts[k].iov_len, WRITE_CHUNK - total);
            now[count++] = {parts[k].iov_base, take};
            total += take;
        }
        const ssize_t written = ::pwritev(m_fd, now, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        // A result of zero sets no errno, so EIO stands in for it; retrying instead could loop
        // forever.
        if (written <= 0) {
            m_writeErrno = written < 0 ? errno : EIO;
            return fail(FILE_WRITE_FAILED);
        }
        // Set on the first bytes that land, even if a later piece fails, because the file has
        // changed by then.
        m_written = true;
        offset += static_cast<std::uint64_t>(written);
        auto left = static_cast<std::size_t>(written);
        // Steps over the parts written whole, then moves into the one cut short. With parts of 50
        // and 100 bytes and 70 written, the first is done and the second goes on 20 bytes in, with
        // 80 left.
        for (; from < 2 && left >= parts[from].iov_len; ++from)
            left -= parts[from].iov_len;
        if (from < 2) {
            parts[from].iov_base = static_cast<char*>(parts[from].iov_base) + left;
            parts[from].iov_len -= left;
        }
    }
    return true;
}

bool Zip64Archive::open(const boost::filesystem::path& path, bool writable)
{
    // Opening over a live descriptor would leak it, so the archive has to be closed first.
    if (m_fd >= 0)
        return fail(INVALID_PARAMETER);
    m_path = path.string();
    m_entries.clear();
    m_pendingZeroes.clear();
    m_zip64 = m_rebuilt = m_lostEntries = m_finalized = m_directoryCurrent = m_byNameCurrent = m_roomLeft = false;
    m_written = false;
    m_directoryOnDisk = 0;
    m_endedAs.reset();
    m_error = NO_ERROR;
    if (openFailureInjected())
        return fail(FILE_OPEN_FAILED);
    m_fd = ::open(m_path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (m_fd < 0)
        return fail(errno == ENOENT ? FILE_NOT_FOUND : FILE_OPEN_FAILED);
    struct stat status
    {
    };
    // A directory can be opened for reading, so it gets this far and is given the same error as a
    // failed open. If fstat itself fails, the zeroed status is no directory and the stat error is
    // reported.
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return fail(S_ISDIR(status.st_mode) ? FILE_OPEN_FAILED : FILE_STAT_FAILED);
    }
    m_writable = writable;
    m_fileSize = static_cast<std::uint64_t>(status.st_size);
    if (!readDirectory()) {
        // Saved because the rebuild reports its own failure through m_error as well.
        const int directoryError = m_error;
        m_error = NO_ERROR;
        if (!rebuildFromLocalHeaders()) {
            ::close(m_fd);
            m_fd = -1;
            m_writable = false;
            m_entries.clear();
            m_pendingZeroes.clear();
            // The end records' own fault, unless there were none to speak of.
            const bool noEnd = directoryError == FAILED_FINDING_CENTRAL_DIR || directoryError == NOT_AN_ARCHIVE;
            return fail(noEnd ? m_error : directoryError);
        }
    }
    return true;
}

bool Zip64Archive::create(const boost::filesystem::path& path)
{
    if (m_fd >= 0)
        return fail(INVALID_PARAMETER);
    m_path = path.string();
    m_entries.clear();
    m_pendingZeroes.clear();
    m_rebuilt = m_lostEntries = m_finalized = m_directoryCurrent = m_byNameCurrent = m_roomLeft = false;
    m_written = false;
    m_directoryOnDisk = 0;
    m_endedAs.reset();
    m_error = NO_ERROR;
    m_writeErrno = 0;
    if (openFailureInjected())
        return fail(FILE_CREATE_FAILED);
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        // errno is saved at once, as later calls may overwrite it.
        m_writeErrno = errno;
        return fail(FILE_CREATE_FAILED);
    }
    m_writable = true;
    m_zip64 = true;
    // With no data yet, the directory starts at offset 0, and finalize writes from there.
    m_fileSize = m_dataEnd = m_logicalEnd = m_directoryOffset = 0;
    // A readable (empty) archive from the first moment, so that a writer killed during its
    // first entry still leaves a zip behind.
    if (finalize())
        return true;
    // A file whose end records did not fit holds no archive any reader or recovery could open:
    // it goes, and a later create starts afresh.
    const int error = m_error;
    ::close(m_fd);
    m_fd = -1;
    m_writable = false;
    m_finalized = false;
    ::unlink(m_path.c_str());
    m_error = error;
    return false;
}

void Zip64Archive::addWarning(std::string warning)
{
    if (m_holdWarnings)
        m_heldWarnings.push_back(std::move(warning));
    else
        logger::getLogger("Storage")->warn(warning);
}

// Builds the index on the first lookup after it was marked out of date. Code that changes
// m_entries must update the index or clear m_byNameCurrent, or the positions returned go stale.
std::optional<std::size_t> Zip64Archive::locate(std::string_view name) const
{
    if (!m_byNameCurrent) {
        m_byName.clear();
        m_byName.reserve(m_entries.size());
        // emplace keeps an existing key, so the lowest index wins: with "A.txt" at 0 and "a.TXT"
        // at 3, both spellings find 0.
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            m_byName.emplace(lowerCase(m_entries[i].name), i);
        m_byNameCurrent = true;
    }
    const auto found = m_byName.find(lowerCase(name));
    if (found == m_byName.end())
        return std::nullopt;
    return found->second;
}

bool Zip64Archive::reopen()
{
    if (m_fd >= 0 || m_path.empty())
        return fail(INVALID_PARAMETER);
    // Without a stored identity there is nothing to compare the file with, so it is read in full.
    if (!m_endedAs)
        return open(m_path, true);
    m_error = NO_ERROR;
    if (openFailureInjected())
        return fail(FILE_OPEN_FAILED);
    // Kept in a local until the identity matches: the fallback to open below refuses to run while
    // m_fd is set.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail(errno == ENOENT ? FILE_NOT_FOUND : FILE_OPEN_FAILED);
    struct stat status
    {
    };
    // fstat looks at the descriptor just opened, not at the path, so the file compared is the one
    // that will be written even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || identityOf(status) != *m_endedAs) {
        // Changed or replaced since: what it holds now is read afresh.
        ::close(fd);
        return open(m_path, true);
    }
    m_fd = fd;
    m_writable = true;
    m_rebuilt = false;
    m_written = false;
    // Entries, offsets and the encoded directory stay as they are in memory; only the state tied
    // to this opening is set again.
    m_fileSize = static_cast<std::uint64_t>(status.st_size);
    return true;
}

Zip64Archive::FileIdentity Zip64Archive::identityOf(const struct stat& status)
{
    // The change time is compared besides the modification time because a program can set the
    // latter back, while the system updates the former on each change. Device and inode tell a
    // replacement file of equal size apart.
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    identity.changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    identity.changedNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    return identity;
}

} // namespace zv::storage::zip64
