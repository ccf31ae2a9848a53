#pragma once

// Single-precision functions for the per-pixel passes, written without calls or branches so
// that loops over rows of samples run side by side: the phase, the logarithm and the exponential
// within a few units in the last place of the standard library's, with its results at the edges
// (signed zeros, infinities, NaN, subnormal arguments, the branch cut of the phase), cuCabsf's
// modulus bit for bit, and sin(pi x) and cos(pi x) within a unit or two of the exact values. The
// polynomials of the phase, the logarithm and the exponential are the classic minimax fits of
// each function on its reduced range; those of sin(pi x) and cos(pi x) are Taylor series on a
// range small enough for them.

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

namespace detail {

/// x = i + f with i an integer and |f| < 1, both exact; arguments from 2^24 up (and NaN) give
/// i = f = 0, as their multiples of pi are whole turns (the callers mend NaN and infinity). Bit
/// operations rather than selections, whose conditions the compiler would otherwise follow into
/// the callers' and turn into branches.
struct HalfTurns
{
    std::int32_t whole;
    float fraction;
};

ZV_GPU_INLINE HalfTurns splitHalfTurns(float x)
{
    const std::uint32_t inRange = 0u - static_cast<std::uint32_t>(absolute(x) < 16777216.0f);
    const float bounded = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & inRange);
    const std::int32_t whole = static_cast<std::int32_t>(bounded);
    return {whole, bounded - static_cast<float>(whole)};
}

/// v with the bits of signBits (the sign bit alone, or none) flipped.
ZV_GPU_INLINE float flipSign(float v, std::uint32_t signBits)
{
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) ^ signBits);
}

/// All bits set when condition holds, none otherwise.
ZV_GPU_INLINE std::uint32_t maskOf(bool condition)
{
    return 0u - static_cast<std::uint32_t>(condition);
}

/// sin(pi b) and cos(pi b) for |b| <= 1/4: their Taylor series in b to degree 9 and 10, whose
/// remainders lie far below half a unit in the last place there.
ZV_GPU_INLINE float sinPiKernel(float b)
{
    constexpr double pi = 3.14159265358979323846;
    // pi in two parts, the second the rounding error of the first.
    constexpr float c1 = static_cast<float>(pi);
    constexpr float c1Low = static_cast<float>(pi - static_cast<double>(c1));
    constexpr float c3 = static_cast<float>(-pi * pi * pi / 6.0);
    constexpr float c5 = static_cast<float>(pi * pi * pi * pi * pi / 120.0);
    constexpr float c7 = static_cast<float>(-pi * pi * pi * pi * pi * pi * pi / 5040.0);
    constexpr float c9 = static_cast<float>(pi * pi * pi * pi * pi * pi * pi * pi * pi / 362880.0);
    const float z = b * b;
    return b * c1 + (b * c1Low + b * z * (c3 + z * (c5 + z * (c7 + z * c9))));
}

ZV_GPU_INLINE float cosPiKernel(float b)
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double pi2 = pi * pi;
    constexpr float c2 = static_cast<float>(-pi2 / 2.0);
    constexpr float c4 = static_cast<float>(pi2 * pi2 / 24.0);
    constexpr float c6 = static_cast<float>(-pi2 * pi2 * pi2 / 720.0);
    constexpr float c8 = static_cast<float>(pi2 * pi2 * pi2 * pi2 / 40320.0);
    constexpr float c10 = static_cast<float>(-pi2 * pi2 * pi2 * pi2 * pi2 / 3628800.0);
    const float z = b * b;
    return 1.0f + z * (c2 + z * (c4 + z * (c6 + z * (c8 + z * c10))));
}

} // namespace detail

/// sin(pi x) to within a unit or two in the last place over the whole range, the reduction
/// being exact: signed like x at the integers (+-0 stays +-0, a subnormal gives pi times it),
/// NaN for infinities and NaN.
ZV_GPU_INLINE float sinPi(float x)
{
    using detail::select;
    const detail::HalfTurns h = detail::splitHalfTurns(x);
    // sin(pi (i + f)) = (-1)^i sin(pi f), and sin(pi a) = sin(pi (1 - a)) = cos(pi (1/2 - a)),
    // each difference exact where it is taken; the magnitude is +0 at the integers.
    const float a = detail::absolute(h.fraction);
    const float b = select(a > 0.5f, 1.0f - a, a);
    const float magnitude = select(b > 0.25f, detail::cosPiKernel(0.5f - b), detail::sinPiKernel(b));
    // The sign of x, flipped for odd i unless f is 0 (the sign at the integers is that of x alone).
    constexpr std::uint32_t signBit = 0x80000000u;
    const std::uint32_t sign = std::bit_cast<std::uint32_t>(x) & signBit;
    const std::uint32_t odd = (static_cast<std::uint32_t>(h.whole) << 31) & detail::maskOf(h.fraction != 0.0f);
    // x - x is 0 for finite x and NaN otherwise; subtracting it keeps a zero's sign.
    return detail::flipSign(magnitude, sign ^ odd) - (x - x);
}

/// cos(pi x) to within a unit or two in the last place over the whole range, the reduction
/// being exact: +0 at the half-integers, 1 from 2^24 up, NaN for infinities and NaN.
ZV_GPU_INLINE float cosPi(float x)
{
    using detail::select;
    const detail::HalfTurns h = detail::splitHalfTurns(x);
    // cos(pi (i + f)) = (-1)^i cos(pi f), cos(pi a) = -cos(pi (1 - a)) and cos(pi b) =
    // sin(pi (1/2 - b)), each difference exact where it is taken; the magnitude is +0 at the
    // half-integers, and stays +0 there.
    const float a = detail::absolute(h.fraction);
    const bool far = a > 0.5f;
    const float b = select(far, 1.0f - a, a);
    const float magnitude = select(b > 0.25f, detail::sinPiKernel(0.5f - b), detail::cosPiKernel(b));
    const std::uint32_t flip =
        ((detail::maskOf(far) << 31) ^ (static_cast<std::uint32_t>(h.whole) << 31)) & detail::maskOf(magnitude != 0.0f);
    return detail::flipSign(magnitude, flip) - (x - x);
}

/// Whether x * (1 / v) is x / v for every x: v a power of two whose reciprocal is a normal float.
inline bool hasExactReciprocal(float v)
{
    int exponent = 0;
    return v > 0.0f && std::isfinite(v) && std::frexp(v, &exponent) == 0.5f && std::isnormal(1.0f / v);
}

} // namespace zv::algochain::fastmath
