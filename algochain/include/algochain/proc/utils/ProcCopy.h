#pragma once

// One blocking copy of count elements between host and device memory or within device memory,
// in the direction the caller names. A direction outside the three is refused before anything
// is copied; a failed copy arrives as ProcessingFatalError.

#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <cstddef>

enum CopyDirection : int
{
    HostToDevice = 0,
    DeviceToHost = 1,
    DeviceToDevice = 2,
};

template <class T>
class ProcCopy : public Proc<T, T, std::size_t, CopyDirection>
{
    void applyImpl(T* out, const T* in, const std::size_t& count, const CopyDirection& dir) const override;
};

extern template class ProcCopy<unsigned char>;
extern template class ProcCopy<float>;
extern template class ProcCopy<float2>;
