#pragma once

// Element rules of the refractive-index steps: the complex index n = mediumIndex * sqrt(1 + V)
// of a scattering-potential sample V on the principal branch, real part and minus the
// imaginary part, through the overflow-safe modulus of 1 + V. Selections instead of branches,
// so that loops over them run side by side.

#include <algochain/proc/math_basics/FastMath.h>

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

struct iorCalc
{
    float mediumIndex;

    ZV_GPU_FN float operator()(const float2& v) const { return of(v.x, v.y); }

    /// The rule on the sample's parts, for loops that keep them apart.
    ZV_GPU_FN float of(float vx, float vy) const
    {
        const float wx = vx + 1.0f;
        const float wy = vy + 0.0f;
        return mediumIndex * __builtin_sqrtf((zv::algochain::fastmath::modulus(wx, wy) + wx) * 0.5f);
    }
};

struct imagIorCalc
{
    float mediumIndex;

    ZV_GPU_FN float operator()(const float2& v) const { return of(v.x, v.y); }

    /// The rule on the sample's parts, for loops that keep them apart.
    ZV_GPU_FN float of(float vx, float vy) const
    {
        const float wx = vx + 1.0f;
        const float wy = vy + 0.0f;
        const float q = __builtin_sqrtf((zv::algochain::fastmath::modulus(wx, wy) - wx) * 0.5f);
        // The branch follows the sign of the imaginary part; a NaN one counts as negative.
        const bool below = wy < 0.0f || wy != wy;
        return -(mediumIndex * (below ? -q : q));
    }
};
