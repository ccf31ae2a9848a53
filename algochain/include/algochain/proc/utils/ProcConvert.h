#pragma once

// Converts n samples from one type to another on either side of the bus: 8-bit camera data to
// float or to complex samples, float to 8 bits (truncated, low byte kept: inputs are expected in
// [0, 256), outside it host and device differ), float to float and float to complex. out and in
// hold n elements where the tag says (host for host, device for any other value).

#include <algochain/proc/MemoryTag.h>
#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <cstddef>

template <class From, class To>
class ProcConvert : public Proc<To, From, std::size_t, zv::memory_tag>
{
    void applyImpl(To* out, const From* in, const std::size_t& n, const zv::memory_tag& tag) const override;
};

extern template class ProcConvert<unsigned char, float>;
extern template class ProcConvert<unsigned char, float2>;
extern template class ProcConvert<float, unsigned char>;
extern template class ProcConvert<float, float>;
extern template class ProcConvert<float, float2>;
