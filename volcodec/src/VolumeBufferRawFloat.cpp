#include "volcodec/VolumeBufferRawFloat.h"

#include "FileStream.h"
#include "VolCodecLog.h"

#include <future>

VolumeBufferRawFloat::VolumeBufferRawFloat(int version)
    : VolumeBufferFrameBased(version)
{
}

int VolumeBufferRawFloat::put(const float* data, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    if (putCommon(data, time, frame) != 0)
        return -1;
    if (data == nullptr)
        return 0;
    const long long count = voxelCount();
    const float* stored = cache();
    // The scan for the extremes overlaps the write of the same frame.
    auto extremes = std::async(std::launch::async, [stored, count] { return minMax3D(stored, count); });
    auto& s = stream();
    const std::int64_t block = volumeOffset(frame);
    s.seekp(block);
    writeFrameHeader(0, 0.0f, 0.0f);
    s.write(reinterpret_cast<const char*>(stored), static_cast<std::streamsize>(count * sizeof(float)));
    const auto [min, max] = extremes.get();
    if (!s)
        VB_THROW(2);
    s.seekp(block);
    writeFrameHeader(time, min, max);
    if (!s)
        VB_THROW(2);
    return 0;
}

int VolumeBufferRawFloat::get(int frame, float* out, const std::vector<int>& roi)
{
    std::lock_guard lock(m_mutex);
    if (!streamGood())
        VB_THROW(2);
    bool decode = false;
    const int common = getCommon(frame, out, roi, decode);
    if (!decode)
        return common;
    auto& s = stream();
    const std::int64_t block = volumeOffset(frame);
    s.seekg(block);
    int time = 0;
    float min = 0;
    float max = 0;
    readFrameHeader(&time, &min, &max);
    if (!s) {
        s.clear();
        return -1;
    }
    std::unique_ptr<float[]> scratch;
    float* target = decodeTarget(out, roi, scratch);
    if (!readFrameAndCache(block + FRAME_HEADER_AREA, target))
        return -1;
    finishDecode(frame, target, out, roi, true);
    return time;
}
