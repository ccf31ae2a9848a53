/*
 * Fills a device array with one value through Thrust, taking its arguments from the KritFill base.
 */
#include "algochain/proc/kritters/KritFillCuda.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"

#include <thrust/execution_policy.h>
#include <thrust/fill.h>

template <class T>
KritFillCuda<T>::KritFillCuda(T* data, T value, int count) : KritFill<T>(data, value, count)
{
}

template <class T>
int KritFillCuda<T>::run()
{
    // A negative count would put the end of the range before its start.
    if (this->m_count <= 0)
        return 0;
    zv::checkThrust(__FILE__, __LINE__,
                    [&] { thrust::fill(thrust::device, this->m_data, this->m_data + this->m_count, this->m_value); });
    return 0;
}

template class KritFillCuda<float>;
template class KritFillCuda<float2>;
