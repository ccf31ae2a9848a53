#pragma once

// Arithmetic whose result on the GPU differs from the host's ordinary C++ arithmetic.
// Kernel bodies call these helpers wherever the device rule matters, so that the host
// back-end computes what the device would.

#include <cuda/GpuDefs.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace zv::gpu {

/// Float to unsigned 32-bit, rounding toward zero with saturation: NaN and negative values
/// give 0, values beyond the range give 4294967295.
ZV_GPU_INLINE std::uint32_t float2uint_rz(float v)
{
    if (!(v > 0.0f))
        return 0u;
    if (v >= 4294967296.0f)
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

/// Float to signed 32-bit, rounding toward zero with saturation; NaN gives 0.
ZV_GPU_INLINE std::int32_t float2int_rz(float v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

/// a * b + c with a single rounding, as the device contracts a multiply followed by an add.
ZV_GPU_INLINE float fmaf_rn(float a, float b, float c)
{
    return std::fma(a, b, c);
}

ZV_GPU_INLINE double fma_rn(double a, double b, double c)
{
    return std::fma(a, b, c);
}

} // namespace zv::gpu
