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
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::storage::zip64 {

using namespace detail;

namespace {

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

/// The header that covers the room before the directory: a removed stored entry of one byte's name.
constexpr std::size_t FILLER_SIZE = LOCAL_HEADER_SIZE + 1;
/// The zip64 end record, its locator and the plain end record.
constexpr std::size_t END_RECORDS_SIZE = ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE + END_SIZE;
/// A directory this large gets as much room before it when it moves: a smaller one costs little to
/// write whole with every change, and is written right after the data as it always was.
constexpr std::size_t ROOM_FROM_DIRECTORY_SIZE = 16 * 1024;

void endDeflater(z_stream_s* stream)
{
    deflateEnd(stream);
    delete stream;
}

using Deflater = std::unique_ptr<z_stream_s, void (*)(z_stream_s*)>;

/// Makes the compressor (raw deflate at level 1) when there is none; false when it cannot be made.
bool ready(Deflater& deflater)
{
    if (deflater)
        return true;
    try {
        auto made = std::make_unique<z_stream>();
        if (deflateInit2(made.get(), 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        deflater = Deflater(made.release(), endDeflater);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

/// Contents from this size on (a volume's file) are compressed in parts side by side: on one
/// thread a 96 x 512 x 512 volume's 50 MB took most of a second, the larger part of storing it.
constexpr std::size_t PARTS_FROM = std::size_t{32} << 20;
/// Each part is compressed by a compressor made for it alone and ends byte-aligned without the
/// stream's last block (a sync flush), the last with it: the parts one after the other are one
/// raw deflate stream, the same whatever the number of threads. Parts this large lose nothing
/// measurable of the compression to the history each starts without.
constexpr std::size_t PART_SIZE = std::size_t{4} << 20;

/// Part i of content compressed by deflater into part, with its CRC; NO_ERROR or what failed.
int compressPart(Deflater& deflater, const Bytef* bytes, std::size_t size, std::size_t i, std::size_t count,
                 std::string& part, std::uint32_t& crc)
{
    if (!ready(deflater))
        return ALLOC_FAILED;
    const std::size_t begin = i * PART_SIZE;
    const std::size_t length = std::min(PART_SIZE, size - begin);
    z_stream& stream = *deflater;
    try {
        // Room for the sync flush's empty block beyond the bound of the whole.
        part.resize(static_cast<std::size_t>(deflateBound(&stream, static_cast<uLong>(length))) + 64);
    } catch (const std::bad_alloc&) {
        return ALLOC_FAILED;
    }
    stream.next_in = const_cast<Bytef*>(bytes + begin);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = reinterpret_cast<Bytef*>(part.data());
    stream.avail_out = static_cast<uInt>(part.size());
    const bool last = i + 1 == count;
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    // A flush that filled the room may not be complete.
    const bool done = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
    part.resize(part.size() - stream.avail_out);
    // The parts are held until all are done: no more of them than their bytes.
    part.shrink_to_fit();
    if (deflateReset(&stream) != Z_OK)
        deflater.reset();
    if (!done)
        return COMPRESSION_FAILED;
    crc = static_cast<std::uint32_t>(crc32_z(0, bytes + begin, length));
    return NO_ERROR;
}

void compressInParts(const QByteArray& content, Zip64Archive::Compressed& out)
{
    const auto size = static_cast<std::size_t>(content.size());
    const auto* const bytes = reinterpret_cast<const Bytef*>(content.constData());
    const std::size_t count = (size + PART_SIZE - 1) / PART_SIZE;
    std::vector<std::string> parts;
    std::vector<std::uint32_t> crcs;
    std::vector<int> errors;
    try {
        parts.resize(count);
        crcs.resize(count);
        errors.assign(count, NO_ERROR);
    } catch (const std::bad_alloc&) {
        out.error = ALLOC_FAILED;
        return;
    }
    // Threads of this call's own rather than OpenMP's: a writer may be a forked child, where
    // OpenMP's team of the parent is gone and a parallel loop never returns.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        Deflater deflater{nullptr, endDeflater};
        for (std::size_t i = next++; i < count; i = next++)
            errors[i] = compressPart(deflater, bytes, size, i, count, parts[i], crcs[i]);
    };
    const std::size_t threads = std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    } catch (const std::exception&) {
        // Fewer helpers, or none: the calling thread takes what they would have.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    for (const int error : errors) {
        if (error != NO_ERROR) {
            out.error = error;
            return;
        }
    }
    std::size_t total = 0;
    for (const std::string& part : parts)
        total += part.size();
    try {
        out.data.reserve(total);
    } catch (const std::bad_alloc&) {
        out.error = ALLOC_FAILED;
        return;
    }
    uLong crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        out.data += parts[i];
        std::string().swap(parts[i]);
        const std::size_t length = std::min(PART_SIZE, size - i * PART_SIZE);
        crc = i == 0 ? crcs[i] : crc32_combine(crc, crcs[i], static_cast<z_off_t>(length));
    }
    out.crc = static_cast<std::uint32_t>(crc);
}

/// content compressed (raw deflate at level 1) into out with its CRC, by deflater, made first
/// when there is none (a large content in parts, by compressors of the threads that take them);
/// out's error says what failed. A reset compressor is a new one (zlib's deflateReset): the bytes
/// are those of a compressor made for the content (or the part) alone.
void compressWith(Deflater& deflater, const QByteArray& content, Zip64Archive::Compressed& out)
{
    if (static_cast<std::size_t>(content.size()) >= PARTS_FROM) {
        compressInParts(content, out);
        return;
    }
    if (!ready(deflater)) {
        out.error = ALLOC_FAILED;
        return;
    }
    z_stream& stream = *deflater;
    const auto size = static_cast<std::size_t>(content.size());
    std::string& compressed = out.data;
    try {
        compressed.resize(static_cast<std::size_t>(deflateBound(&stream, static_cast<uLong>(size))) + size / 1000 + 64);
    } catch (const std::bad_alloc&) {
        out.error = ALLOC_FAILED;
        return;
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
        const bool progressed = stream.avail_in < inChunk || stream.avail_out < outChunk;
        inUsed += inChunk - stream.avail_in;
        outUsed += outChunk - stream.avail_out;
        // zlib's buffer error says the call could do nothing: the same call again would do
        // nothing either, so only one that moved data goes on.
        if (result == Z_BUF_ERROR && progressed && outUsed < compressed.size())
            result = Z_OK;
        if (outUsed == compressed.size() && result != Z_STREAM_END)
            result = Z_BUF_ERROR;
    }
    if (deflateReset(&stream) != Z_OK)
        deflater.reset();
    if (result != Z_STREAM_END) {
        out.error = COMPRESSION_FAILED;
        return;
    }
    compressed.resize(outUsed);
    out.crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(content.constData()), size));
}

} // namespace

