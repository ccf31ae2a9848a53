#include "volcodec/VolumeBufferFrameBased.h"

#include "BinaryIo.h"
#include "FileStream.h"
#include "LogAndThrow.h"
#include "ParallelCopy.h"
#include "Quantize.h"
#include "VolCodecLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <new>

using volcodec::logger;
namespace io = volcodec::io;

// ---- frames -----------------------------------------------------------------------------------

bool VolumeBufferFrameBased::hasFrame(unsigned long long frame)
{
    std::lock_guard lock(m_mutex);
    return frame < m_offsets.size() && m_offsets[frame] >= 0;
}

int VolumeBufferFrameBased::get(int frame, float* out, const std::vector<int>& roi)
{
    bool decode = false;
    return getCommon(frame, out, roi, decode);
}

int VolumeBufferFrameBased::getCommon(int frame, float* out, const std::vector<int>& roi, bool& decode)
{
    std::lock_guard lock(m_mutex);
    decode = false;
    if (frame < 0 || frame >= static_cast<int>(m_times.size()))
        return -1;
    const auto index = static_cast<std::size_t>(frame);
    if (out != nullptr) {
        const long long boxSize = roiSize(roi);
        if (frame == m_cachedFrame) {
            crop(out, m_cache.get(), roi);
            if (m_formatVersion >= 3 || m_requestedIORShift != 0)
                shiftIOR(out, boxSize, m_iorShift);
            return static_cast<int>(m_times[index]);
        }
        if (m_offsets[index] == -1)
            return -1;
        decode = true;
    }
    return static_cast<int>(m_times[index]);
}

float* VolumeBufferFrameBased::decodeTarget(float* out, const std::vector<int>& roi, std::unique_ptr<float[]>& scratch)
{
    if (roi.empty())
        return out;
    scratch.reset(new (std::nothrow) float[static_cast<std::size_t>(voxelCount())]);
    if (!scratch)
        VB_THROW(6);
    return scratch.get();
}

void VolumeBufferFrameBased::finishDecode(int frame, float* target, float* out, const std::vector<int>& roi,
                                          bool cached)
{
    const long long count = voxelCount();
    if (!cached)
        volcodec::parallelCopy(m_cache.get(), target, count * static_cast<long long>(sizeof(float)));
    if (m_formatVersion >= 3)
        shiftIOR(target, count, m_iorShift);
    else
        shiftIOR(target, count, m_requestedIORShift);
    crop(out, target, roi);
    m_cachedFrame = frame;
}

bool VolumeBufferFrameBased::startDecode(int frame, float* out, const std::vector<int>& roi, StoredFrame& stored,
                                         int& answer)
{
    bool decode = false;
    answer = getCommon(frame, out, roi, decode);
    if (!decode)
        return false;
    auto& s = stream();
    stored.block = volumeOffset(frame);
    s.seekg(stored.block);
    readStoredHeader(stored);
    if (!s) {
        s.clear();
        answer = -1;
        return false;
    }
    return true;
}

void VolumeBufferFrameBased::readStoredHeader(StoredFrame& stored)
{
    readFrameHeader(&stored.time, &stored.min, &stored.max);
}

template <class Code>
int VolumeBufferFrameBased::restoreFrame(int frame, const StoredFrame& stored, const Code* codes, float levels,
                                         float* out, const std::vector<int>& roi)
{
    std::unique_ptr<float[]> scratch;
    float* target = decodeTarget(out, roi, scratch);
    volcodec::quantize::restored(codes, voxelCount(), stored.min, stored.max, levels, target);
    finishDecode(frame, target, out, roi);
    return stored.time;
}

bool VolumeBufferFrameBased::startEncode(const float* data, int time, int frame, int& answer)
{
    answer = putCommon(data, time, frame);
    return answer == 0 && data != nullptr;
}

template <class Code>
std::pair<float, float> VolumeBufferFrameBased::quantizeCache(float levels, std::vector<Code>& codes)
{
    const long long count = voxelCount();
    const auto extremes = minMax3D(cache(), count);
    codes.resize(static_cast<std::size_t>(count));
    volcodec::quantize::truncated(cache(), count, extremes.first, extremes.second, levels, codes.data());
    return extremes;
}

template <class Code>
void VolumeBufferFrameBased::beginQuantizedBlock(int time, int frame, float levels, std::vector<Code>& codes)
{
    const auto [min, max] = quantizeCache(levels, codes);
    stream().seekp(volumeOffset(frame));
    writeFrameHeader(time, min, max);
}

// The codecs quantise to 8 and 16 bits.
template int VolumeBufferFrameBased::restoreFrame(int, const StoredFrame&, const std::uint8_t*, float, float*,
                                                  const std::vector<int>&);
template int VolumeBufferFrameBased::restoreFrame(int, const StoredFrame&, const std::uint16_t*, float, float*,
                                                  const std::vector<int>&);
template std::pair<float, float> VolumeBufferFrameBased::quantizeCache(float, std::vector<std::uint16_t>&);
template void VolumeBufferFrameBased::beginQuantizedBlock(int, int, float, std::vector<std::uint8_t>&);
template void VolumeBufferFrameBased::beginQuantizedBlock(int, int, float, std::vector<std::uint16_t>&);

