#include "accessors/zip64/Zip64Archive.h"

#include <logging/Logger.h>

#include <fmt/format.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::storage::zip64 {

namespace {

constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::size_t LOCAL_HEADER_SIZE = 30;
constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
constexpr std::size_t END_SIZE = 22;
constexpr std::size_t ZIP64_END_SIZE = 56;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::uint32_t MAX32 = 0xFFFFFFFFu;
constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr std::uint16_t VERSION_ZIP64 = 45;
constexpr std::uint16_t MADE_BY_UNIX = 3;
constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;
constexpr std::uint16_t FLAG_UTF8 = 0x0800;
constexpr std::uint16_t METHOD_STORED = 0;
constexpr std::uint16_t METHOD_DEFLATE = 8;
/// Deflate cannot expand data by more than this factor: a larger claimed size is a lie that
/// would size an allocation.
constexpr std::uint64_t MAX_DEFLATE_RATIO = 1032;
/// Large entries are written in pieces, so that one system call never has to carry gigabytes.
constexpr std::size_t WRITE_CHUNK = 8u << 20;
/// zlib counts in 32-bit units.
constexpr std::size_t ZLIB_CHUNK = 1u << 30;

std::atomic<int> s_openFailures{0};

std::uint16_t get16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t get32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t get64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

void put16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

void put64(std::string& out, std::uint64_t value)
{
    put32(out, static_cast<std::uint32_t>(value & MAX32));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

std::uint32_t clamp32(std::uint64_t value)
{
    return value >= MAX32 ? MAX32 : static_cast<std::uint32_t>(value);
}

bool consumeOpenFailure()
{
    int left = s_openFailures.load();
    while (left > 0) {
        if (s_openFailures.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
    return lower;
}

bool hasNonAscii(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

void dosTimeOf(std::time_t time, std::uint16_t& dosTime, std::uint16_t& dosDate)
{
    std::tm local{};
    localtime_r(&time, &local);
    if (local.tm_year < 80) {
        dosTime = 0;
        dosDate = (1 << 5) | 1;
        return;
    }
    dosTime = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    dosDate = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

// Little-endian fields into a fixed buffer: the directory is encoded on every change, so this
// runs for every entry of the archive each time.
unsigned char* store16(unsigned char* p, std::uint16_t value)
{
    p[0] = static_cast<unsigned char>(value & 0xFF);
    p[1] = static_cast<unsigned char>(value >> 8);
    return p + 2;
}

unsigned char* store32(unsigned char* p, std::uint32_t value)
{
    return store16(store16(p, static_cast<std::uint16_t>(value & 0xFFFF)), static_cast<std::uint16_t>(value >> 16));
}

unsigned char* store64(unsigned char* p, std::uint64_t value)
{
    return store32(store32(p, static_cast<std::uint32_t>(value & MAX32)), static_cast<std::uint32_t>(value >> 32));
}

/// Appends the entry's central-directory record, with a zip64 field for each value that needs one.
void appendCentralRecord(std::string& out, const Entry& entry)
{
    unsigned char extra[4 + 24];
    unsigned char* field = extra + 4;
    if (entry.size >= MAX32)
        field = store64(field, entry.size);
    if (entry.compressedSize >= MAX32)
        field = store64(field, entry.compressedSize);
    if (entry.localOffset >= MAX32)
        field = store64(field, entry.localOffset);
    const auto fieldLength = static_cast<std::uint16_t>(field - (extra + 4));
    const bool zip64 = fieldLength > 0;
    store16(store16(extra, ZIP64_EXTRA_ID), fieldLength);

    unsigned char record[CENTRAL_HEADER_SIZE];
    unsigned char* p = record;
    p = store32(p, CENTRAL_SIGNATURE);
    p = store16(p, entry.versionMadeBy);
    p = store16(p, zip64 ? std::max(entry.versionNeeded, VERSION_ZIP64) : entry.versionNeeded);
    p = store16(p, entry.flags);
    p = store16(p, entry.method);
    p = store16(p, entry.dosTime);
    p = store16(p, entry.dosDate);
    p = store32(p, entry.crc);
    p = store32(p, clamp32(entry.compressedSize));
    p = store32(p, clamp32(entry.size));
    p = store16(p, static_cast<std::uint16_t>(entry.name.size()));
    p = store16(p, static_cast<std::uint16_t>(zip64 ? fieldLength + 4 : 0));
    p = store16(p, 0); // comment
    p = store16(p, 0); // disk
    p = store16(p, 0); // internal attributes
    p = store32(p, entry.externalAttributes);
    store32(p, clamp32(entry.localOffset));
    out.append(reinterpret_cast<const char*>(record), sizeof record);
    out += entry.name;
    if (zip64)
        out.append(reinterpret_cast<const char*>(extra), 4u + fieldLength);
}

/// Reads the zip64 extra field of a header: each value that is 0xFFFFFFFF in the fixed part
/// comes from the field, in the order size, compressed size, offset. False when a value the
/// fixed part defers to is missing.
bool readZip64Extra(const unsigned char* extra, std::size_t length, std::uint64_t& size, std::uint64_t& compressedSize,
                    std::uint64_t* offset, bool& found)
{
    found = false;
    std::size_t pos = 0;
    while (pos + 4 <= length) {
        const std::uint16_t id = get16(extra + pos);
        const std::uint16_t fieldLength = get16(extra + pos + 2);
        if (pos + 4 + fieldLength > length)
            break;
        if (id == ZIP64_EXTRA_ID) {
            found = true;
            const unsigned char* field = extra + pos + 4;
            std::size_t used = 0;
            for (std::uint64_t* value : {&size, &compressedSize, offset}) {
                if (value == nullptr || *value != MAX32)
                    continue;
                if (used + 8 > fieldLength)
                    return false;
                *value = get64(field + used);
                used += 8;
            }
            return true;
        }
        pos += 4 + fieldLength;
    }
    return size != MAX32 && compressedSize != MAX32 && (offset == nullptr || *offset != MAX32);
}

} // namespace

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
    return (!name.empty() && name.back() == '/') || (externalAttributes & 0x10) != 0;
}

bool Entry::isSymlink() const
{
    return (versionMadeBy >> 8) == MADE_BY_UNIX && S_ISLNK(externalAttributes >> 16);
}

std::time_t Entry::time() const
{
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
    if (m_fd >= 0)
        ::close(m_fd);
}

void Zip64Archive::injectOpenFailures(int count)
{
    s_openFailures = count;
}

bool Zip64Archive::fail(int error)
{
    m_error = error;
    return false;
}

bool Zip64Archive::readAt(std::uint64_t offset, void* data, std::size_t size) const
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(m_fd, bytes, std::min(size, WRITE_CHUNK), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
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
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(m_fd, bytes, std::min(size, WRITE_CHUNK), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_writeErrno = written < 0 ? errno : EIO;
            return fail(FILE_WRITE_FAILED);
        }
        bytes += written;
        offset += static_cast<std::uint64_t>(written);
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool Zip64Archive::open(const boost::filesystem::path& path, bool writable)
{
    if (m_fd >= 0)
        return fail(INVALID_PARAMETER);
    m_path = path.string();
    m_entries.clear();
    m_pendingZeroes.clear();
    m_zip64 = m_rebuilt = m_lostEntries = m_finalized = m_directoryCurrent = m_byNameCurrent = false;
    m_endedAs.reset();
    m_error = NO_ERROR;
    if (consumeOpenFailure())
        return fail(FILE_OPEN_FAILED);
    m_fd = ::open(m_path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (m_fd < 0)
        return fail(errno == ENOENT ? FILE_NOT_FOUND : FILE_OPEN_FAILED);
    struct stat status
    {
    };
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return fail(S_ISDIR(status.st_mode) ? FILE_OPEN_FAILED : FILE_STAT_FAILED);
    }
    m_writable = writable;
    m_fileSize = static_cast<std::uint64_t>(status.st_size);
    if (!readDirectory()) {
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
    m_rebuilt = m_lostEntries = m_finalized = m_directoryCurrent = m_byNameCurrent = false;
    m_endedAs.reset();
    m_error = NO_ERROR;
    if (consumeOpenFailure())
        return fail(FILE_CREATE_FAILED);
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return fail(FILE_CREATE_FAILED);
    m_writable = true;
    m_zip64 = true;
    m_fileSize = m_dataEnd = m_logicalEnd = 0;
    // A readable (empty) archive from the first moment, so that a writer killed during its
    // first entry still leaves a zip behind.
    return finalize();
}

bool Zip64Archive::readDirectory()
{
    if (m_fileSize < END_SIZE)
        return fail(NOT_AN_ARCHIVE);
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_fileSize, END_SIZE + 0xFFFF + ZIP64_LOCATOR_SIZE));
    const std::uint64_t tailStart = m_fileSize - tailSize;
    std::vector<unsigned char> tail(tailSize);
    if (!readAt(tailStart, tail.data(), tailSize))
        return false;
    std::optional<std::size_t> endAt;
    for (std::size_t i = tailSize - END_SIZE + 1; i-- > 0;) {
        if (get32(&tail[i]) == END_SIGNATURE && i + END_SIZE + get16(&tail[i + 20]) <= tailSize) {
            endAt = i;
            break;
        }
    }
    if (!endAt)
        return fail(FAILED_FINDING_CENTRAL_DIR);
    const unsigned char* end = &tail[*endAt];
    const std::uint64_t endOffset = tailStart + *endAt;
    if (get16(end + 4) != 0 || get16(end + 6) != 0)
        return fail(UNSUPPORTED_MULTIDISK);
    std::uint64_t count = get16(end + 10);
    std::uint64_t directorySize = get32(end + 12);
    std::uint64_t directoryOffset = get32(end + 16);
    std::uint64_t directoryEnd = endOffset;
    if (*endAt >= ZIP64_LOCATOR_SIZE && get32(end - ZIP64_LOCATOR_SIZE) == ZIP64_LOCATOR_SIGNATURE) {
        const std::uint64_t recordOffset = get64(end - ZIP64_LOCATOR_SIZE + 8);
        if (recordOffset > endOffset - ZIP64_LOCATOR_SIZE
            || endOffset - ZIP64_LOCATOR_SIZE - recordOffset < ZIP64_END_SIZE)
            return fail(INVALID_HEADER_OR_CORRUPTED);
        unsigned char record[ZIP64_END_SIZE];
        if (!readAt(recordOffset, record, sizeof record))
            return false;
        if (get32(record) != ZIP64_END_SIGNATURE)
            return fail(INVALID_HEADER_OR_CORRUPTED);
        if (get32(record + 16) != 0 || get32(record + 20) != 0)
            return fail(UNSUPPORTED_MULTIDISK);
        count = get64(record + 32);
        directorySize = get64(record + 40);
        directoryOffset = get64(record + 48);
        directoryEnd = recordOffset;
        m_zip64 = true;
    }
    // The directory must end where the end records start: anything else is a file that a
    // writer left half-way.
    if (directoryOffset > directoryEnd || directoryEnd - directoryOffset != directorySize)
        return fail(FAILED_FINDING_CENTRAL_DIR);
    if (count > directorySize / CENTRAL_HEADER_SIZE)
        return fail(UNSUPPORTED_CDIR_SIZE);
    std::vector<unsigned char> directory(static_cast<std::size_t>(directorySize));
    if (!readAt(directoryOffset, directory.data(), directory.size()))
        return false;
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (pos + CENTRAL_HEADER_SIZE > directory.size())
            return fail(INVALID_HEADER_OR_CORRUPTED);
        const unsigned char* record = &directory[pos];
        if (get32(record) != CENTRAL_SIGNATURE)
            return fail(INVALID_HEADER_OR_CORRUPTED);
        const std::size_t nameLength = get16(record + 28);
        const std::size_t extraLength = get16(record + 30);
        const std::size_t commentLength = get16(record + 32);
        if (pos + CENTRAL_HEADER_SIZE + nameLength + extraLength + commentLength > directory.size())
            return fail(INVALID_HEADER_OR_CORRUPTED);
        Entry entry;
        entry.versionMadeBy = get16(record + 4);
        entry.versionNeeded = get16(record + 6);
        entry.flags = get16(record + 8);
        entry.method = get16(record + 10);
        entry.dosTime = get16(record + 12);
        entry.dosDate = get16(record + 14);
        entry.crc = get32(record + 16);
        entry.compressedSize = get32(record + 20);
        entry.size = get32(record + 24);
        entry.externalAttributes = get32(record + 38);
        entry.localOffset = get32(record + 42);
        if (get16(record + 34) != 0 && get16(record + 34) != 0xFFFF)
            return fail(UNSUPPORTED_MULTIDISK);
        entry.name.assign(reinterpret_cast<const char*>(record + CENTRAL_HEADER_SIZE), nameLength);
        const bool needsZip64 = entry.size == MAX32 || entry.compressedSize == MAX32 || entry.localOffset == MAX32;
        bool zip64Extra = false;
        if (!readZip64Extra(record + CENTRAL_HEADER_SIZE + nameLength, extraLength, entry.size, entry.compressedSize,
                            &entry.localOffset, zip64Extra))
            return fail(INVALID_HEADER_OR_CORRUPTED);
        if (needsZip64 && zip64Extra)
            m_zip64 = true;
        if (entry.localOffset > directoryOffset || directoryOffset - entry.localOffset < LOCAL_HEADER_SIZE
            || entry.compressedSize > directoryOffset - entry.localOffset)
            return fail(INVALID_HEADER_OR_CORRUPTED);
        entries.push_back(std::move(entry));
        pos += CENTRAL_HEADER_SIZE + nameLength + extraLength + commentLength;
    }
    if (pos != directory.size())
        return fail(INVALID_HEADER_OR_CORRUPTED);
    m_entries = std::move(entries);
    m_byNameCurrent = false;
    m_dataEnd = directoryOffset;
    m_logicalEnd = endOffset + END_SIZE + get16(end + 20);
    m_finalized = true;
    return true;
}

bool Zip64Archive::rebuildFromLocalHeaders()
{
    std::vector<Entry> entries;
    std::uint64_t pos = 0;
    std::uint64_t goodEnd = 0;
    bool lastIsLive = false;
    bool firstSeen = false;
    // The scan ended at a header whose name or data runs past the end of the file: the entry a
    // killed writer was adding.
    bool cut = false;
    unsigned char header[LOCAL_HEADER_SIZE];
    while (pos + LOCAL_HEADER_SIZE <= m_fileSize) {
        if (!readAt(pos, header, sizeof header))
            return false;
        const std::uint32_t signature = get32(header);
        const bool live = signature == LOCAL_SIGNATURE;
        // An entry removed earlier: its signature was zeroed, the rest of its header stands.
        const bool dead = signature == 0;
        if (!live && !dead)
            break;
        Entry entry;
        entry.versionNeeded = get16(header + 4);
        entry.flags = get16(header + 6);
        entry.method = get16(header + 8);
        entry.dosTime = get16(header + 10);
        entry.dosDate = get16(header + 12);
        entry.crc = get32(header + 14);
        entry.compressedSize = get32(header + 18);
        entry.size = get32(header + 22);
        const std::size_t nameLength = get16(header + 26);
        const std::size_t extraLength = get16(header + 28);
        // Sizes in a data descriptor cannot be found from the header: the scan ends there.
        if ((entry.flags & FLAG_DESCRIPTOR) != 0 || nameLength == 0
            || (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATE))
            break;
        if (m_fileSize - pos - LOCAL_HEADER_SIZE < nameLength + extraLength) {
            cut = true;
            break;
        }
        std::vector<unsigned char> nameAndExtra(nameLength + extraLength);
        if (!readAt(pos + LOCAL_HEADER_SIZE, nameAndExtra.data(), nameAndExtra.size()))
            return false;
        bool zip64Extra = false;
        if (!readZip64Extra(nameAndExtra.data() + nameLength, extraLength, entry.size, entry.compressedSize, nullptr,
                            zip64Extra))
            break;
        if (!firstSeen) {
            firstSeen = true;
            m_zip64 = zip64Extra || entry.versionNeeded >= VERSION_ZIP64;
        }
        const std::uint64_t dataOffset = pos + LOCAL_HEADER_SIZE + nameLength + extraLength;
        if (entry.compressedSize > m_fileSize - dataOffset) {
            cut = true;
            break;
        }
        const std::uint64_t next = dataOffset + entry.compressedSize;
        if (live) {
            entry.name.assign(reinterpret_cast<const char*>(nameAndExtra.data()), nameLength);
            entry.localOffset = pos;
            entry.versionMadeBy = static_cast<std::uint16_t>((MADE_BY_UNIX << 8) | VERSION_ZIP64);
            entries.push_back(std::move(entry));
        }
        lastIsLive = live;
        pos = goodEnd = next;
    }
    if (!firstSeen) {
        unsigned char start[4] = {};
        const bool startsLikeZip = m_fileSize >= 4 && readAt(0, start, 4) && get32(start) == LOCAL_SIGNATURE;
        m_error = NO_ERROR;
        if (!startsLikeZip)
            return fail(NOT_AN_ARCHIVE);
        m_zip64 = true;
    }
    m_entries = std::move(entries);
    m_dataEnd = goodEnd;
    // Only the last entry can have been cut by a killed writer: every earlier one is followed by
    // a header written after it. Its CRC tells whether its data is all there.
    bool unfinished = cut;
    if (lastIsLive) {
        QByteArray content;
        const Entry& last = m_entries.back();
        const bool plausible = last.size < (std::uint64_t{1} << 40);
        if (!plausible || !read(m_entries.size() - 1, content)) {
            m_dataEnd = pos = last.localOffset;
            m_entries.pop_back();
            unfinished = true;
        }
        m_error = NO_ERROR;
    }
    // A killed writer leaves its unfinished entry, then what remains of the directory and end
    // records it was writing over. Any further local header is an entry this scan could not
    // take (a damaged header, or sizes in a data descriptor): writing at the end of the kept
    // entries would bury it, so such an archive is only read, and not at all when nothing was kept.
    const std::optional<std::uint64_t> lost = localHeaderFrom(unfinished ? pos + 4 : pos);
    m_lostEntries = lost.has_value();
    if (m_lostEntries && (m_writable || m_entries.empty())) {
        addWarning(fmt::format("Archive {} has no valid central directory, and its local headers give no "
                               "way to the entries from byte {} on: it is not opened{}",
                               m_path, *lost, m_entries.empty() ? "" : " for writing"));
        return fail(INVALID_HEADER_OR_CORRUPTED);
    }
    // The same name twice: a replacement whose old entry was not yet zeroed. The later one wins.
    std::set<std::string> later;
    std::vector<Entry> kept;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        std::string key = it->name;
        std::transform(key.begin(), key.end(), key.begin(), lowerAscii);
        if (later.insert(key).second)
            kept.push_back(std::move(*it));
        else
            m_pendingZeroes.push_back(it->localOffset);
    }
    m_entries.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
    m_byNameCurrent = false;
    if (!m_writable)
        m_pendingZeroes.clear();
    m_logicalEnd = m_dataEnd;
    m_rebuilt = true;
    m_finalized = false;
    if (m_lostEntries) {
        addWarning(fmt::format("Archive {} had no valid central directory: rebuilt it from the local headers of {} "
                               "entries; the entries from byte {} on cannot be found from theirs",
                               m_path, m_entries.size(), *lost));
    } else {
        addWarning(fmt::format("Archive {} had no valid central directory: rebuilt it from the local headers of {} "
                               "entries, dropping the last {} bytes",
                               m_path, m_entries.size(), m_fileSize - m_dataEnd));
    }
    return true;
}

std::optional<std::uint64_t> Zip64Archive::localHeaderFrom(std::uint64_t from) const
{
    constexpr std::size_t BLOCK = 1u << 20;
    std::vector<unsigned char> block(BLOCK + LOCAL_HEADER_SIZE);
    for (std::uint64_t start = from; start < m_fileSize && m_fileSize - start >= LOCAL_HEADER_SIZE; start += BLOCK) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK + LOCAL_HEADER_SIZE - 1, m_fileSize - start));
        if (!readAt(start, block.data(), length)) {
            // What cannot be read cannot be shown to hold nothing.
            m_error = NO_ERROR;
            return start;
        }
        const unsigned char* const first = block.data();
        const unsigned char* const last = first + (length - LOCAL_HEADER_SIZE);
        for (const unsigned char* p = first; p <= last; ++p) {
            p = static_cast<const unsigned char*>(std::memchr(p, 'P', static_cast<std::size_t>(last - p) + 1));
            if (p == nullptr)
                break;
            const std::uint16_t method = get16(p + 8);
            // A method of the zip format's list and a name: random bytes rarely pass for one.
            const bool knownMethod = method <= 20 || (method >= 93 && method <= 99);
            if (get32(p) == LOCAL_SIGNATURE && knownMethod && get16(p + 26) != 0)
                return start + static_cast<std::uint64_t>(p - first);
        }
    }
    return std::nullopt;
}

