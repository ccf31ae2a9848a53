/*
 * Counts the neighbouring element pairs of a 2D array whose values differ by more than a
 * threshold. Each element yields its own count of 0 to 2, and a Thrust reduction on the device
 * sums them in 64 bits.
 */
#include "algochain/procchain/DiscontinuityLength.h"

#include <cuda/GpuDefs.h>

#include <thrust/execution_policy.h>
#include <thrust/functional.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform_reduce.h>

#include <cmath>

namespace {

/// The discontinuous edges to the right of and below element t.
struct CountDiscontinuousEdges
{
    const float* v;
    std::uint64_t rows;
    std::uint64_t cols;
    float threshold;

    ZV_GPU_FN std::uint64_t operator()(std::uint64_t t) const
    {
        const std::uint64_t r = t / cols;
        const std::uint64_t c = t % cols;
        std::uint64_t edges = 0;
        // Looking only below and to the right counts each shared edge once. For rows {0, 5} and
        // {0, 5} with threshold 1, elements 0 and 2 give one edge each, so the total is 2. A NaN
        // difference compares false and adds nothing.
        if (r + 1 < rows && std::fabs(v[t] - v[t + cols]) > threshold)
            ++edges;
        if (c + 1 < cols && std::fabs(v[t] - v[t + 1]) > threshold)
            ++edges;
        return edges;
    }
};

} // namespace

namespace zv::algochain {

std::uint64_t discontinuityLength(const zv::memory::ConstArray<float, 2, 1>& values, float threshold)
{
    const std::uint64_t n = values.count();
    if (n == 0)
        return 0;
    const CountDiscontinuousEdges rule{values.data(), values.dims()[0], values.dims()[1], threshold};
    return thrust::transform_reduce(thrust::device, thrust::counting_iterator<std::uint64_t>(0),
                                    thrust::counting_iterator<std::uint64_t>(n), rule, std::uint64_t(0),
                                    thrust::plus<std::uint64_t>());
}

} // namespace zv::algochain
