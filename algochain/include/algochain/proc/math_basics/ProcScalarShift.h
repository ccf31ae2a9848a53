#pragma once

// Adds one constant to n real or complex samples on the side the tag names; out may be in.

#include <algochain/proc/MemoryTag.h>
#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <cstddef>

template <class T>
class ProcScalarShift : public Proc<T, T, T, std::size_t, zv::memory_tag>
{
    void applyImpl(T* out, const T* in, const T& shift, const std::size_t& n, const zv::memory_tag& tag) const override;
};

extern template class ProcScalarShift<float>;
extern template class ProcScalarShift<float2>;