void Zip64Archive::addWarning(std::string warning)
{
    if (m_holdWarnings)
        m_heldWarnings.push_back(std::move(warning));
    else
        logger::getLogger("Storage")->warn(warning);
}

std::optional<std::size_t> Zip64Archive::locate(std::string_view name) const
{
    if (!m_byNameCurrent) {
        m_byName.clear();
        m_byName.reserve(m_entries.size());
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            m_byName.emplace(lowerCase(m_entries[i].name), i);
        m_byNameCurrent = true;
    }
    const auto found = m_byName.find(lowerCase(name));
    if (found == m_byName.end())
        return std::nullopt;
    return found->second;
}

bool Zip64Archive::entryDataOffset(const Entry& entry, std::uint64_t& offset) const
{
    unsigned char header[LOCAL_HEADER_SIZE];
    if (!readAt(entry.localOffset, header, sizeof header))
        return false;
    if (get32(header) != LOCAL_SIGNATURE) {
        m_error = INVALID_HEADER_OR_CORRUPTED;
        return false;
    }
    offset = entry.localOffset + LOCAL_HEADER_SIZE + get16(header + 26) + get16(header + 28);
    const std::uint64_t limit = std::min(m_dataEnd, m_fileSize);
    if (offset > limit || entry.compressedSize > limit - offset) {
        m_error = INVALID_HEADER_OR_CORRUPTED;
        return false;
    }
    return true;
}

