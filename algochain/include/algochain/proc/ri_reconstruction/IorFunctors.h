#pragma once

// Element rules of the refractive-index steps: the complex index n = mediumIndex * sqrt(1 + V)
// of a scattering-potential sample V on the principal branch, real part and minus the
// imaginary part, through the overflow-safe modulus of 1 + V.

#include <cuda/Complex.h>
#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <cmath>

struct iorCalc
{
    float mediumIndex;

    ZV_GPU_FN float operator()(const float2& v) const
    {
        const float2 w = make_float2(v.x + 1.0f, v.y + 0.0f);
        return mediumIndex * std::sqrt((cuCabsf(w) + w.x) * 0.5f);
    }
};

struct imagIorCalc
{
    float mediumIndex;

    ZV_GPU_FN float operator()(const float2& v) const
    {
        const float2 w = make_float2(v.x + 1.0f, v.y + 0.0f);
        float q = std::sqrt((cuCabsf(w) - w.x) * 0.5f);
        if (w.y < 0.0f || std::isnan(w.y))
            q = -q;
        return -(mediumIndex * q);
    }
};
