#pragma once

// Single-precision functions for the per-pixel passes, written without calls or branches so
// that loops over rows of samples run side by side: the phase, the logarithm and the exponential
// within a few units in the last place of the standard library's, with its results at the edges
// (signed zeros, infinities, NaN, subnormal arguments, the branch cut of the phase) and
// cuCabsf's modulus bit for bit. Their polynomials are the classic minimax fits of each
// function on its reduced range.

#include <cuda/GpuDefs.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zv::algochain::fastmath {

namespace detail {

ZV_GPU_INLINE float select(bool condition, float a, float b)
{
    return condition ? a : b;
}

ZV_GPU_INLINE bool isNan(float x)
{
    return x != x;
}

ZV_GPU_INLINE float withSignOf(float magnitude, float sign)
{
    const std::uint32_t bits =
        (std::bit_cast<std::uint32_t>(magnitude) & 0x7fffffffu) | (std::bit_cast<std::uint32_t>(sign) & 0x80000000u);
    return std::bit_cast<float>(bits);
}

ZV_GPU_INLINE float absolute(float x)
{
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & 0x7fffffffu);
}

} // namespace detail

/// The phase of (x, y) in [-pi, pi], as std::atan2(y, x): signed like y, so (-1, +0) gives pi
/// and (-1, -0) gives -pi; (+-0, +-0) gives +-0 or +-pi; NaN in either gives NaN.
ZV_GPU_INLINE float atan2(float y, float x)
{
    using detail::select;
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float pi = 3.14159265358979f;
    constexpr float halfPi = 1.57079632679490f;
    constexpr float quarterPi = 0.785398163397448f;
    constexpr float tanEighthPi = 0.414213562373095f;
    const float ax = detail::absolute(x);
    const float ay = detail::absolute(y);
    const bool steep = ay > ax;
    const float small = steep ? ax : ay;
    const float large = steep ? ay : ax;
    // Above tan(pi / 8) the angle is pi / 4 plus the atan of (s - l) / (s + l); two infinities
    // make pi / 4 and no quotient.
    const bool upper = small > tanEighthPi * large || small == inf;
    // Halved near the top of the range so that the sum stays finite (exact there).
    const float half = select(large > 1e38f, 0.5f, 1.0f);
    const float quotient =
        select(upper, small * half - large * half, small) / select(upper, small * half + large * half, large);
    const float t = select(large == 0.0f || small == inf, 0.0f, quotient);
    const float z = t * t;
    const float p = ((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f;
    float r = select(upper, quarterPi, 0.0f) + (t + t * z * p);
    r = select(steep, halfPi - r, r);
    r = select(std::bit_cast<std::int32_t>(x) < 0, pi - r, r);
    r = detail::withSignOf(r, y);
    return select(detail::isNan(x) || detail::isNan(y), x + y, r);
}

/// The natural logarithm, as std::log: -inf for +-0, NaN below zero and for NaN, inf for inf.
ZV_GPU_INLINE float log(float x)
{
    using detail::select;
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float smallestNormal = std::numeric_limits<float>::min();
    // Subnormal arguments are scaled into the normal range first.
    const bool subnormal = x < smallestNormal;
    const float scaled = select(subnormal, x * 8388608.0f, x);
    const std::int32_t bits = std::bit_cast<std::int32_t>(scaled);
    std::int32_t e = ((bits >> 23) & 0xff) - 126 - (subnormal ? 23 : 0);
    // The mantissa in [0.5, 1), then in [sqrt(1/2), sqrt(2)) with the exponent adjusted.
    float m = std::bit_cast<float>((bits & 0x007fffff) | 0x3f000000);
    const bool low = m < 0.707106781186547524f;
    e -= low ? 1 : 0;
    m = select(low, m + m - 1.0f, m - 1.0f);
    const float z = m * m;
    float p = 7.0376836292e-2f;
    p = p * m - 1.1514610310e-1f;
    p = p * m + 1.1676998740e-1f;
    p = p * m - 1.2420140846e-1f;
    p = p * m + 1.4249322787e-1f;
    p = p * m - 1.6668057665e-1f;
    p = p * m + 2.0000714765e-1f;
    p = p * m - 2.4999993993e-1f;
    p = p * m + 3.3333331174e-1f;
    const float fe = static_cast<float>(e);
    float y = m * z * p;
    y += -2.12194440e-4f * fe;
    y += -0.5f * z;
    float r = m + y;
    r += 0.693359375f * fe;
    r = select(x == inf, inf, r);
    r = select(x == 0.0f, -inf, r);
    return select(x < 0.0f || detail::isNan(x), std::numeric_limits<float>::quiet_NaN(), r);
}

/// e to the x, as std::exp: 0 far below zero (through the subnormals), inf above the range and
/// for inf, NaN for NaN.
ZV_GPU_INLINE float exp(float x)
{
    constexpr float log2e = 1.44269504088896341f;
    // Past these the result is 0 or inf whatever the reduction gives.
    const float c = x < -104.0f ? -104.0f : (x > 89.0f ? 89.0f : x);
    // Rounds to the nearest integer: adding 1.5 * 2^23 leaves no fraction.
    constexpr float shifter = 12582912.0f;
    const float n = (c * log2e + shifter) - shifter;
    const float f = (c - n * 0.693359375f) - n * -2.12194440e-4f;
    const float z = f * f;
    float p = 1.9875691500e-4f;
    p = p * f + 1.3981999507e-3f;
    p = p * f + 8.3334519073e-3f;
    p = p * f + 4.1665795894e-2f;
    p = p * f + 1.6666665459e-1f;
    p = p * f + 5.0000001201e-1f;
    const float y = p * z + f + 1.0f;
    // 2^n in two factors, so that results among the subnormals and up to the largest float are
    // reached without an exponent out of range.
    const std::int32_t k = static_cast<std::int32_t>(n);
    const std::int32_t half = k / 2;
    const float a = std::bit_cast<float>((half + 127) << 23);
    const float b = std::bit_cast<float>((k - half + 127) << 23);
    return detail::select(detail::isNan(x), x, y * a * b);
}

/// |z| as cuCabsf gives it, bit for bit: the larger part times the root of 1 + (smaller /
/// larger)^2, never forming x^2 + y^2.
ZV_GPU_INLINE float modulus(float x, float y)
{
    constexpr float largest = std::numeric_limits<float>::max();
    const float a = detail::absolute(x);
    const float b = detail::absolute(y);
    const float v = a > b ? a : b;
    const float w = a > b ? b : a;
    const float t = w / v;
    const float scaled = v * __builtin_sqrtf(1.0f + t * t);
    return detail::select(v == 0.0f || v > largest || w > largest, v + w, scaled);
}

/// Whether x * (1 / v) is x / v for every x: v a power of two whose reciprocal is a normal float.
inline bool hasExactReciprocal(float v)
{
    int exponent = 0;
    return v > 0.0f && std::isfinite(v) && std::frexp(v, &exponent) == 0.5f && std::isnormal(1.0f / v);
}

} // namespace zv::algochain::fastmath
