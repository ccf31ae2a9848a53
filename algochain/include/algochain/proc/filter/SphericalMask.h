#pragma once

// Keeps the complex samples of a 1-D or 2-D array that lie strictly inside a circle (an interval
// in 1-D) and zeroes the others. Offsets from the centre are wrapped into one period per axis,
// so a circle near an edge continues on the opposite edge, as a disc does in an unshifted
// spectrum.
//
// apply(out, in, dims, spacing, centre, radius, tag): out and in hold the product of dims
// samples on the side the tag names (host for host, device for any other value) and may be the
// same array. spacing turns a sample offset along each axis into the unit of radius. A zeroed
// sample is m * in with m = 0, so negative inputs give negative zeros and infinite ones NaN.

#include <algochain/proc/MemoryTag.h>
#include <algochain/proc/Proc.h>

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <array>
#include <cstddef>

namespace zv::proc {

namespace cuda {

/// The mask rule of one sample, applied to (linear index, input sample).
template <class T, int N>
struct SphericalMask;

template <int N>
struct SphericalMask<float2, N>
{
    static_assert(N == 1 || N == 2);

    std::array<float, N> centre;
    float radiusSquared;
    std::array<std::size_t, N> dims;
    std::array<float, N> halfExtents;
    std::array<float, N> spacing;

    ZV_GPU_FN float2 operator()(std::size_t i, const float2& z) const
    {
        std::array<float, N> x;
        if constexpr (N == 1) {
            x[0] = static_cast<float>(i);
        } else {
            x[0] = static_cast<float>(i / dims[1]);
            x[1] = static_cast<float>(i % dims[1]);
        }
        float rho2 = 0;
        for (int k = 0; k < N; ++k) {
            const float h = halfExtents[k];
            const float d = x[k] - centre[k];
            if (d > h)
                x[k] -= 2 * h;
            else if (d < -h)
                x[k] += 2 * h;
            const float v = (x[k] - centre[k]) * spacing[k];
            rho2 += v * v;
        }
        const float m = rho2 < radiusSquared ? 1.0f : 0.0f;
        return make_float2(m * z.x, m * z.y);
    }
};

} // namespace cuda

template <class T, class C, int N>
class SphericalMask
    : public Proc<T, T, std::array<std::size_t, N>, std::array<float, N>, std::array<C, N>, float, zv::memory_tag>
{
    void applyImpl(T* out, const T* in, const std::array<std::size_t, N>& dims, const std::array<float, N>& spacing,
                   const std::array<C, N>& centre, const float& radius, const zv::memory_tag& tag) const override;
};

extern template class SphericalMask<float2, int, 1>;
extern template class SphericalMask<float2, int, 2>;
extern template class SphericalMask<float2, float, 2>;

} // namespace zv::proc
