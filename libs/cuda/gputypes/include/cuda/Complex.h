#pragma once

// Single- and double-precision complex samples of GPU code and the arithmetic that the
// algorithm library names. Division and modulus follow the device library's scaled
// formulas, which keep intermediate values in range where the textbook ones overflow.

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <cmath>

using cuFloatComplex = float2;
using cuComplex = cuFloatComplex;
using cuDoubleComplex = double2;

ZV_GPU_INLINE constexpr float cuCrealf(cuFloatComplex z)
{
    return z.x;
}

ZV_GPU_INLINE constexpr float cuCimagf(cuFloatComplex z)
{
    return z.y;
}

ZV_GPU_INLINE constexpr cuFloatComplex make_cuFloatComplex(float re, float im)
{
    return make_float2(re, im);
}

ZV_GPU_INLINE constexpr cuComplex make_cuComplex(float re, float im)
{
    return make_float2(re, im);
}

ZV_GPU_INLINE constexpr cuFloatComplex cuConjf(cuFloatComplex z)
{
    return make_float2(z.x, -z.y);
}

ZV_GPU_INLINE constexpr cuFloatComplex cuCaddf(cuFloatComplex a, cuFloatComplex b)
{
    return make_float2(a.x + b.x, a.y + b.y);
}

ZV_GPU_INLINE constexpr cuFloatComplex cuCsubf(cuFloatComplex a, cuFloatComplex b)
{
    return make_float2(a.x - b.x, a.y - b.y);
}

ZV_GPU_INLINE constexpr cuFloatComplex cuCmulf(cuFloatComplex a, cuFloatComplex b)
{
    return make_float2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
}

/// Quotient with pre-scaling by 1 / (|b.x| + |b.y|).
ZV_GPU_INLINE cuFloatComplex cuCdivf(cuFloatComplex a, cuFloatComplex b)
{
    const float s = 1.0f / (std::fabs(b.x) + std::fabs(b.y));
    const float ars = s * a.x;
    const float ais = s * a.y;
    const float brs = s * b.x;
    const float bis = s * b.y;
    const float d = 1.0f / (brs * brs + bis * bis);
    return make_float2((ars * brs + ais * bis) * d, (ais * brs - ars * bis) * d);
}

/// Modulus without overflow for large components; zero stays zero, infinities stay infinite.
ZV_GPU_INLINE float cuCabsf(cuFloatComplex z)
{
    const float a = std::fabs(z.x);
    const float b = std::fabs(z.y);
    const float v = a > b ? a : b;
    const float w = a > b ? b : a;
    constexpr float largest = 3.40282347e+38f;
    if (v == 0.0f || v > largest || w > largest)
        return v + w;
    const float t = w / v;
    return v * std::sqrt(1.0f + t * t);
}

ZV_GPU_INLINE constexpr double cuCreal(cuDoubleComplex z)
{
    return z.x;
}

ZV_GPU_INLINE constexpr double cuCimag(cuDoubleComplex z)
{
    return z.y;
}

ZV_GPU_INLINE constexpr cuDoubleComplex make_cuDoubleComplex(double re, double im)
{
    return make_double2(re, im);
}

ZV_GPU_INLINE constexpr cuDoubleComplex cuCadd(cuDoubleComplex a, cuDoubleComplex b)
{
    return make_double2(a.x + b.x, a.y + b.y);
}

ZV_GPU_INLINE constexpr cuDoubleComplex cuComplexFloatToDouble(cuFloatComplex z)
{
    return make_double2(z.x, z.y);
}

ZV_GPU_INLINE constexpr cuFloatComplex cuComplexDoubleToFloat(cuDoubleComplex z)
{
    return make_float2(static_cast<float>(z.x), static_cast<float>(z.y));
}
