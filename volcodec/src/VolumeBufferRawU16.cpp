/*
 * Stores voxels as 16-bit codes scaled between the minimum and maximum of the frame. put quantizes
 * the cache, writes the codes and sets the real extremes in the block header last; get needs those
 * extremes to turn codes back into floats.
 */
#include "volcodec/VolumeBufferRawU16.h"

#include "BinaryIo.h"
#include "FileStream.h"
#include "Quantize.h"
#include "VolCodecLog.h"

#include <vector>

namespace {
constexpr float LEVELS = 65535.0f;
}

VolumeBufferRawU16::VolumeBufferRawU16(int version) : VolumeBufferFrameBased(version) {}

// Adds two doubles, 16 bytes, behind the base header. readHeader must consume the same amount, or
// whatever is read next would start 16 bytes too early.
void VolumeBufferRawU16::appendToHeader()
{
    VolumeBufferFrameBased::appendToHeader();
    volcodec::io::write(stream(), 0.0);
    volcodec::io::write(stream(), 0.0);
}

void VolumeBufferRawU16::readHeader()
{
    VolumeBufferFrameBased::readHeader();
    double unused = 0;
    volcodec::io::read(stream(), unused);
    volcodec::io::read(stream(), unused);
}

int VolumeBufferRawU16::put(const float* data, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    int answer = 0;
    if (!startEncode(data, time, frame, answer))
        return answer;
    std::vector<std::uint16_t> codes;
    const auto [min, max] = quantizeCache(LEVELS, codes);
    volcodec::logger()->debug("{}:{} min={}, max={}", ZV_HERE, min, max);

    auto& s = stream();
    const std::int64_t block = volumeOffset(frame);
    s.seekp(block);
    // The extremes stay zero until the codes have been written without error.
    writeFrameHeader(time, 0.0f, 0.0f);
    s.write(reinterpret_cast<const char*>(codes.data()), static_cast<std::streamsize>(codes.size() * 2));
    if (!s) {
        // Clears the error state so that one failed write does not block later use of the stream.
        s.clear();
        return -1;
    }
    s.seekp(block);
    writeFrameHeader(time, min, max);
    return s ? 0 : -1;
}

int VolumeBufferRawU16::get(int frame, float* out, const std::vector<int>& roi)
{
    std::lock_guard lock(m_mutex);
    // An earlier stream failure is cleared and the read goes on, whereas VolumeBufferRawFloat
    // throws here.
    if (!streamGood()) {
        volcodec::logger()->debug("{}:{} bad stream!", ZV_HERE);
        stream().clear();
    }
    StoredFrame stored;
    int answer = 0;
    if (!startDecode(frame, out, roi, stored, answer))
        return answer;
    const long long count = voxelCount();
    std::vector<std::uint16_t> codes(static_cast<std::size_t>(count));
    // Two bytes per voxel: 100 x 100 x 10 voxels need 200000 bytes.
    if (!readPayload(stored.block + FRAME_HEADER_AREA, codes.data(), count * 2))
        return -1;
    return restoreFrame(frame, stored, codes.data(), LEVELS, out, roi);
}
