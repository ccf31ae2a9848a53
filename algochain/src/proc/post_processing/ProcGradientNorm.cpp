/*
 * Pairs each voxel of a 3D volume with the norm of its gradient. applyImpl checks the resolution,
 * then takes one derivative per axis, central inside the volume and one-sided at its faces. Each
 * output depends on neighbouring inputs, so out must not overlap in.
 */
#include "algochain/proc/post_processing/ProcGradientNorm.h"

#include "algochain/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <cstddef>

namespace {

/// The derivative along one axis at index i of extent e; p is the voxel, stride the distance
/// to its neighbour along the axis.
inline float derivative(const float* p, int i, int e, std::ptrdiff_t stride, float r, float r2)
{
    // Must come first: with a single voxel on the axis, the i == 0 case would read a neighbour
    // outside the volume.
    if (e == 1)
        return 0.0f;
    if (i == 0)
        return (p[stride] - *p) / r;
    if (i == e - 1)
        return (*p - p[-stride]) / r;
    // The neighbours lie two steps apart, hence the doubled spacing r2: values 1 and 5 at spacing
    // 2 give 4 / 4 = 1.
    return (p[stride] - p[-stride]) / r2;
}

} // namespace

void ProcGradientNorm::applyImpl(float2* out, const float* in, const std::array<int, 3>& extents,
                                 const std::vector<double>& resolution) const
{
    for (double r : resolution)
        if (r == 0.0)
            zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "Resolution equals to 0.");
    if (resolution.size() != 3)
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "Dimension and resolution vectors don't match.");
    const int e0 = extents[0];
    const int e1 = extents[1];
    const int e2 = extents[2];
    if (e0 <= 0 || e1 <= 0 || e2 <= 0)
        return;
    const float r0 = static_cast<float>(resolution[0]);
    const float r1 = static_cast<float>(resolution[1]);
    const float r2 = static_cast<float>(resolution[2]);
    const float d0 = r0 + r0;
    const float d1 = r1 + r1;
    const float d2 = r2 + r2;
    // The last axis is contiguous. Extents {2, 3, 4} give strides 12, 4 and 1, so voxel (1, 2, 3)
    // sits at 12 + 8 + 3 = 23.
    const std::ptrdiff_t stride1 = e2;
    const std::ptrdiff_t stride0 = static_cast<std::ptrdiff_t>(e1) * e2;
#pragma omp parallel for schedule(static)
    // Threads split the first axis and write disjoint slabs of out; in is only read, so no locking
    // is needed.
    for (int i0 = 0; i0 < e0; ++i0) {
        for (int i1 = 0; i1 < e1; ++i1) {
            const std::ptrdiff_t row = i0 * stride0 + i1 * stride1;
            for (int i2 = 0; i2 < e2; ++i2) {
                const float* p = in + row + i2;
                const float g0 = derivative(p, i0, e0, stride0, r0, d0);
                const float g1 = derivative(p, i1, e1, stride1, r1, d1);
                const float g2 = derivative(p, i2, e2, 1, r2, d2);
                const float s = (g1 * g1 + g2 * g2) + g0 * g0;
                out[row + i2] = float2{*p, std::sqrt(s)};
            }
        }
    }
}
