/*
 * Connects the step classes to the array routines in cuda::, one call per step, with no arithmetic
 * of its own. Each applyImpl passes on the step's parameters, the element count and the memory tag
 * in the order its routine takes.
 */
#include "algochain/proc/math_basics/ElementwiseSteps.h"

#include "algochain/proc/cuda/ArrayAlgebra.h"
#include "algochain/proc/cuda/Convert.h"
#include "algochain/proc/cuda/Reductions.h"

namespace zv::proc {

template <class T>
void Subtract<T>::applyImpl(T* out, const T* in, T* const& second, const std::size_t& n,
                            const zv::memory::Tag& tag) const
{
    // The qualified name picks the free routine; a bare Subtract would name this class.
    cuda::Subtract<T>(out, in, second, n, tag);
}

template <class T>
void Multiply<T>::applyImpl(T* out, const T* in, T* const& second, const std::size_t& n,
                            const zv::memory::Tag& tag) const
{
    cuda::Multiply<T>(out, in, second, n, tag);
}

template <class T>
void Divide<T>::applyImpl(T* out, const T* in, T* const& second, const std::size_t& n, const zv::memory::Tag& tag) const
{
    // The order of in and second matters here and in Subtract, unlike in Multiply.
    cuda::Divide<T>(out, in, second, n, tag);
}

template <class T>
void ScalarMultiply<T>::applyImpl(T* out, const T* in, const T& factor, const std::size_t& n,
                                  const zv::memory::Tag& tag) const
{
    cuda::ScalarMultiply<T>(out, in, factor, n, tag);
}

template <class To, class From>
void Abs<To, From>::applyImpl(To* out, const From* in, const std::size_t& n, const zv::memory::Tag& tag) const
{
    // This routine takes a bool in place of the tag: true for any tag other than host.
    cuda::Absolute<To, From>(out, in, n, tag != zv::memory::host);
}

template <class T>
void Sum<T>::applyImpl(T* out, const T* in, const std::size_t& n, const zv::memory::Tag& tag) const
{
    // The n inputs give one result, so out points to a single T, not to an array.
    cuda::Sum<T>(*out, in, n, tag);
}

template <class T>
void IndexOfMax<T>::applyImpl(std::size_t* out, const T* in, const std::size_t& n, const zv::memory::Tag& tag) const
{
    // The result is a std::size_t, whatever T is.
    cuda::Max<T>(*out, in, n, tag);
}

// The bodies live in this source file, so other files can link only against the types instantiated
// here.
template class Subtract<float>;
template class Subtract<float2>;
template class Multiply<float>;
template class Multiply<float2>;
template class Divide<float>;
template class Divide<float2>;
template class ScalarMultiply<float>;
template class Abs<float, float>;
template class Abs<float, float2>;
template class Sum<float>;
template class IndexOfMax<float>;

} // namespace zv::proc
