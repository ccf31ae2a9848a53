#pragma once

// Launch shape shared by the GPU convert and swap tasks: blocks of 8 x 8 x (4 when the depth is
// a multiple of 4, else 1) threads over a grid rounded up to cover every element; the kernels
// test their bounds, so widths and heights need not be multiples of 8. An extent of 0 (or a
// negative one) gives an empty grid, which the launch refuses.

#include <cuda/GpuDefs.h>
#include <cuda/Launch.h>

#include <cstdint>

namespace kritters {

struct LaunchShape
{
    dim3 grid;
    dim3 block;
};

inline LaunchShape launchShape(int depth, int height, int width)
{
    const unsigned bz = depth % 4 == 0 ? 4u : 1u;
    const auto blocks = [](int extent, unsigned blockExtent) {
        return extent <= 0 ? 0u : (static_cast<unsigned>(extent) + blockExtent - 1) / blockExtent;
    };
    return {dim3(blocks(width, 8), blocks(height, 8), blocks(depth, bz)), dim3(8, 8, bz)};
}

/// The element of the running thread, or -1 when it lies outside the extents.
ZV_GPU_INLINE std::int64_t elementIndex(const zv::gpu::KernelIndex& k, int depth, int height, int width)
{
    const unsigned x = k.globalX();
    const unsigned y = k.globalY();
    const unsigned z = k.globalZ();
    if (x >= unsigned(width) || y >= unsigned(height) || z >= unsigned(depth))
        return -1;
    return (std::int64_t(z) * height + y) * width + x;
}

} // namespace kritters