bool Zip64Archive::read(std::size_t index, QByteArray& content) const
{
    if (m_fd < 0 || index >= m_entries.size()) {
        m_error = INVALID_PARAMETER;
        return false;
    }
    const Entry& entry = m_entries[index];
    if ((entry.flags & FLAG_ENCRYPTED) != 0) {
        m_error = UNSUPPORTED_ENCRYPTION;
        return false;
    }
    if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATE) {
        m_error = UNSUPPORTED_METHOD;
        return false;
    }
    const bool impossible = entry.method == METHOD_STORED ? entry.size != entry.compressedSize
                                                          : entry.size > entry.compressedSize * MAX_DEFLATE_RATIO + 64;
    if (impossible || entry.size > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max())) {
        m_error = INVALID_HEADER_OR_CORRUPTED;
        return false;
    }
    std::uint64_t dataOffset = 0;
    if (!entryDataOffset(entry, dataOffset))
        return false;
    QByteArray out(static_cast<qsizetype>(entry.size), Qt::Uninitialized);
    if (entry.method == METHOD_STORED) {
        if (!readAt(dataOffset, out.data(), static_cast<std::size_t>(entry.size)))
            return false;
    } else {
        std::vector<unsigned char> compressed(static_cast<std::size_t>(entry.compressedSize));
        if (!readAt(dataOffset, compressed.data(), compressed.size()))
            return false;
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            m_error = ALLOC_FAILED;
            return false;
        }
        std::size_t inUsed = 0;
        std::size_t outUsed = 0;
        int result = Z_OK;
        while (result == Z_OK) {
            const std::size_t inChunk = std::min(compressed.size() - inUsed, ZLIB_CHUNK);
            const std::size_t outChunk = std::min(static_cast<std::size_t>(out.size()) - outUsed, ZLIB_CHUNK);
            stream.next_in = compressed.data() + inUsed;
            stream.avail_in = static_cast<uInt>(inChunk);
            stream.next_out = reinterpret_cast<Bytef*>(out.data()) + outUsed;
            stream.avail_out = static_cast<uInt>(outChunk);
            result = inflate(&stream, Z_NO_FLUSH);
            inUsed += inChunk - stream.avail_in;
            outUsed += outChunk - stream.avail_out;
            if (result == Z_OK && stream.avail_in == inChunk && stream.avail_out == outChunk)
                result = Z_BUF_ERROR; // no progress: input ended or output full
        }
        inflateEnd(&stream);
        if (result == Z_BUF_ERROR && outUsed == static_cast<std::size_t>(out.size()) && inUsed < compressed.size()) {
            m_error = UNEXPECTED_DECOMPRESSED_SIZE;
            return false;
        }
        if (result != Z_STREAM_END) {
            m_error = DECOMPRESSION_FAILED;
            return false;
        }
        if (outUsed != static_cast<std::size_t>(out.size())) {
            m_error = UNEXPECTED_DECOMPRESSED_SIZE;
            return false;
        }
    }
    if (crc32_z(0, reinterpret_cast<const Bytef*>(out.constData()), static_cast<z_size_t>(out.size())) != entry.crc) {
        m_error = CRC_CHECK_FAILED;
        return false;
    }
    content = std::move(out);
    return true;
}