int VolumeBufferFrameBased::put(const float* data, int time, int frame)
{
    return putCommon(data, time, frame);
}

int VolumeBufferFrameBased::putCommon(const float* data, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    if (m_file && stream().fail())
        VB_THROW(2);
    if (m_readOnly || !m_file)
        return -1;
    if (frame < 0)
        VB_THROW(6);
    growLists(frame);
    const auto index = static_cast<std::size_t>(frame);
    m_times[index] = time;
    if (data == nullptr) {
        m_status[index] = 'F';
        return 0;
    }
    dropTrailer();
    auto& s = stream();
    s.seekp(0, std::ios::end);
    m_offsets[index] = s.tellp();
    m_cachedFrame = frame;
    m_status[index] = 'R';
    const long long count = voxelCount();
    std::memcpy(m_cache.get(), data, static_cast<std::size_t>(count) * sizeof(float));
    shiftIOR(m_cache.get(), count, -m_iorShift);
    return 0;
}

void VolumeBufferFrameBased::growLists(int frame)
{
    const auto size = static_cast<std::size_t>(frame) + 1;
    if (m_times.size() >= size)
        return;
    m_times.resize(size, -1);
    m_offsets.resize(size, -1);
    m_holoOffsets.resize(size, -1);
    m_status.resize(size, 'E');
}

int VolumeBufferFrameBased::putHolo(const unsigned char* data, int count, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    if (data == nullptr)
        VB_THROW(6);
    if (m_readOnly || !m_file)
        return -1;
    if (frame < 0 || count < 0 || m_formatVersion < 3)
        VB_THROW(6);
    const auto index = static_cast<std::size_t>(frame);
    if (index < m_holoOffsets.size() && m_holoOffsets[index] != -1)
        VB_THROW(6);
    growLists(frame);
    m_times[index] = time;
    dropTrailer();
    auto& s = stream();
    s.seekp(0, std::ios::end);
    m_holoOffsets[index] = s.tellp();
    if (m_status[index] == 'E')
        m_status[index] = 'S';
    writeHoloFrameHeader(time, count);
    writeHolograms(count, data);
    if (!s)
        VB_THROW(2);
    return 0;
}

int VolumeBufferFrameBased::getHolograms(int frame, unsigned char** out)
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= static_cast<int>(m_holoOffsets.size()))
        VB_THROW(6);
    if (!streamGood())
        VB_THROW(2);
    const std::int64_t offset = m_holoOffsets[static_cast<std::size_t>(frame)];
    if (offset == -1)
        return -1;
    auto& s = stream();
    s.seekg(offset);
    int time = 0;
    int count = 0;
    readHoloFrameHeader(&time, &count);
    if (!s)
        VB_THROW(2);
    const long long holoBytes = static_cast<long long>(m_holoDimX) * m_holoDimY;
    if (count < 0)
        VB_THROW(7);
    requireFits(offset + FRAME_HEADER_AREA, count, holoBytes);
    if (out != nullptr) {
        s.seekg(offset + FRAME_HEADER_AREA);
        logger()->debug("{}:{} nHolos={}, holoDims=({},{}{}", ZV_HERE, count, m_holoDimX, m_holoDimY, ").");
        const auto bytes = static_cast<std::size_t>(count * holoBytes);
        auto* holograms = new (std::nothrow) unsigned char[bytes];
        if (holograms == nullptr)
            VB_THROW(6);
        if (!s.read(reinterpret_cast<char*>(holograms), static_cast<std::streamsize>(bytes))) {
            delete[] holograms;
            s.clear();
            VB_THROW(2);
        }
        *out = holograms;
    }
    return count;
}

std::pair<float, float> VolumeBufferFrameBased::minMax(int frame)
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= static_cast<int>(m_offsets.size()) || m_offsets[static_cast<std::size_t>(frame)] < 0)
        return {0.0f, 0.0f};
    auto& s = stream();
    s.seekg(m_offsets[static_cast<std::size_t>(frame)]);
    int time = 0;
    float min = 0;
    float max = 0;
    readFrameHeader(&time, &min, &max);
    if (!s) {
        s.clear();
        return {0.0f, 0.0f};
    }
    min -= m_iorShift;
    max -= m_iorShift;
    logger()->debug("{}:{} min={}, max={}, iorShift={}", ZV_HERE, min, max, m_iorShift);
    if (max > min)
        return {min, max};
    return VolumeBuffer::minMax(frame);
}

std::pair<float, float> VolumeBufferFrameBased::minMax(int first, int last, int step)
{
    std::lock_guard lock(m_mutex);
    if (step <= 0) {
        const std::string text = "step must be positive";
        volcodec::logAndThrow(zv::logger::located(ZV_HERE, text), text, spdlog::level::err);
    }
    std::pair<float, float> range{1e10f, -1e10f};
    for (long long f = first; f <= last; f += step) {
        const auto [min, max] = minMax(static_cast<int>(f));
        range.first = std::min(range.first, min);
        range.second = std::max(range.second, max);
    }
    return range;
}
