#include "accessors/zip64/Zip64Archive.h"

#include "accessors/zip64/Zip64Archive_P.h"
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

using namespace detail;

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
    m_logicalEnd = m_directoryOffset = m_dataEnd;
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

} // namespace zv::storage::zip64
