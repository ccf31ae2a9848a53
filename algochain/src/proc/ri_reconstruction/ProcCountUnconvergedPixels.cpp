#include "algochain/proc/ri_reconstruction/ProcCountUnconvergedPixels.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/math_basics/FastMath.h"

#include <foundation/CpuClones.h>

#include <thrust/execution_policy.h>
#include <thrust/functional.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform_reduce.h>

#include <algorithm>
#include <cstddef>

namespace {

/// Voxels counted together by one item: the modulus of their differences is worked out side by
/// side, bit for bit as IsDistanceGreaterThan's, against the threshold's modulus taken once.
constexpr std::size_t BLOCK = 4096;

/// How many of count samples moved by more than limit. Built for AVX2 as well, taken when the
/// processor has it; both give the same count.
ZV_CLONES_AVX2 int movedInRun(const float2* a, const float2* b, int count, float limit)
{
    int moved = 0;
#pragma omp simd reduction(+ : moved)
    for (int i = 0; i < count; ++i) {
        const float m = zv::algochain::fastmath::modulus(a[i].x - b[i].x, a[i].y - b[i].y);
        moved += m > limit ? 1 : 0;
    }
    return moved;
}

struct CountMovedInBlock
{
    const float2* a;
    const float2* b;
    std::size_t n;
    float limit;

    ZV_GPU_FN int operator()(std::size_t block) const
    {
        const std::size_t begin = block * BLOCK;
        const int count = static_cast<int>(std::min(BLOCK, n - begin));
        return movedInRun(a + begin, b + begin, count, limit);
    }
};

} // namespace

template <class T>
ProcCountUnconvergedPixels<T>::ProcCountUnconvergedPixels(T threshold) : m_threshold(threshold)
{
}

template <class T>
void ProcCountUnconvergedPixels<T>::applyImpl(int* count, const T* a, const T* const& b, const int& n) const
{
    if (n <= 0) {
        *count = 0;
        return;
    }
    const auto voxels = static_cast<std::size_t>(n);
    const CountMovedInBlock rule{a, b, voxels, cuCabsf(m_threshold)};
    const std::size_t blocks = (voxels + BLOCK - 1) / BLOCK;
    *count = zv::checkThrust(__FILE__, __LINE__, [&] {
        return thrust::transform_reduce(thrust::device, thrust::counting_iterator<std::size_t>(0),
                                        thrust::counting_iterator<std::size_t>(blocks), rule, 0, thrust::plus<int>());
    });
}

template class ProcCountUnconvergedPixels<float2>;
