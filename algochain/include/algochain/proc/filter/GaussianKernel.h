#pragma once

// A separable, axis-aligned Gaussian on an N-D grid (N = 1, 2, 3): one 1-D profile per axis,
// multiplied together over the grid, row-major with axis 0 slowest. Only the sum of the
// extents exponentials is evaluated; the grid is filled by one gather-and-multiply pass.
//
// apply(out, &dims, sigmas, normalise, tag): out holds the product of dims floats on the side
// the tag names (host for host, device for any other value) and is overwritten. Each profile
// peaks at its middle sample, index floor(n / 2), so that an odd-length kernel is symmetric and
// a convolution with it does not move the image. With normalise every profile sums to 1 and so
// does the whole kernel; without, the peak is 1. Sigmas are in samples and must be positive;
// extents at most 2^24 (sample positions are floats).

#include <algochain/proc/MemoryTag.h>
#include <algochain/proc/Proc.h>

#include <cuda/GpuDefs.h>

#include <array>
#include <cmath>
#include <cstddef>

namespace zv::proc {

/// amplitude * exp(-0.5 (x - mean)^2 / sigma^2), in this order of single-precision operations.
struct Gaussian1DFunctor
{
    float amplitude;
    float sigma;
    float mean;

    ZV_GPU_FN float operator()(float x) const
    {
        const float d = x - mean;
        float t = (d * -0.5f) * d;
        t = t / sigma;
        t = t / sigma;
        return amplitude * std::exp(t);
    }
};

/// The coordinate along axis of linear index i of a row-major grid of extents dims.
template <int N, int axis>
struct MeshCoordProj
{
    std::array<std::size_t, N> dims;

    ZV_GPU_FN std::size_t operator()(std::size_t i) const
    {
        if constexpr (N == 1) {
            return i;
        } else if constexpr (N == 2) {
            return axis == 0 ? i / dims[1] : i % dims[1];
        } else {
            const std::size_t plane = dims[1] * dims[2];
            if constexpr (axis == 0)
                return i / plane;
            else if constexpr (axis == 1)
                return (i % plane) / dims[2];
            else
                return (i % plane) % dims[2];
        }
    }
};

template <int N>
class GaussianKernel : public Proc<float, std::array<std::size_t, N>, std::array<float, N>, bool, zv::memory_tag>
{
    static_assert(N >= 1 && N <= 3);

    void applyImpl(float* out, const std::array<std::size_t, N>* dims, const std::array<float, N>& sigmas,
                   const bool& normalise, const zv::memory_tag& tag) const override;
};

extern template class GaussianKernel<1>;
extern template class GaussianKernel<2>;
extern template class GaussianKernel<3>;

} // namespace zv::proc
