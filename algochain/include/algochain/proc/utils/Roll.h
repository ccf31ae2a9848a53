#pragma once

// Circular shift of a 1-D or 2-D array by whole elements per axis: the element at (r, c) moves
// to ((r + s0) mod rows, (c + s1) mod columns); shifts may be negative or exceed the extent.
// out and in are distinct buffers of the product of the extents, both on the side the tag names
// (host for host, device for any other value). Rolling in place is refused before anything is
// written, as are extents that the 32-bit index arithmetic cannot hold.

#include <algochain/proc/MemoryTag.h>
#include <algochain/proc/Proc.h>

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace zv::proc {

namespace cuda {

/// Destination index of source element k.
template <int N>
struct Roll
{
    static_assert(N == 1 || N == 2);

    std::array<int, N> dims;
    std::array<int, N> shifts;

    ZV_GPU_FN std::size_t operator()(std::size_t k) const
    {
        if constexpr (N == 1) {
            return static_cast<std::size_t>(wrap(static_cast<int>(k), shifts[0], dims[0]));
        } else {
            const std::size_t columns = static_cast<std::size_t>(dims[1]);
            const int r = wrap(static_cast<int>(k / columns), shifts[0], dims[0]);
            const int c = wrap(static_cast<int>(k % columns), shifts[1], dims[1]);
            return static_cast<std::size_t>(r) * columns + static_cast<std::size_t>(c);
        }
    }

    /// (coordinate + shift) mod extent, never negative; 64-bit so that no sum overflows.
    ZV_GPU_INLINE static int wrap(int coordinate, int shift, int extent)
    {
        const std::int64_t n = extent;
        return static_cast<int>(((std::int64_t(coordinate) + shift) % n + n) % n);
    }
};

} // namespace cuda

template <class T, int N>
class Roll : public Proc<T, T, std::array<std::size_t, N>, std::array<int, N>, zv::memory_tag>
{
    void applyImpl(T* out, const T* in, const std::array<std::size_t, N>& dims, const std::array<int, N>& shifts,
                   const zv::memory_tag& tag) const override;
};

extern template class Roll<unsigned char, 2>;
extern template class Roll<int, 1>;
extern template class Roll<int, 2>;
extern template class Roll<float, 2>;
extern template class Roll<float2, 2>;

} // namespace zv::proc
