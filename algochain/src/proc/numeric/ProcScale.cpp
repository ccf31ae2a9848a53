#include "algochain/proc/numeric/ProcScale.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"

#include <cuda/Runtime.h>

#include <thrust/execution_policy.h>
#include <thrust/extrema.h>
#include <thrust/transform.h>

template <class T>
ProcScale<T>::ProcScale(int n, T outMin, T outMax, T inMin, T inMax)
    : n(n), outMin(outMin), outMax(outMax), inMin(inMin), inMax(inMax)
{
}

template <class T>
void ProcScale<T>::applyImpl(T* out, const T* in) const
{
    if (n <= 0)
        return;
    T a = inMin;
    T b = inMax;
    if (inMin == inMax) {
        const auto found =
            zv::checkThrust(__FILE__, __LINE__, [&] { return thrust::minmax_element(thrust::device, in, in + n); });
        zv::errCheckFunc(cudaMemcpy(&a, found.first, sizeof(T), cudaMemcpyDeviceToHost), __FILE__, __LINE__, true);
        zv::errCheckFunc(cudaMemcpy(&b, found.second, sizeof(T), cudaMemcpyDeviceToHost), __FILE__, __LINE__, true);
    }
    const zv::proc::cuda::Scale<T> scale{outMax, outMin, a, b};
    zv::checkThrust(__FILE__, __LINE__, [&] { thrust::transform(thrust::device, in, in + n, out, scale); });
}

template class ProcScale<float>;
