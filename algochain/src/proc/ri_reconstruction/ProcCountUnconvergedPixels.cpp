#include "algochain/proc/ri_reconstruction/ProcCountUnconvergedPixels.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"

#include <thrust/execution_policy.h>
#include <thrust/functional.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform_reduce.h>

namespace {

template <class T>
struct CountIfMoved
{
    IsDistanceGreaterThan<T> predicate;
    const T* a;
    const T* b;

    ZV_GPU_FN int operator()(int i) const { return predicate(a[i], b[i]) ? 1 : 0; }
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
    const CountIfMoved<T> rule{IsDistanceGreaterThan<T>{m_threshold}, a, b};
    *count = zv::checkThrust(__FILE__, __LINE__, [&] {
        return thrust::transform_reduce(thrust::device, thrust::counting_iterator<int>(0),
                                        thrust::counting_iterator<int>(n), rule, 0, thrust::plus<int>());
    });
}

template class ProcCountUnconvergedPixels<float2>;
