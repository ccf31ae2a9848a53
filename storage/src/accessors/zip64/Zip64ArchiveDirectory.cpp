/*
 * Loads the list of entries from the central directory, working backwards from the end of the
 * file. The end record gives count, size and offset, a zip64 end record replaces them when a
 * locator points to one, and the directory is then read whole and decoded record by record. A
 * mismatch returns false before m_entries is replaced. Success also sets m_dataEnd,
 * m_directoryOffset and m_logicalEnd, which the writing code builds on.
 */
#include "accessors/zip64/Zip64Archive.h"

#include "accessors/zip64/Zip64Records.h"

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

bool Zip64Archive::readDirectory()
{
    if (m_fileSize < END_SIZE)
        return fail(NOT_AN_ARCHIVE);
    // An archive comment can take 0xFFFF bytes; the locator's size on top keeps the locator in the
    // buffer even then.
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_fileSize, END_SIZE + 0xFFFF + ZIP64_LOCATOR_SIZE));
    const std::uint64_t tailStart = m_fileSize - tailSize;
    std::vector<unsigned char> tail(tailSize);
    if (!readAt(tailStart, tail.data(), tailSize))
        return false;
    std::optional<std::size_t> endAt;
    // Searches from the back, so the last signature whose comment fits in the file wins. The first
    // i tried is tailSize - END_SIZE, as i-- takes one off before the body runs.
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
        // The first comparison keeps the subtraction in the second from wrapping.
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
    // Refuses an impossible count before reserve allocates for it: with the format's 46-byte
    // headers, 460 bytes hold at most 10 records.
    if (count > directorySize / CENTRAL_HEADER_SIZE)
        return fail(UNSUPPORTED_CDIR_SIZE);
    std::vector<unsigned char> directory(static_cast<std::size_t>(directorySize));
    if (!readAt(directoryOffset, directory.data(), directory.size()))
        return false;
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        Entry entry;
        std::size_t length = 0;
        bool zip64 = false;
        if (const int error = decodeCentralRecord(&directory[pos], directory.size() - pos, entry, length, zip64);
            error != NO_ERROR)
            return fail(error);
        if (zip64)
            m_zip64 = true;
        // Only a first bound, without the local name and extra field; entryDataOffset makes the
        // exact check when the entry is read.
        if (entry.localOffset > directoryOffset || directoryOffset - entry.localOffset < LOCAL_HEADER_SIZE
            || entry.compressedSize > directoryOffset - entry.localOffset)
            return fail(INVALID_HEADER_OR_CORRUPTED);
        entries.push_back(std::move(entry));
        pos += length;
    }
    if (pos != directory.size())
        return fail(INVALID_HEADER_OR_CORRUPTED);
    m_entries = std::move(entries);
    m_byNameCurrent = false;
    m_dataEnd = m_directoryOffset = directoryOffset;
    m_logicalEnd = endOffset + END_SIZE + get16(end + 20);
    // A writer killed while it had room before the directory leaves that room, and perhaps an
    // entry it was adding there: a writer puts its next entry where the last listed one ends,
    // and covers the rest of the room again before it writes a directory.
    if (m_writable && !m_entries.empty()) {
        // The directory may list entries in another order than they lie in the file.
        const Entry& last = *std::max_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.localOffset < b.localOffset;
        });
        unsigned char header[LOCAL_HEADER_SIZE];
        // A data descriptor adds bytes after the data that are not counted here, so m_dataEnd then
        // stays at the directory.
        if ((last.flags & FLAG_DESCRIPTOR) == 0 && readAt(last.localOffset, header, sizeof header)
            && get32(header) == LOCAL_SIGNATURE) {
            // The local name and extra lengths can differ from the central ones. A 30-byte header
            // at 100 with name 5, extra 20 and data 50 ends at 205; a directory at 1000 then
            // leaves 795 bytes of room.
            const std::uint64_t lastEnd =
                last.localOffset + LOCAL_HEADER_SIZE + get16(header + 26) + get16(header + 28) + last.compressedSize;
            if (lastEnd <= directoryOffset)
                m_dataEnd = lastEnd;
        }
        // A failed read here only gives up the room, not the archive.
        m_error = NO_ERROR;
    }
    m_finalized = true;
    return true;
}

} // namespace zv::storage::zip64
