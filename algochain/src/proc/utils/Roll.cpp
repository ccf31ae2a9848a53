#include "algochain/proc/utils/Roll.h"

#include "algochain/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>

#include <climits>

namespace zv::proc {

namespace {

/// out[roll(k)] = in[k]. The destination is computed where it is written, so no index array
/// is stored between the two.
template <class T, int N>
struct RollScatter
{
    T* out;
    const T* in;
    cuda::Roll<N> roll;

    ZV_GPU_FN void operator()(std::size_t k) const { out[roll(k)] = in[k]; }
};

} // namespace

template <class T, int N>
void Roll<T, N>::applyImpl(T* out, const T* in, const std::array<std::size_t, N>& dims,
                           const std::array<int, N>& shifts, const zv::memory_tag& tag) const
{
    if (out == in)
        algochain::logAndThrow<zv::LogicError>(ZV_HERE, "Cannot roll in-place");
    std::size_t n = 1;
    cuda::Roll<N> roll{{}, shifts};
    for (int d = 0; d < N; ++d) {
        n *= dims[d];
        roll.dims[d] = static_cast<int>(dims[d]);
    }
    if (n == 0)
        return;
    // The index map works in 32-bit coordinates; a larger extent would wrap into wrong
    // destinations outside the array.
    for (std::size_t extent : dims)
        if (extent > static_cast<std::size_t>(INT_MAX))
            algochain::logAndThrow<zv::LogicError>(ZV_HERE, "Roll extents must be below 2^31");
    const RollScatter<T, N> scatter{out, in, roll};
    if (tag != zv::memory_tag::host) {
        thrust::for_each(thrust::device, thrust::counting_iterator<std::size_t>(0),
                         thrust::counting_iterator<std::size_t>(n), scatter);
        return;
    }
    for (std::size_t k = 0; k < n; ++k)
        scatter(k);
}

template class Roll<unsigned char, 2>;
template class Roll<int, 1>;
template class Roll<int, 2>;
template class Roll<float, 2>;
template class Roll<float2, 2>;

} // namespace zv::proc
