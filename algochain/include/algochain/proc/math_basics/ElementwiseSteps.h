#pragma once

// The element-wise algebra, absolute values and reductions as step objects, so that a chain can
// hold each of these building blocks like any other step. Each forwards to its function in
// zv::proc::cuda with its own arguments; for two operands in is the left one and second the
// right one. The sum and the index of the maximum are written to one host value.

#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>
#include <memory/Tag.h>

#include <cstddef>

namespace zv::proc {

template <class T>
class Subtract : public Proc<T, T, T*, std::size_t, zv::memory::Tag>
{
    void applyImpl(T* out, const T* in, T* const& second, const std::size_t& n,
                   const zv::memory::Tag& tag) const override;
};

template <class T>
class Multiply : public Proc<T, T, T*, std::size_t, zv::memory::Tag>
{
    void applyImpl(T* out, const T* in, T* const& second, const std::size_t& n,
                   const zv::memory::Tag& tag) const override;
};

template <class T>
class Divide : public Proc<T, T, T*, std::size_t, zv::memory::Tag>
{
    void applyImpl(T* out, const T* in, T* const& second, const std::size_t& n,
                   const zv::memory::Tag& tag) const override;
};

template <class T>
class ScalarMultiply : public Proc<T, T, T, std::size_t, zv::memory::Tag>
{
    void applyImpl(T* out, const T* in, const T& factor, const std::size_t& n,
                   const zv::memory::Tag& tag) const override;
};

template <class To, class From>
class Abs : public Proc<To, From, std::size_t, zv::memory::Tag>
{
    void applyImpl(To* out, const From* in, const std::size_t& n, const zv::memory::Tag& tag) const override;
};

template <class T>
class Sum : public Proc<T, T, std::size_t, zv::memory::Tag>
{
    void applyImpl(T* out, const T* in, const std::size_t& n, const zv::memory::Tag& tag) const override;
};

template <class T>
class IndexOfMax : public Proc<std::size_t, T, std::size_t, zv::memory::Tag>
{
    void applyImpl(std::size_t* out, const T* in, const std::size_t& n, const zv::memory::Tag& tag) const override;
};

extern template class Subtract<float>;
extern template class Subtract<float2>;
extern template class Multiply<float>;
extern template class Multiply<float2>;
extern template class Divide<float>;
extern template class Divide<float2>;
extern template class ScalarMultiply<float>;
extern template class Abs<float, float>;
extern template class Abs<float, float2>;
extern template class Sum<float>;
extern template class IndexOfMax<float>;

} // namespace zv::proc
