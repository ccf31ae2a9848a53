#pragma once

// Conversions between stored float values and the integer codes of the lossy codecs.
// A constant frame (max == min) codes every value as 0 and reads back as min; codes are
// clamped to their range so that values outside [min, max] (or NaN) cannot overflow.

#include <algorithm>
#include <cstdint>

namespace volcodec::quantize {

/// Factor from value to code: levels / (max − min) in single precision, 0 for a constant frame.
inline float scaleOf(float min, float max, float levels)
{
    return max > min ? levels / (max - min) : 0.0f;
}

/// code = trunc((v − min) × scale), clamped to [0, levels].
template <class Code>
void truncated(const float* values, long long count, float min, float max, float levels, Code* codes)
{
    const float scale = scaleOf(min, max, levels);
#pragma omp simd
    for (long long i = 0; i < count; ++i) {
        // max(0, NaN) is 0: the clamp also catches NaN, branch-free.
        const float x = std::min(levels, std::max(0.0f, (values[i] - min) * scale));
        codes[i] = static_cast<Code>(static_cast<int>(x));
    }
}

/// code = round(scale × (v − min)), half away from zero, clamped to [0, levels].
template <class Code>
void rounded(const float* values, long long count, float min, float max, float levels, Code* codes)
{
    const float scale = scaleOf(min, max, levels);
#pragma omp simd
    for (long long i = 0; i < count; ++i) {
        const float x = std::min(levels, std::max(0.0f, scale * (values[i] - min)));
        // x is within [0, levels]: the integer conversion truncates exactly and vectorises.
        const float whole = static_cast<float>(static_cast<int>(x));
        codes[i] = static_cast<Code>(whole + (x - whole >= 0.5f ? 1.0f : 0.0f));
    }
}

/// v = code × ((max − min) / levels) + min.
template <class Code>
void restored(const Code* codes, long long count, float min, float max, float levels, float* values)
{
    const float step = (max - min) / levels;
#pragma omp simd
    for (long long i = 0; i < count; ++i)
        values[i] = static_cast<float>(codes[i]) * step + min;
}

} // namespace volcodec::quantize
