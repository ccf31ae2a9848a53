#pragma once

// Element-wise changes of sample type and absolute values. onDevice true: both arrays lie in
// device memory and one Thrust transform runs, finished on return; false: a plain loop on the
// calling thread over host memory. Nothing is checked or allocated.
//
// Float to 8 bits truncates toward zero and keeps the low byte. Inside [0, 256) both sides give
// the integer part; outside it they differ as the two processors do: the host truncates to a
// signed 32-bit integer (-1.5 gives 255; NaN and values beyond that range give 0), the device to
// an unsigned one with saturation (negative values and NaN give 0).

#include <cuda/Complex.h>
#include <cuda/DeviceMath.h>
#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zv::proc::cuda {

template <class To, class From>
struct ConvertFunctor;

template <>
struct ConvertFunctor<float, unsigned char>
{
    ZV_GPU_FN float operator()(unsigned char x) const { return static_cast<float>(x); }
};

template <>
struct ConvertFunctor<float2, unsigned char>
{
    ZV_GPU_FN float2 operator()(unsigned char x) const { return make_float2(static_cast<float>(x), 0.0f); }
};

template <>
struct ConvertFunctor<unsigned char, float>
{
    /// Which processor's truncation applies (see above).
    bool deviceRule = false;

    ZV_GPU_FN unsigned char operator()(float x) const
    {
        if (deviceRule)
            return static_cast<unsigned char>(zv::gpu::float2uint_rz(x) & 0xffu);
        // Out of the signed range the processor's truncation yields 0x80000000, whose low byte
        // is 0; doing so explicitly keeps the conversion defined.
        if (!(x > -2147483648.0f && x < 2147483648.0f))
            return 0;
        return static_cast<unsigned char>(static_cast<std::uint32_t>(static_cast<std::int32_t>(x)) & 0xffu);
    }
};

template <>
struct ConvertFunctor<float, float>
{
    ZV_GPU_FN float operator()(float x) const { return x; }
};

template <>
struct ConvertFunctor<float2, float>
{
    ZV_GPU_FN float2 operator()(float x) const { return make_float2(x, 0.0f); }
};

/// Rounds to the nearest float.
template <>
struct ConvertFunctor<float, double>
{
    ZV_GPU_FN float operator()(double x) const { return static_cast<float>(x); }
};

template <class To, class From>
struct AbsoluteFunctor;

template <>
struct AbsoluteFunctor<float, float>
{
    ZV_GPU_FN float operator()(float x) const { return std::fabs(x); }
};

/// Scaled modulus (cuCabsf): no overflow for large parts, infinities stay infinite.
template <>
struct AbsoluteFunctor<float, float2>
{
    ZV_GPU_FN float operator()(const float2& x) const { return cuCabsf(x); }
};

/// Built for float <- unsigned char, float2 <- unsigned char, unsigned char <- float,
/// float <- float and float2 <- float.
template <class To, class From>
void Convert(To* out, const From* in, std::size_t n, bool onDevice);

/// Built for float <- float and float <- float2.
template <class To, class From>
void Absolute(To* out, const From* in, std::size_t n, bool onDevice);

} // namespace zv::proc::cuda
