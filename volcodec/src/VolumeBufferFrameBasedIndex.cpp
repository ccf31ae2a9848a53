#include "volcodec/VolumeBufferFrameBased.h"

#include "BinaryIo.h"
#include "FileStream.h"
#include "LogAndThrow.h"
#include "ParallelCopy.h"
#include "Quantize.h"
#include "VolCodecLog.h"
#include "VolumeBufferFrameBasedFormat.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <new>

using volcodec::logger;
namespace io = volcodec::io;
using volcodec::frame_based::KIND_HOLOGRAMS;
using volcodec::frame_based::KIND_VOLUME;
using volcodec::frame_based::MAX_FRAMES;

namespace {

template <class T>
void readArray(std::istream& stream, std::vector<T>& values)
{
    if (!values.empty())
        stream.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

template <class T>
void writeArray(std::ostream& stream, const std::vector<T>& values)
{
    if (!values.empty())
        stream.write(reinterpret_cast<const char*>(values.data()),
                     static_cast<std::streamsize>(values.size() * sizeof(T)));
}

} // namespace

// ---- index ------------------------------------------------------------------------------------

void VolumeBufferFrameBased::readIndex()
{
    auto& s = stream();
    s.clear();
    if (m_formatVersion >= 1) {
        if (m_formatVersion > 4)
            VB_THROW(1);
        std::uint8_t flag = 0;
        s.seekg(16);
        if (!io::read(s, flag) || flag == 0) {
            rebuildIndex();
            return;
        }
    } else {
        std::array<char, 4> padding{1, 1, 1, 1};
        s.seekg(-4, std::ios::end);
        if (!s.read(padding.data(), padding.size()))
            logger()->debug("{}:{} VolumeBufferFrameBased:readIndex: padding bad stream!", ZV_HERE);
        if (!s || padding != std::array<char, 4>{0, 0, 0, 0}) {
            s.clear();
            rebuildIndex();
            return;
        }
    }

    std::int32_t n = -1;
    if (m_fileSize >= 8) {
        s.seekg(m_fileSize - 8);
        io::read(s, n);
    }
    const long long lists = m_formatVersion >= 3 ? 3 : 2;
    // The trailer and its lists must fit between the header and the end of the file.
    const long long trailerBytes = m_formatVersion >= 1 ? 16 + 8 * lists * n : 8 + 16LL * n;
    if (n < 0 || n > MAX_FRAMES || trailerBytes > m_fileSize - HEADER_SIZE) {
        logger()->debug("{}:{} read absurd number of frames: {}", ZV_HERE, n);
        VB_THROW(6);
    }
    const auto count = static_cast<std::size_t>(n);
    m_times.assign(count, -1);
    m_offsets.assign(count, -1);
    m_holoOffsets.assign(count, -1);
    m_status.assign(count, 'E');

    std::int64_t annotationsAt = -1;
    s.seekg(m_fileSize - trailerBytes);
    if (m_formatVersion >= 1)
        io::read(s, annotationsAt);
    readArray(s, m_times);
    if (m_formatVersion >= 3)
        readArray(s, m_holoOffsets);
    readArray(s, m_offsets);
    bool failed = !s;
    if (!failed && annotationsAt >= 0) {
        s.seekg(annotationsAt);
        try {
            m_annotations.load(s);
        } catch (AnnotErr_t error) {
            if (error != ANNOT_ERR_BAD_STREAM) {
                logger()->debug("{}:{} annotation table refused: {}", ZV_HERE, static_cast<int>(error));
                VB_THROW(7);
            }
        }
        failed = !s;
    }
    if (failed) {
        logger()->debug("{}:{} VolumeBufferFrameBased:readIndex: bad stream!", ZV_HERE);
        s.clear();
    }

    for (std::size_t i = 0; i < count; ++i) {
        for (const std::int64_t offset : {m_offsets[i], m_holoOffsets[i]}) {
            if (offset != -1 && (offset < HEADER_SIZE || offset > m_fileSize - FRAME_HEADER_AREA)) {
                logger()->debug("{}:{} block of frame {} outside the file: {}", ZV_HERE, i, offset);
                VB_THROW(7);
            }
        }
    }
    finishScan();
}

void VolumeBufferFrameBased::rebuildIndex()
{
    logger()->info("{}:{} Rebuilding index of corrupted file.", ZV_HERE);
    scanBlocks();
}

void VolumeBufferFrameBased::scanBlocks()
{
    m_times.clear();
    m_offsets.clear();
    m_holoOffsets.clear();
    m_status.clear();
    auto& s = stream();
    const std::int64_t trailerAt = claimedTrailerStart();
    s.clear();
    s.seekg(HEADER_SIZE);
    std::array<char, 4> lookAhead{'\xff', '\xff', '\xff', '\xff'};
    while (s.good() && lookAhead != std::array<char, 4>{0, 0, 0, 0}) {
        const std::int64_t e = s.tellg();
        if (e == trailerAt)
            break;
        char kind = KIND_VOLUME;
        if (m_formatVersion >= 3) {
            if (!s.get(kind))
                break;
            s.seekg(e);
        }
        std::int64_t next = -1;
        if (kind == KIND_VOLUME) {
            next = scanVolumeBlock(e);
        } else if (kind == KIND_HOLOGRAMS) {
            int time = 0;
            int count = 0;
            readHoloFrameHeader(&time, &count);
            const long long holoBytes = static_cast<long long>(m_holoDimX) * m_holoDimY;
            if (s.good() && count >= 0 && fits(e + FRAME_HEADER_AREA, count, holoBytes)) {
                appendScannedBlock(time, true, e);
                next = e + FRAME_HEADER_AREA + count * holoBytes;
            }
        }
        if (next < 0)
            break;
        s.seekg(next);
        if (s.read(lookAhead.data(), lookAhead.size()))
            s.seekg(-4, std::ios::cur);
    }
    s.clear();
    s.seekg(0);
    finishScan();
}

std::int64_t VolumeBufferFrameBased::claimedTrailerStart()
{
    // Before format 3 a block has no kind byte, so a scan cannot tell the annotation table of a
    // trailer from a block; a trailer that is consistent with the end of the file marks the end
    // of the blocks (a writer stopped between the trailer and the index flag leaves one).
    if (m_formatVersion < 1 || m_fileSize < HEADER_SIZE + 16)
        return -1;
    auto& s = stream();
    std::int32_t n = -1;
    std::array<char, 4> padding{1, 1, 1, 1};
    s.clear();
    s.seekg(m_fileSize - 8);
    io::read(s, n);
    s.read(padding.data(), padding.size());
    const long long lists = m_formatVersion >= 3 ? 3 : 2;
    if (!s || padding != std::array<char, 4>{0, 0, 0, 0} || n < 0 || n > MAX_FRAMES)
        return -1;
    const long long field = m_fileSize - 16 - 8 * lists * n;
    std::int32_t zero = -1;
    std::int64_t start = -1;
    if (field - 4 < HEADER_SIZE || !s.seekg(field - 4) || !io::read(s, zero) || !io::read(s, start))
        return -1;
    return zero == 0 && start >= HEADER_SIZE && start <= field - 4 ? start : -1;
}

std::int64_t VolumeBufferFrameBased::scanVolumeBlock(std::int64_t e)
{
    int time = 0;
    float min = 0;
    float max = 0;
    readFrameHeader(&time, &min, &max);
    logger()->debug("{}:{} Frame {}: min={}, max={}", ZV_HERE, m_offsets.size(), min, max);
    const long long frameBytes = static_cast<long long>(elementSize()) * voxelCount();
    // A block cut short by a writer that stopped is no frame.
    if (!stream().good() || !fits(e + FRAME_HEADER_AREA, 1, frameBytes))
        return -1;
    appendScannedBlock(time, false, e);
    return e + FRAME_HEADER_AREA + frameBytes;
}

void VolumeBufferFrameBased::appendScannedBlock(std::int64_t time, bool hologram, std::int64_t offset)
{
    auto& ofKind = hologram ? m_holoOffsets : m_offsets;
    // Holograms and volume of one time point are one frame, whichever block came first.
    if (!m_times.empty() && m_times.back() == time && ofKind.back() == -1) {
        ofKind.back() = offset;
        return;
    }
    m_times.push_back(time);
    m_offsets.push_back(-1);
    m_holoOffsets.push_back(-1);
    ofKind.back() = offset;
}

void VolumeBufferFrameBased::finishScan()
{
    m_status.resize(m_times.size());
    for (std::size_t i = 0; i < m_times.size(); ++i)
        m_status[i] = m_offsets[i] >= 0 ? 'R' : 'F';
}

void VolumeBufferFrameBased::writeIndex()
{
    std::lock_guard lock(m_mutex);
    if (!m_file || m_readOnly)
        VB_THROW(4);
    dropTrailer();
    auto& s = stream();
    s.seekp(0, std::ios::end);
    const std::int64_t start = s.tellp();
    if (m_formatVersion >= 1)
        m_annotations.serialize(s);
    io::zeros(s, 4);
    if (m_formatVersion >= 1)
        io::write(s, start);
    writeArray(s, m_times);
    if (m_formatVersion >= 3)
        writeArray(s, m_holoOffsets);
    writeArray(s, m_offsets);
    io::write(s, static_cast<std::int32_t>(m_times.size()));
    io::zeros(s, 4);
    if (m_formatVersion >= 1) {
        s.seekp(16);
        io::write(s, std::uint8_t{1});
    }
    s.flush();
    if (!s)
        VB_THROW(2);
    m_trailerStart = start;
}

void VolumeBufferFrameBased::dropTrailer()
{
    if (m_trailerStart < 0)
        return;
    auto& s = stream();
    if (m_formatVersion >= 1) {
        s.seekp(16);
        io::write(s, std::uint8_t{0});
    }
    if (!m_file->truncate(m_trailerStart))
        VB_THROW(2);
    m_trailerStart = -1;
}