bool Zip64Archive::add(const std::string& name, const QByteArray& content, std::time_t time)
{
    if (m_fd < 0 || !m_writable)
        return fail(INVALID_PARAMETER);
    if (name.empty() || name.size() > 0xFFFF)
        return fail(INVALID_FILENAME);
    const auto size = static_cast<std::size_t>(content.size());
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(ALLOC_FAILED);
    std::string compressed;
    try {
        compressed.resize(static_cast<std::size_t>(deflateBound(&stream, static_cast<uLong>(size))) + size / 1000 + 64);
    } catch (const std::bad_alloc&) {
        deflateEnd(&stream);
        return fail(ALLOC_FAILED);
    }
    std::size_t inUsed = 0;
    std::size_t outUsed = 0;
    int result = Z_OK;
    while (result == Z_OK) {
        const std::size_t inChunk = std::min(size - inUsed, ZLIB_CHUNK);
        const std::size_t outChunk = std::min(compressed.size() - outUsed, ZLIB_CHUNK);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData())) + inUsed;
        stream.avail_in = static_cast<uInt>(inChunk);
        stream.next_out = reinterpret_cast<Bytef*>(compressed.data()) + outUsed;
        stream.avail_out = static_cast<uInt>(outChunk);
        result = deflate(&stream, inUsed + inChunk == size ? Z_FINISH : Z_NO_FLUSH);
        inUsed += inChunk - stream.avail_in;
        outUsed += outChunk - stream.avail_out;
        if (result == Z_BUF_ERROR && outUsed < compressed.size())
            result = Z_OK;
        if (outUsed == compressed.size() && result != Z_STREAM_END)
            result = Z_BUF_ERROR;
    }
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return fail(COMPRESSION_FAILED);
    compressed.resize(outUsed);

    Entry entry;
    entry.name = name;
    entry.size = size;
    entry.compressedSize = outUsed;
    entry.localOffset = m_dataEnd;
    entry.crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(content.constData()), size));
    entry.versionMadeBy = static_cast<std::uint16_t>((MADE_BY_UNIX << 8) | VERSION_ZIP64);
    entry.versionNeeded = VERSION_ZIP64;
    entry.flags = hasNonAscii(name) ? FLAG_UTF8 : 0;
    entry.method = METHOD_DEFLATE;
    entry.externalAttributes = static_cast<std::uint32_t>(S_IFREG | 0644) << 16;
    dosTimeOf(time, entry.dosTime, entry.dosDate);

    // The final sizes and CRC go into the local header, with the zip64 field that carries them,
    // so that the entry can be found again from its header alone.
    std::string header;
    header.reserve(LOCAL_HEADER_SIZE + name.size() + 20);
    put32(header, LOCAL_SIGNATURE);
    put16(header, entry.versionNeeded);
    put16(header, entry.flags);
    put16(header, entry.method);
    put16(header, entry.dosTime);
    put16(header, entry.dosDate);
    put32(header, entry.crc);
    put32(header, MAX32);
    put32(header, MAX32);
    put16(header, static_cast<std::uint16_t>(name.size()));
    put16(header, 20);
    header += name;
    put16(header, ZIP64_EXTRA_ID);
    put16(header, 16);
    put64(header, entry.size);
    put64(header, entry.compressedSize);
    if (!writeAt(m_dataEnd, header.data(), header.size())
        || !writeAt(m_dataEnd + header.size(), compressed.data(), compressed.size()))
        return false;
    m_dataEnd += header.size() + compressed.size();
    m_entries.push_back(std::move(entry));
    if (m_changing)
        m_changeSteps.emplace_back();
    if (m_directoryCurrent)
        appendCentralRecord(m_directory, m_entries.back());
    if (m_byNameCurrent)
        m_byName.emplace(lowerCase(m_entries.back().name), m_entries.size() - 1);
    m_finalized = false;
    return true;
}

