#pragma once

// Element rules of the complex field steps: polar form, component extraction and shift.

#include <cuda/Complex.h>
#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <thrust/tuple.h>

#include <cmath>

/// Phase as atan2f gives it: in [-pi, pi], signed like the imaginary part, so (-1, +0) gives pi
/// and (-1, -0) gives -pi.
struct ProcComplexToPolarOnlyFormFunctor
{
    ZV_GPU_FN float operator()(const float2& z) const { return std::atan2(z.y, z.x); }
};

/// (amplitude, phase); the amplitude is the scaled modulus, which never forms x^2 + y^2.
struct ProcComplexToPolarFormFunctor
{
    ZV_GPU_FN thrust::tuple<float, float> operator()(const float2& z) const
    {
        return thrust::make_tuple(cuCabsf(z), ProcComplexToPolarOnlyFormFunctor{}(z));
    }
};

/// The real part when real is set, else the imaginary part.
struct ExtractComponentFunctor
{
    bool real;

    ZV_GPU_FN float operator()(const float2& z) const { return real ? z.x : z.y; }
};

/// shift + x, component-wise for complex samples.
template <class T>
struct ShiftFunctor
{
    T shift;

    ZV_GPU_FN T operator()(const T& x) const;
};

template <>
ZV_GPU_INLINE float ShiftFunctor<float>::operator()(const float& x) const
{
    return shift + x;
}

template <>
ZV_GPU_INLINE float2 ShiftFunctor<float2>::operator()(const float2& x) const
{
    return cuCaddf(shift, x);
}
