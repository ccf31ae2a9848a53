#pragma once

// Swaps the quadrants of a rows x columns array so that element 0 (the zero frequency of an
// unshifted spectrum) moves to (rows / 2, columns / 2), and back: both directions are the same
// permutation. out may be in (in place); otherwise they must not overlap and in is unchanged.
// Odd extents are not supported: std::logic_error naming the direction, out untouched.

#include <algochain/proc/MemoryTag.h>
#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <array>
#include <cstddef>

namespace zv::proc {

enum FFTShiftDir : int
{
    Forward = 0,
    Backward = 1,
};

/// dims = {rows, columns}; host tag: host memory, any other value: device memory.
template <class T>
class FFTShift : public Proc<T, T, std::array<std::size_t, 2>, FFTShiftDir, zv::memory_tag>
{
    void applyImpl(T* out, const T* in, const std::array<std::size_t, 2>& dims, const FFTShiftDir& dir,
                   const zv::memory_tag& tag) const override;
};

extern template class FFTShift<unsigned char>;
extern template class FFTShift<int>;
extern template class FFTShift<float>;
extern template class FFTShift<float2>;

} // namespace zv::proc
