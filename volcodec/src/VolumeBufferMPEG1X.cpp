#include "volcodec/VolumeBufferMPEG1X.h"

#include "FileStream.h"
#include "Quantize.h"
#include "VolCodecLog.h"

#include <algorithm>
#include <vector>

namespace {
constexpr float LEVELS = 65535.0f;
}

VolumeBufferMPEG1X::VolumeBufferMPEG1X(int version)
    : VolumeBufferMPEG1(version)
    , m_residualFactor(16)
{
}

int VolumeBufferMPEG1X::put(const float* data, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    if (putCommon(data, time, frame) != 0)
        return -1;
    if (data == nullptr)
        return 0;
    const long long n = voxelCount();
    const auto count = static_cast<std::size_t>(n);
    const auto [min, max] = minMax3D(cache(), n);
    std::vector<std::uint16_t> codes(count);
    volcodec::quantize::truncated(cache(), n, min, max, LEVELS, codes.data());
    std::vector<std::uint8_t> stacks(2 * count);
    for (std::size_t i = 0; i < count; ++i)
        stacks[i] = static_cast<std::uint8_t>(codes[i] >> 8);

    auto& s = stream();
    s.seekp(volumeOffset(frame));
    writeFrameHeader(time, min, max);
    const std::int64_t start = s.tellp();
    // The residual is taken against the high bytes as the codec gives them back.
    if (encodeGray(start, stacks.data(), m_dimZ) != 0)
        return -1;
    const std::int64_t firstEnd = s.tellp();
    if (decodeGray(start, firstEnd, stacks.data(), m_dimZ) != 0)
        return -1;
    // A residual beyond what a byte holds is clamped: wrapped, it would turn a small coding
    // error of the high byte into one of the whole range.
    for (std::size_t i = 0; i < count; ++i) {
        const int residual = std::clamp((codes[i] - 256 * stacks[i]) / m_residualFactor, -128, 127);
        stacks[count + i] = static_cast<std::uint8_t>(residual + 128);
        stacks[i] = static_cast<std::uint8_t>(codes[i] >> 8);
    }
    if (encodeGray(start, stacks.data(), 2 * m_dimZ) != 0)
        return -1;
    const std::int64_t end = s.tellp();
    // A shorter second stream leaves no stale bytes between this frame and the next block.
    if (end < firstEnd && !file().truncate(end))
        return -1;
    appendToFrameHeader(frame, end);
    return s ? 0 : -1;
}

int VolumeBufferMPEG1X::get(int frame, float* out, const std::vector<int>& roi)
{
    std::lock_guard lock(m_mutex);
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
    std::int64_t end = -1;
    readFrameHeader(&time, &min, &max, &end);
    if (!s) {
        s.clear();
        return -1;
    }
    const long long n = voxelCount();
    const auto count = static_cast<std::size_t>(n);
    std::vector<std::uint8_t> stacks(2 * count, 0);
    if (decodeGray(block + FRAME_HEADER_AREA, end, stacks.data(), 2 * m_dimZ) != 0)
        return -1;
    std::vector<std::uint16_t> codes(count);
    // Clamped for the same reason: the second coding of the high bytes may differ from the first.
    for (std::size_t i = 0; i < count; ++i)
        codes[i] = static_cast<std::uint16_t>(
            std::clamp((stacks[count + i] - 128) * m_residualFactor + 256 * stacks[i], 0, 65535));
    std::unique_ptr<float[]> scratch;
    float* target = decodeTarget(out, roi, scratch);
    volcodec::quantize::restored(codes.data(), n, min, max, LEVELS, target);
    finishDecode(frame, target, out, roi);
    return time;
}