void Zip64Archive::remove(std::size_t index)
{
    if (index >= m_entries.size())
        return;
    m_pendingZeroes.push_back(m_entries[index].localOffset);
    if (m_changing)
        m_changeSteps.emplace_back(std::in_place, index, m_entries[index]);
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    m_directoryCurrent = m_byNameCurrent = false;
    m_finalized = false;
}

bool Zip64Archive::finalize()
{
    if (m_fd < 0 || !m_writable)
        return fail(INVALID_PARAMETER);
    if (!m_directoryCurrent) {
        m_directory.clear();
        for (const Entry& entry : m_entries)
            appendCentralRecord(m_directory, entry);
        m_directoryCurrent = true;
    }
    std::string tail;
    const std::uint64_t directorySize = m_directory.size();
    const std::uint64_t recordOffset = m_dataEnd + directorySize;
    const auto count = static_cast<std::uint64_t>(m_entries.size());
    put32(tail, ZIP64_END_SIGNATURE);
    put64(tail, ZIP64_END_SIZE - 12);
    put16(tail, static_cast<std::uint16_t>((MADE_BY_UNIX << 8) | VERSION_ZIP64));
    put16(tail, VERSION_ZIP64);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, count);
    put64(tail, count);
    put64(tail, directorySize);
    put64(tail, m_dataEnd);
    put32(tail, ZIP64_LOCATOR_SIGNATURE);
    put32(tail, 0);
    put64(tail, recordOffset);
    put32(tail, 1);
    put32(tail, END_SIGNATURE);
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put16(tail, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    put32(tail, clamp32(directorySize));
    put32(tail, clamp32(m_dataEnd));
    put16(tail, 0);
    if (!writeAt(m_dataEnd, m_directory.data(), m_directory.size())
        || !writeAt(m_dataEnd + directorySize, tail.data(), tail.size()))
        return false;
    m_logicalEnd = m_dataEnd + directorySize + tail.size();
    m_fileSize = std::max(m_fileSize, m_logicalEnd);
    // Only now that no directory names them: a killed writer leaves either the old directory
    // (the entry still whole) or the new one.
    static const char zeroes[4] = {};
    for (const std::uint64_t offset : m_pendingZeroes)
        (void)writeAt(offset, zeroes, sizeof zeroes);
    m_pendingZeroes.clear();
    m_finalized = true;
    m_changing = false;
    m_changeSteps.clear();
    return true;
}

