#pragma once

// What the CPU range steps share: the range of host data and the conversion of a mapped value
// to the element type.

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace zv::algochain::detail {

// Below this many values the threads cost more than they save.
inline constexpr std::size_t PARALLEL_FROM = 1 << 16;

/// Smallest and largest of n values, NaN ignored; {0, 0} when no value is a number.
template <class T>
std::array<double, 2> dataRange(const T* in, std::size_t n)
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    const long long count = static_cast<long long>(n);
#pragma omp parallel if (n >= PARALLEL_FROM)
    {
        double localLo = std::numeric_limits<double>::infinity();
        double localHi = -std::numeric_limits<double>::infinity();
#pragma omp for schedule(static) nowait
        for (long long i = 0; i < count; ++i) {
            const double v = static_cast<double>(in[i]);
            if (v < localLo)
                localLo = v;
            if (v > localHi)
                localHi = v;
        }
#pragma omp critical(zv_algochain_data_range)
        {
            lo = std::min(lo, localLo);
            hi = std::max(hi, localHi);
        }
    }
    if (lo > hi)
        return {0.0, 0.0};
    return {lo, hi};
}

/// A mapped value as T: truncation toward zero for bytes, where NaN gives 0 (the value lies in
/// the byte target range otherwise); rounding to the nearest for floating types.
template <class T>
inline T toElement(double v)
{
    if constexpr (std::numeric_limits<T>::is_integer) {
        if (!(v > 0.0))
            return T(0);
        if (v >= static_cast<double>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        return static_cast<T>(v);
    } else {
        return static_cast<T>(v);
    }
}

/// out[i] = in[i] mapped linearly from [lo, hi] onto [outMin, outMax] by the factor f, clamped
/// to [outMin, outMax]; NaN passes (the comparisons fail).
template <class T>
void mapLinear(T* out, const T* in, std::size_t n, double from, double f, double to, double clampLo, double clampHi)
{
    const long long count = static_cast<long long>(n);
#pragma omp parallel for schedule(static) if (n >= PARALLEL_FROM)
    for (long long i = 0; i < count; ++i) {
        const double y = (static_cast<double>(in[i]) - from) * f + to;
        const double t = clampLo > y ? clampLo : y;
        out[i] = toElement<T>(clampHi < t ? clampHi : t);
    }
}

} // namespace zv::algochain::detail
