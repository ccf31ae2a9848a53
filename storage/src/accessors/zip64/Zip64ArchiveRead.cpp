/*
 * Gets the content of one entry out of the archive, either in pieces through a callback
 * (readInParts) or as one array (read). Both take the same path: readable judges the listed
 * fields, entryDataOffset finds and bounds the data through the local header, the bytes are copied
 * or inflated, and size and CRC are compared with the entry. The methods are const yet record the
 * reason for a failure in m_error, so calls on the same object share that state.
 */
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

namespace {

/// Deflate cannot expand data by more than this factor: a larger claimed size is a lie that
/// would size an allocation.
constexpr std::uint64_t MAX_DEFLATE_RATIO = 1032;
/// The pieces of input and output that readInParts holds.
constexpr std::uint64_t PART_SIZE = std::uint64_t{1} << 20;

} // namespace

// The central directory gives only the start of the local header; the data begins after that
// header's own name and extra field, so their lengths must be read from the file. offset is
// already written when the bounds check fails, so it counts only when the result is true.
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
    // Testing offset first keeps limit - offset from wrapping. With a limit of 1000 and an offset
    // of 980, 30 compressed bytes are refused because 20 remain.
    if (offset > limit || entry.compressedSize > limit - offset) {
        m_error = INVALID_HEADER_OR_CORRUPTED;
        return false;
    }
    return true;
}

// Works from the entry's fields without touching the file, so a bad claim is refused before a
// buffer is sized by it.
bool Zip64Archive::readable(const Entry& entry) const
{
    if ((entry.flags & FLAG_ENCRYPTED) != 0) {
        m_error = UNSUPPORTED_ENCRYPTION;
        return false;
    }
    if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATE) {
        m_error = UNSUPPORTED_METHOD;
        return false;
    }
    // For stored entries read relies on the two sizes being equal. For deflate, 10 compressed
    // bytes may claim at most 10 * 1032 + 64 = 10384.
    const bool impossible = entry.method == METHOD_STORED ? entry.size != entry.compressedSize
                                                          : entry.size > entry.compressedSize * MAX_DEFLATE_RATIO + 64;
    // QByteArray counts in the signed qsizetype, which read casts the size to.
    if (impossible || entry.size > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max())) {
        m_error = INVALID_HEADER_OR_CORRUPTED;
        return false;
    }
    return true;
}