void Zip64Archive::beginChange()
{
    m_changing = true;
    m_changeDataEnd = m_dataEnd;
    m_changeZeroes = m_pendingZeroes.size();
    m_changeSteps.clear();
    m_writeErrno = 0;
}

void Zip64Archive::rollBack()
{
    if (!m_changing)
        return;
    for (auto step = m_changeSteps.rbegin(); step != m_changeSteps.rend(); ++step) {
        if (*step)
            m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>((*step)->first),
                             std::move((*step)->second));
        else
            m_entries.pop_back();
    }
    m_dataEnd = m_changeDataEnd;
    m_pendingZeroes.resize(m_changeZeroes);
    m_changing = false;
    m_changeSteps.clear();
    // The change wrote over the directory, and may have left part of its own behind.
    m_directoryCurrent = m_byNameCurrent = m_finalized = false;
}

bool Zip64Archive::end()
{
    if (m_fd < 0)
        return true;
    bool ok = true;
    m_endedAs.reset();
    if (m_writable && m_finalized) {
        struct stat status
        {
        };
        if (::fstat(m_fd, &status) != 0) {
            ok = fail(FILE_STAT_FAILED);
        } else if (static_cast<std::uint64_t>(status.st_size) > m_logicalEnd
                   && ::ftruncate(m_fd, static_cast<off_t>(m_logicalEnd)) != 0) {
            ok = fail(FILE_WRITE_FAILED);
        }
        if (ok && ::fstat(m_fd, &status) == 0 && static_cast<std::uint64_t>(status.st_size) == m_logicalEnd)
            m_endedAs = identityOf(status);
    }
    if (::close(m_fd) != 0 && ok) {
        ok = fail(FILE_CLOSE_FAILED);
        m_endedAs.reset();
    }
    m_fd = -1;
    m_writable = false;
    return ok;
}

bool Zip64Archive::reopen()
{
    if (m_fd >= 0 || m_path.empty())
        return fail(INVALID_PARAMETER);
    if (!m_endedAs)
        return open(m_path, true);
    m_error = NO_ERROR;
    if (consumeOpenFailure())
        return fail(FILE_OPEN_FAILED);
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail(errno == ENOENT ? FILE_NOT_FOUND : FILE_OPEN_FAILED);
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || identityOf(status) != *m_endedAs) {
        // Changed or replaced since: what it holds now is read afresh.
        ::close(fd);
        return open(m_path, true);
    }
    m_fd = fd;
    m_writable = true;
    m_rebuilt = false;
    m_fileSize = static_cast<std::uint64_t>(status.st_size);
    return true;
}

Zip64Archive::FileIdentity Zip64Archive::identityOf(const struct stat& status)
{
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
