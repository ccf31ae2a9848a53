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

// ---- block headers ----------------------------------------------------------------------------

void VolumeBufferFrameBased::writeFrameHeader(int time, float min, float max)
{
    auto& s = stream();
    const std::int64_t start = s.tellp();
    if (m_formatVersion >= 3)
        s.put(KIND_VOLUME);
    io::write(s, static_cast<std::int32_t>(time));
    io::write(s, min);
    io::write(s, max);
    io::zeros(s, start + FRAME_HEADER_AREA - static_cast<std::int64_t>(s.tellp()));
}

void VolumeBufferFrameBased::writeHoloFrameHeader(int time, int count)
{
    if (m_formatVersion < 3)
        VB_THROW(6);
    auto& s = stream();
    const std::int64_t start = s.tellp();
    s.put(KIND_HOLOGRAMS);
    io::write(s, static_cast<std::int32_t>(time));
    io::write(s, static_cast<std::int32_t>(count));
    io::zeros(s, start + FRAME_HEADER_AREA - static_cast<std::int64_t>(s.tellp()));
}

void VolumeBufferFrameBased::readFrameHeader(int* time, float* min, float* max)
{
    auto& s = stream();
    if (m_formatVersion >= 3) {
        char kind = 0;
        if (s.get(kind) && kind != KIND_VOLUME)
            VB_THROW(6);
    }
    std::int32_t t = 0;
    io::read(s, t);
    io::read(s, *min);
    io::read(s, *max);
    *time = t;
    // Equal extremes are a constant frame; only a reversed pair means damage.
    if (*max < *min) {
        logger()->error("{}:{} Likely corrupted file. Try to return the unscaled data", ZV_HERE);
        *min = 0;
        *max = 1;
    }
}

void VolumeBufferFrameBased::readHoloFrameHeader(int* time, int* count)
{
    if (m_formatVersion < 3)
        VB_THROW(6);
    auto& s = stream();
    char kind = 0;
    if (s.get(kind) && kind != KIND_HOLOGRAMS)
        VB_THROW(6);
    std::int32_t t = 0;
    std::int32_t n = 0;
    io::read(s, t);
    io::read(s, n);
    *time = t;
    *count = n;
}

void VolumeBufferFrameBased::writeHolograms(int count, const unsigned char* data)
{
    const long long bytes = static_cast<long long>(count) * m_holoDimY * m_holoDimX;
    stream().write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

int VolumeBufferFrameBased::frameHeaderSize() const
{
    return m_formatVersion >= 3 ? 13 : 12;
}

int VolumeBufferFrameBased::holoFramHeaderSize() const
{
    if (m_formatVersion < 3)
        VB_THROW(6);
    return 9;
}

std::int64_t VolumeBufferFrameBased::streamPos(int frame, int slice)
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= static_cast<int>(m_offsets.size()) || m_offsets[static_cast<std::size_t>(frame)] < 0)
        return -1;
    const std::int64_t block = m_offsets[static_cast<std::size_t>(frame)];
    if (slice < 0)
        return block;
    return block + FRAME_HEADER_AREA + static_cast<std::int64_t>(elementSize()) * m_dimX * m_dimY * slice;
}

std::int64_t VolumeBufferFrameBased::streamHoloPos(int frame)
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= static_cast<int>(m_holoOffsets.size())
        || m_holoOffsets[static_cast<std::size_t>(frame)] < 0)
        return -1;
    return m_holoOffsets[static_cast<std::size_t>(frame)] + FRAME_HEADER_AREA;
}