bool Zip64Archive::add(const std::string& name, const QByteArray& content, std::time_t time)
{
    // A refused entry is refused before its content is compressed.
    return acceptsEntry(name) && appendEntry(name, static_cast<std::size_t>(content.size()), compress(content), time);
}

Zip64Archive::Compressed Zip64Archive::compress(const QByteArray& content)
{
    thread_local Deflater deflater{nullptr, endDeflater};
    Compressed compressed;
    compressWith(deflater, content, compressed);
    return compressed;
}

bool Zip64Archive::add(const std::string& name, const QByteArray& content, std::time_t time,
                       const Compressed& compressed)
{
    return add(name, static_cast<std::size_t>(content.size()), time, compressed);
}

bool Zip64Archive::add(const std::string& name, std::size_t size, std::time_t time, const Compressed& compressed)
{
    return acceptsEntry(name) && appendEntry(name, size, compressed, time);
}

bool Zip64Archive::acceptsEntry(const std::string& name)
{
    if (m_fd < 0 || !m_writable)
        return fail(INVALID_PARAMETER);
    if (name.empty() || name.size() > 0xFFFF)
        return fail(INVALID_FILENAME);
    return true;
}

bool Zip64Archive::appendEntry(const std::string& name, std::size_t size, const Compressed& compressed,
                               std::time_t time)
{
    if (compressed.error != NO_ERROR)
        return fail(compressed.error);
    Entry entry;
    entry.name = name;
    entry.size = size;
    entry.compressedSize = compressed.data.size();
    entry.localOffset = m_dataEnd;
    entry.crc = compressed.crc;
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
    if (!writeAt(m_dataEnd, header, compressed.data))
        return false;
    m_dataEnd += header.size() + compressed.data.size();
    m_entries.push_back(std::move(entry));
    if (m_changing)
        m_changeSteps.emplace_back();
    if (m_directoryCurrent)
        encodeRecord(m_entries.back());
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
    forgetRecord(index);
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    m_finalized = false;
}

void Zip64Archive::encodeRecord(const Entry& entry)
{
    m_recordStarts.push_back(m_directory.size());
    appendCentralRecord(m_directory, entry);
}

void Zip64Archive::forgetRecord(std::size_t index)
{
    // Only the records and names after the entry move: replacing a recent entry costs as little
    // as adding one.
    if (m_directoryCurrent) {
        const std::size_t start = m_recordStarts[index];
        const std::size_t end = index + 1 < m_recordStarts.size() ? m_recordStarts[index + 1] : m_directory.size();
        m_directory.erase(start, end - start);
        m_recordStarts.erase(m_recordStarts.begin() + static_cast<std::ptrdiff_t>(index));
        for (std::size_t i = index; i < m_recordStarts.size(); ++i)
            m_recordStarts[i] -= end - start;
        m_directoryOnDisk = std::min(m_directoryOnDisk, start);
    }
    if (m_byNameCurrent) {
        const std::string key = lowerCase(m_entries[index].name);
        const auto found = m_byName.find(key);
        const bool wasFirst = found != m_byName.end() && found->second == index;
        if (wasFirst)
            m_byName.erase(found);
        for (std::size_t i = index + 1; i < m_entries.size(); ++i) {
            std::string later = lowerCase(m_entries[i].name);
            const auto it = m_byName.find(later);
            if (it != m_byName.end()) {
                if (it->second == i)
                    it->second = i - 1;
            } else if (wasFirst && later == key) {
                // The next entry of the same name is now the first.
                m_byName.emplace(std::move(later), i - 1);
            }
        }
    }
}

