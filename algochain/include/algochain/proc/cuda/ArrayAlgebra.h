#pragma once

// Element-wise algebra of real (float) and complex (float2) arrays on either side of the bus:
// out[i] = a[i] - b[i], a[i] * b[i], a[i] / b[i] or factor * in[i] for every i < n. The tag says
// where all pointers of a call lie; host memory runs a plain loop on the calling thread, device
// memory one Thrust transform that has finished when the call returns. out may be any of the
// inputs. Nothing is checked or allocated; a device failure leaves as Thrust's system_error.

#include <cuda/Complex.h>
#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>
#include <memory/Tag.h>

#include <cstddef>

namespace zv::proc::cuda {

struct SubtractFunctor
{
    ZV_GPU_FN float operator()(float a, float b) const { return a - b; }
    ZV_GPU_FN float2 operator()(const float2& a, const float2& b) const { return cuCsubf(a, b); }
};

struct MultiplyFunctor
{
    ZV_GPU_FN float operator()(float a, float b) const { return a * b; }
    ZV_GPU_FN float2 operator()(const float2& a, const float2& b) const { return cuCmulf(a, b); }
};

/// Complex quotients are pre-scaled (cuCdivf): (0, 0) as divisor gives NaN in both parts.
struct DivideFunctor
{
    ZV_GPU_FN float operator()(float a, float b) const { return a / b; }
    ZV_GPU_FN float2 operator()(const float2& a, const float2& b) const { return cuCdivf(a, b); }
};

/// factor * x, for complex samples the complex product.
template <class T>
struct MultiplyFunction
{
    T factor;

    ZV_GPU_FN T operator()(const T& x) const { return MultiplyFunctor{}(factor, x); }
};

template <class T>
void Subtract(T* out, const T* a, const T* b, std::size_t n, zv::memory::Tag tag);
template <class T>
void Multiply(T* out, const T* a, const T* b, std::size_t n, zv::memory::Tag tag);
template <class T>
void Divide(T* out, const T* a, const T* b, std::size_t n, zv::memory::Tag tag);
/// factor lies in host memory on both sides.
template <class T>
void ScalarMultiply(T* out, const T* in, const T& factor, std::size_t n, zv::memory::Tag tag);

} // namespace zv::proc::cuda
