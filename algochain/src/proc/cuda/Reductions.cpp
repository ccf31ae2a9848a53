/*
 * Reduces an array in host or device memory to its sum or to the position of its largest element.
 * The device may add in another order than the host loop, so float sums can differ in the last
 * digits.
 */
#include "algochain/proc/cuda/Reductions.h"

#include <thrust/execution_policy.h>
#include <thrust/extrema.h>
#include <thrust/functional.h>
#include <thrust/reduce.h>

namespace zv::proc::cuda {

template <class T>
void Sum(T& result, const T* data, std::size_t n, zv::memory::Tag tag)
{
    if (tag == zv::memory::host) {
        T sum = T(0);
        for (std::size_t i = 0; i < n; ++i)
            sum += data[i];
        result = sum;
        return;
    }
    result = n == 0 ? T(0) : thrust::reduce(thrust::device, data, data + n, T(0), thrust::plus<T>());
}

// Yields an index, not a value: {3, 7, 7} gives 1, the first maximum. Empty input also gives 0, so
// callers must check n themselves.
template <class T>
void Max(std::size_t& result, const T* data, std::size_t n, zv::memory::Tag tag)
{
    if (n == 0) {
        result = 0;
        return;
    }
    const T* found = tag == zv::memory::host ? thrust::max_element(thrust::seq, data, data + n)
                                             : thrust::max_element(thrust::device, data, data + n);
    result = static_cast<std::size_t>(found - data);
}

template void Sum<float>(float&, const float*, std::size_t, zv::memory::Tag);
template void Max<float>(std::size_t&, const float*, std::size_t, zv::memory::Tag);

} // namespace zv::proc::cuda
