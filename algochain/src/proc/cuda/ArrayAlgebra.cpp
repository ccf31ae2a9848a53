/*
 * Offers element-wise arithmetic on arrays in host or device memory. Each function turns the
 * memory tag into a flag and leaves the loop, or the Thrust call, to detail::transform; every tag
 * other than host counts as device, so all arrays of a call must live on the same side.
 */
#include "algochain/proc/cuda/ArrayAlgebra.h"

#include "proc/cuda/Elementwise.h"

namespace zv::proc::cuda {

template <class T>
void Subtract(T* out, const T* a, const T* b, std::size_t n, zv::memory::Tag tag)
{
    detail::transform(out, a, b, n, tag != zv::memory::host, SubtractFunctor{});
}

template <class T>
void Multiply(T* out, const T* a, const T* b, std::size_t n, zv::memory::Tag tag)
{
    detail::transform(out, a, b, n, tag != zv::memory::host, MultiplyFunctor{});
}

// Operand order matters: the functor receives the element of a first and that of b second.
template <class T>
void Divide(T* out, const T* a, const T* b, std::size_t n, zv::memory::Tag tag)
{
    detail::transform(out, a, b, n, tag != zv::memory::host, DivideFunctor{});
}

template <class T>
void ScalarMultiply(T* out, const T* in, const T& factor, std::size_t n, zv::memory::Tag tag)
{
    detail::transform(out, in, n, tag != zv::memory::host, MultiplyFunction<T>{factor});
}

// The template bodies are visible only in this source file, so callers elsewhere can link only
// against the element types instantiated here.
template void Subtract<float>(float*, const float*, const float*, std::size_t, zv::memory::Tag);
template void Subtract<float2>(float2*, const float2*, const float2*, std::size_t, zv::memory::Tag);
template void Multiply<float>(float*, const float*, const float*, std::size_t, zv::memory::Tag);
template void Multiply<float2>(float2*, const float2*, const float2*, std::size_t, zv::memory::Tag);
template void Divide<float>(float*, const float*, const float*, std::size_t, zv::memory::Tag);
template void Divide<float2>(float2*, const float2*, const float2*, std::size_t, zv::memory::Tag);
template void ScalarMultiply<float>(float*, const float*, const float&, std::size_t, zv::memory::Tag);
template void ScalarMultiply<float2>(float2*, const float2*, const float2&, std::size_t, zv::memory::Tag);

} // namespace zv::proc::cuda