// Hands out non-empty pieces in order, each of at most PART_SIZE bytes, so memory use does not
// grow with the entry. Size and CRC are known only after the last piece: when this returns false,
// the caller may already hold pieces of a bad entry. An empty entry succeeds without a call to
// part.
bool Zip64Archive::readInParts(std::size_t index,
                               const std::function<bool(const char* data, std::size_t size)>& part) const
{
    if (m_fd < 0 || index >= m_entries.size()) {
        m_error = INVALID_PARAMETER;
        return false;
    }
    const Entry& entry = m_entries[index];
    std::uint64_t dataOffset = 0;
    if (!readable(entry) || !entryDataOffset(entry, dataOffset))
        return false;
    std::vector<unsigned char> in(static_cast<std::size_t>(std::min(entry.compressedSize, PART_SIZE)));
    std::uint32_t crc = 0;
    std::uint64_t inUsed = 0;
    std::uint64_t outUsed = 0;
    const auto hand = [&](const unsigned char* data, std::size_t size) {
        // Refuses excess before part sees it. outUsed never passes entry.size, so the subtraction
        // cannot wrap: with 90 of 100 bytes handed on, a piece of 20 fails.
        if (size > entry.size - outUsed) {
            m_error = UNEXPECTED_DECOMPRESSED_SIZE;
            return false;
        }
        crc = static_cast<std::uint32_t>(crc32_z(crc, data, size));
        outUsed += size;
        if (size > 0 && !part(reinterpret_cast<const char*>(data), size)) {
            m_error = FILE_WRITE_FAILED;
            return false;
        }
        return true;
    };
    if (entry.method == METHOD_STORED) {
        while (inUsed < entry.compressedSize) {
            const auto size =
                static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressedSize - inUsed, in.size()));
            if (!readAt(dataOffset + inUsed, in.data(), size) || !hand(in.data(), size))
                return false;
            inUsed += size;
        }
    } else {
        std::vector<unsigned char> out(static_cast<std::size_t>(PART_SIZE));
        z_stream stream{};
        // Negative window bits select raw deflate, without zlib's header and checksum; the entry's
        // CRC does that work.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            m_error = ALLOC_FAILED;
            return false;
        }
        int result = Z_OK;
        bool ok = true;
        while (ok && result == Z_OK) {
            // Refills only when all input is used, because next_in points into the buffer being
            // overwritten.
            if (stream.avail_in == 0 && inUsed < entry.compressedSize) {
                const auto size =
                    static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressedSize - inUsed, in.size()));
                if (!readAt(dataOffset + inUsed, in.data(), size)) {
                    ok = false;
                    // Leaves the loop instead of returning, so that inflateEnd still frees the
                    // stream.
                    break;
                }
                inUsed += size;
                stream.next_in = in.data();
                stream.avail_in = static_cast<uInt>(size);
            }
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const uInt availableIn = stream.avail_in;
            result = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = out.size() - stream.avail_out;
            // Comes before the result is judged, since the call that reports the stream's end can
            // also produce the last bytes.
            ok = hand(out.data(), produced);
            if (ok && result == Z_OK && produced == 0 && stream.avail_in == availableIn)
                result = Z_BUF_ERROR; // no progress: the input ended
        }
        inflateEnd(&stream);
        if (!ok)
            return false;
        if (result != Z_STREAM_END) {
            m_error = DECOMPRESSION_FAILED;
            return false;
        }
    }
    // Catches output that is too short; hand has already stopped any that is too long.
    if (outUsed != entry.size) {
        m_error = UNEXPECTED_DECOMPRESSED_SIZE;
        return false;
    }
    if (crc != entry.crc) {
        m_error = CRC_CHECK_FAILED;
        return false;
    }
    return true;
}

// Replaces content only after every check has passed, so a failure leaves it as it was.
// rebuildFromLocalHeaders uses this to tell whether the last entry's data is complete.
bool Zip64Archive::read(std::size_t index, QByteArray& content) const
{
    if (m_fd < 0 || index >= m_entries.size()) {
        m_error = INVALID_PARAMETER;
        return false;
    }
    const Entry& entry = m_entries[index];
    if (!readable(entry))
        return false;
    std::uint64_t dataOffset = 0;
    if (!entryDataOffset(entry, dataOffset))
        return false;
    // The array can start uninitialized because it is dropped unless all of its bytes were
    // written.
    QByteArray out(static_cast<qsizetype>(entry.size), Qt::Uninitialized);
    if (entry.method == METHOD_STORED) {
        if (!readAt(dataOffset, out.data(), static_cast<std::size_t>(entry.size)))
            return false;
    } else {
        // entryDataOffset has shown that this many bytes lie within the file, which bounds the
        // allocation.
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
            // zlib counts avail_in and avail_out in uInt, narrower than size_t on 64-bit systems,
            // so both sides go in slices. What a call leaves over is offered again: if 200 of 1000
            // bytes remain, inUsed grows by 800.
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
        // A full output with input left means the data holds more than the entry claims, so it is
        // told apart from a broken stream.
        if (result == Z_BUF_ERROR && outUsed == static_cast<std::size_t>(out.size()) && inUsed < compressed.size()) {
            m_error = UNEXPECTED_DECOMPRESSED_SIZE;
            return false;
        }
        if (result != Z_STREAM_END) {
            m_error = DECOMPRESSION_FAILED;
            return false;
        }
        // Here the stream ended properly but before filling the claimed size.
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

} // namespace zv::storage::zip64
