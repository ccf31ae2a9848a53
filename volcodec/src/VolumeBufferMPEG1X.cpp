#include "volcodec/VolumeBufferMPEG1X.h"

#include "FileStream.h"
#include "Quantize.h"
#include "VolCodecLog.h"

#include <algorithm>
#include <vector>

namespace {
constexpr float LEVELS = 65535.0f;
}

VolumeBufferMPEG1X::VolumeBufferMPEG1X(int version) : VolumeBufferMPEG1(version), m_residualFactor(16) {}

int VolumeBufferMPEG1X::put(const float* data, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    int answer = 0;
    if (!startEncode(data, time, frame, answer))
        return answer;
    std::vector<std::uint16_t> codes;
    beginQuantizedBlock(time, frame, LEVELS, codes);
    const std::size_t count = codes.size();
    std::vector<std::uint8_t> stacks(2 * count);
    for (std::size_t i = 0; i < count; ++i)
        stacks[i] = static_cast<std::uint8_t>(codes[i] >> 8);

    auto& s = stream();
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
    StoredFrame stored;
    int answer = 0;
    if (!startDecode(frame, out, roi, stored, answer))
        return answer;
    const auto count = static_cast<std::size_t>(voxelCount());
    std::vector<std::uint8_t> stacks(2 * count, 0);
    if (decodeGray(stored.block + FRAME_HEADER_AREA, stored.end, stacks.data(), 2 * m_dimZ) != 0)
        return -1;
    std::vector<std::uint16_t> codes(count);
    // Clamped for the same reason: the second coding of the high bytes may differ from the first.
    for (std::size_t i = 0; i < count; ++i)
        codes[i] = static_cast<std::uint16_t>(
            std::clamp((stacks[count + i] - 128) * m_residualFactor + 256 * stacks[i], 0, 65535));
    return restoreFrame(frame, stored, codes.data(), LEVELS, out, roi);
}
