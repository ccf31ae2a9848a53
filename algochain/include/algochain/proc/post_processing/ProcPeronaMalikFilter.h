#pragma once

// Edge-preserving smoothing: iterations explicit steps of Perona-Malik diffusion on a 2-D image
// or 3-D volume of floats. Each step moves every inner element (not on a face) towards its 2N
// axis neighbours by lambda * sum g(guide difference) * (image difference), the differences
// divided by the axis spacing over the smallest spacing, with the conductance g(x) = 1 / (x^2 /
// k2 + 1). All inner elements of a step read the same previous step; the guide stays fixed; the
// faces keep the input's values. N = 2 or 3; D = 1 runs on the current device over device
// memory (the multiply-adds fused, as there), D = 0 on the host over host memory.
//
// apply(out, in, guide, extents, spacing, iterations, lambda, k2): out, in and guide hold the
// product of the extents floats (axis 0 first, the last fastest) and may be one and the same
// array; out is written once, at the end. Extents below 3 leave no inner element (out = in);
// spacings must be positive and k2 non-zero. Two work copies of the image are allocated per
// call. A device failure is logged ("ProcPeronaMalikFilter_apply: ...") and arrives as
// ProcessingFatalError; out is then unspecified.

#include <algochain/proc/Proc.h>

#include <cuda/DeviceMath.h>
#include <cuda/GpuDefs.h>

#include <array>
#include <cstddef>

namespace zv::proc::cuda {

/// One diffusion update of an inner element: u and b point at the element in the image and the
/// guide, strides[d] is the distance to the neighbours along axis d.
template <int N>
struct PeronaMalikFilterFunc
{
    std::array<float, N> spacing; ///< normalised: the smallest is 1
    float k2;
    float lambda;

    ZV_GPU_INLINE float conductance(float x) const { return 1.0f / (x * x / k2 + 1.0f); }

    /// Fused: each multiply-add rounds once, as the device contracts them.
    template <bool Fused>
    ZV_GPU_INLINE float update(const float* u, const float* b, const std::array<std::ptrdiff_t, N>& strides) const
    {
        const float u0 = *u;
        const float b0 = *b;
        float sum = 0.0f;
        // Unrolled, so that a host loop over neighbouring elements can run them in vector lanes.
#if defined(__GNUC__) && !defined(__CUDACC__)
#pragma GCC unroll 3
#endif
        for (int d = 0; d < N; ++d) {
            const std::ptrdiff_t s = strides[d];
            const float up = (u[s] - u0) / spacing[d];
            const float um = (u[-s] - u0) / spacing[d];
            const float gp = conductance((b[s] - b0) / spacing[d]);
            const float gm = conductance((b[-s] - b0) / spacing[d]);
            if constexpr (Fused) {
                sum = zv::gpu::fmaf_rn(gp, up, sum);
                sum = zv::gpu::fmaf_rn(gm, um, sum);
            } else {
                sum = sum + gp * up;
                sum = sum + gm * um;
            }
        }
        if constexpr (Fused)
            return zv::gpu::fmaf_rn(lambda, sum, u0);
        else
            return u0 + lambda * sum;
    }
};

} // namespace zv::proc::cuda

template <int N, int D>
class ProcPeronaMalikFilter
    : public Proc<float, float, const float*, std::array<int, N>, std::array<float, N>, int, float, float>
{
    static_assert(N == 2 || N == 3);
    static_assert(D == 0 || D == 1);

    void applyImpl(float* out, const float* in, const float* const& guide, const std::array<int, N>& extents,
                   const std::array<float, N>& spacing, const int& iterations, const float& lambda,
                   const float& k2) const override;
};

extern template class ProcPeronaMalikFilter<2, 0>;
extern template class ProcPeronaMalikFilter<2, 1>;
extern template class ProcPeronaMalikFilter<3, 0>;
extern template class ProcPeronaMalikFilter<3, 1>;
