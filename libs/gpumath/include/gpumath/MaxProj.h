#pragma once

#include <cuda/GpuDefs.h>
#include <cuda/Launch.h>

#include <memory/Array.h>
#include <memory/ConstArray.h>

#include <cstdint>
#include <limits>

namespace zv::math {

// Maximum projection along the first axis: output (r, c) is the largest of input (k, r, c)
// over all planes k, plane 0's value kept unless a later plane is strictly greater.
// The template argument is the memory tag of both arrays; this library provides the
// device instance (1), the maths library the host one (0).
template <int MemTag>
void computeMaxProj(const memory::ConstArray<float, 3, MemTag>& input, memory::Array<float, 2, MemTag>& output);

// Device instance. Input shape (D, R, C), output shape (R, C); another output shape throws
// the cuda library's exception ("Processing error: <C> != <output extent 1>", then the same
// for R). The work runs on the calling thread's per-thread default stream: synchronise it
// before reading the output. A launch that fails throws ("Processing error", logged with the
// runtime's code and text). A volume of 0 planes gives NaN everywhere, as on the host.
template <>
void computeMaxProj<1>(const memory::ConstArray<float, 3, 1>& input, memory::Array<float, 2, 1>& output);

// One thread per output element i < n: the maximum of input[k * n + i] over the planes.
ZV_GPU_INLINE void maxProjKernel(const gpu::KernelIndex& k, const float* input, float* output, std::uint64_t depth,
                                 std::uint32_t n)
{
    const std::uint32_t i = k.globalX();
    if (i >= n)
        return;
    if (depth == 0) {
        output[i] = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    float value = input[i];
    for (std::uint64_t plane = 1; plane < depth; ++plane) {
        const float candidate = input[plane * n + i];
        // Strictly greater only: equal values and NaN keep the earlier value.
        value = candidate > value ? candidate : value;
    }
    output[i] = value;
}

} // namespace zv::math
