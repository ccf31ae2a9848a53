/*
 * Stores frames as uncompressed floats. put writes the cached voxels while a second thread scans
 * them for minimum and maximum, then rewrites the block header with the results; get reads the
 * payload back through the cache.
 */
#include "volcodec/VolumeBufferRawFloat.h"

#include "FileStream.h"
#include "VolCodecLog.h"

#include <future>

VolumeBufferRawFloat::VolumeBufferRawFloat(int version) : VolumeBufferFrameBased(version) {}

int VolumeBufferRawFloat::put(const float* data, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    int answer = 0;
    if (!startEncode(data, time, frame, answer))
        return answer;
    const long long count = voxelCount();
    const float* stored = cache();
    // The scan for the extremes overlaps the write of the same frame.
    auto extremes = std::async(std::launch::async, [stored, count] { return minMax3D(stored, count); });
    auto& s = stream();
    const std::int64_t block = volumeOffset(frame);
    s.seekp(block);
    // Reserves the header with zeros, as the extremes are not known yet, and brings the stream to
    // the payload position.
    writeFrameHeader(0, 0.0f, 0.0f);
    s.write(reinterpret_cast<const char*>(stored), static_cast<std::streamsize>(count * sizeof(float)));
    // Waits for the scan, which reads the cache and so must end before m_mutex is released.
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
    StoredFrame stored;
    int answer = 0;
    if (!startDecode(frame, out, roi, stored, answer))
        return answer;
    std::unique_ptr<float[]> scratch;
    // Picks the array to read into; scratch owns any temporary one and must live until
    // finishDecode has run.
    float* target = decodeTarget(out, roi, scratch);
    if (!readFrameAndCache(stored.block + FRAME_HEADER_AREA, target))
        return -1;
    finishDecode(frame, target, out, roi, true);
    return stored.time;
}
