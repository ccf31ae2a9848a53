#pragma once
// The cosine and sine basis functions of a one-dimensional Fourier series over sample indices:
// element k of a series of the given period on a grid of the given spacing evaluates
// cos(ω·n) or sin(ω·n) at sample n, with ω = k·2π·meshSize/period. Everything is single
// precision, so that host and device evaluate alike; the functors run on either side.

#include <cuda/GpuDefs.h>

#include <cmath>
#include <cstddef>

namespace zv::proc {

/// 2π rounded to single precision (bit pattern 0x40C90FDB).
inline constexpr float TWO_PI_F = 6.2831855f;

template <typename T>
class FourierBaseElementCos1D
{
public:
    using argument_type = std::size_t;
    using result_type = float;

    FourierBaseElementCos1D(std::size_t k, T period, T meshSize)
        : m_omega(static_cast<float>(k) * TWO_PI_F * static_cast<float>(meshSize) / static_cast<float>(period))
    {
    }

    ZV_GPU_INLINE float operator()(std::size_t n) const { return cosf(m_omega * static_cast<float>(n)); }

private:
    float m_omega;
};

template <typename T>
class FourierBaseElementSin1D
{
public:
    using argument_type = std::size_t;
    using result_type = float;

    FourierBaseElementSin1D(std::size_t k, T period, T meshSize)
        : m_omega(static_cast<float>(k) * TWO_PI_F * static_cast<float>(meshSize) / static_cast<float>(period))
    {
    }

    ZV_GPU_INLINE float operator()(std::size_t n) const { return sinf(m_omega * static_cast<float>(n)); }

private:
    float m_omega;
};

} // namespace zv::proc
