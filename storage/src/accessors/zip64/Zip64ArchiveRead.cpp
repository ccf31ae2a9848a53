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

} // namespace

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

} // namespace zv::storage::zip64