bool Zip64Archive::finalize()
{
    if (m_fd < 0 || !m_writable)
        return fail(INVALID_PARAMETER);
    if (!m_directoryCurrent) {
        m_directory.clear();
        m_recordStarts.clear();
        for (const Entry& entry : m_entries)
            encodeRecord(entry);
        m_directoryCurrent = true;
        m_directoryOnDisk = 0;
    }
    // The directory stays where it is while the data ends before it, with no room left or room
    // for the filler header; otherwise it goes after the data, with room when it is large.
    bool inPlace = false;
    if (m_directoryOffset >= m_dataEnd) {
        const std::uint64_t room = m_directoryOffset - m_dataEnd;
        inPlace = room == 0 || (room >= FILLER_SIZE && room - FILLER_SIZE < MAX32);
    }
    bool written = false;
    if (inPlace) {
        written = writeDirectory();
    } else {
        const std::size_t room =
            m_directory.size() >= ROOM_FROM_DIRECTORY_SIZE ? m_directory.size() + END_RECORDS_SIZE : 0;
        const int errorBefore = m_error;
        const int errnoBefore = m_writeErrno;
        m_directoryOffset = m_dataEnd + room;
        m_directoryOnDisk = 0;
        written = writeDirectory();
        if (!written && room > 0) {
            // Without the room the file grows less: a nearly full disk may still take it.
            m_error = errorBefore;
            m_writeErrno = errnoBefore;
            m_directoryOffset = m_dataEnd;
            written = writeDirectory();
        }
    }
    if (!written)
        return false;
    m_roomLeft = m_roomLeft || m_directoryOffset > m_dataEnd;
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

bool Zip64Archive::writeDirectory()
{
    const std::uint64_t directorySize = m_directory.size();
    const std::uint64_t recordOffset = m_directoryOffset + directorySize;
    const auto count = static_cast<std::uint64_t>(m_entries.size());
    std::string tail;
    tail.reserve(END_RECORDS_SIZE);
    put32(tail, ZIP64_END_SIGNATURE);
    put64(tail, ZIP64_END_SIZE - 12);
    put16(tail, static_cast<std::uint16_t>((MADE_BY_UNIX << 8) | VERSION_ZIP64));
    put16(tail, VERSION_ZIP64);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, count);
    put64(tail, count);
    put64(tail, directorySize);
    put64(tail, m_directoryOffset);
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
    put32(tail, clamp32(m_directoryOffset));
    put16(tail, 0);
    // The filler goes first: once any record of the new directory is in the file, a rebuild
    // walks from the last entry over the room to the directory.
    if (m_directoryOffset > m_dataEnd) {
        const auto body = static_cast<std::uint32_t>(m_directoryOffset - m_dataEnd - FILLER_SIZE);
        std::string filler;
        filler.reserve(FILLER_SIZE);
        put32(filler, 0);
        put16(filler, VERSION_ZIP64);
        put16(filler, 0);
        put16(filler, METHOD_STORED);
        put16(filler, 0);
        put16(filler, (1 << 5) | 1);
        put32(filler, 0);
        put32(filler, body);
        put32(filler, body);
        put16(filler, 1);
        put16(filler, 0);
        filler += '-';
        if (!writeAt(m_dataEnd, filler.data(), filler.size()))
            return false;
    }
    if (!writeAt(m_directoryOffset + m_directoryOnDisk, m_directory.data() + m_directoryOnDisk,
                 m_directory.size() - m_directoryOnDisk)
        || !writeAt(recordOffset, tail.data(), tail.size()))
        return false;
    m_directoryOnDisk = m_directory.size();
    m_logicalEnd = recordOffset + tail.size();
    m_fileSize = std::max(m_fileSize, m_logicalEnd);
    return true;
}

bool Zip64Archive::compact()
{
    if (m_fd < 0 || !m_writable || !m_finalized || !m_roomLeft || m_directoryOffset == m_dataEnd)
        return true;
    const std::uint64_t roomAt = m_directoryOffset;
    m_directoryOffset = m_dataEnd;
    m_directoryOnDisk = 0;
    if (writeDirectory())
        return true;
    // The directory where it was is whole again, and the end records after it.
    const int error = m_error;
    m_directoryOffset = roomAt;
    m_directoryOnDisk = 0;
    writeDirectory();
    m_error = error;
    return false;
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
    // The directory of before goes right after the data of before, where the file has room.
    m_directoryOffset = m_dataEnd;
    m_directoryOnDisk = 0;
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
    // Only what this writer wrote can have left bytes after the end records (a directory moved
    // back by compact, a change rolled back): what the file held after them before is kept.
    if (m_writable && m_finalized) {
        struct stat status
        {
        };
        if (::fstat(m_fd, &status) != 0) {
            ok = fail(FILE_STAT_FAILED);
        } else if (m_written && static_cast<std::uint64_t>(status.st_size) > m_logicalEnd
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

} // namespace zv::storage::zip64
