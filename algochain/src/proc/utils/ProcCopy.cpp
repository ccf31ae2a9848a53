/*
 * Copies elements between host and device memory through cudaMemcpy, after translating the
 * caller's direction into the runtime's own kind.
 */
#include "algochain/proc/utils/ProcCopy.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"

#include <cuda/Runtime.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

template <class T>
void ProcCopy<T>::applyImpl(T* out, const T* in, const std::size_t& count, const CopyDirection& dir) const
{
    cudaMemcpyKind kind = cudaMemcpyDeviceToDevice;
    switch (dir) {
    case HostToDevice:
        kind = cudaMemcpyHostToDevice;
        break;
    case DeviceToHost:
        kind = cudaMemcpyDeviceToHost;
        break;
    case DeviceToDevice:
        kind = cudaMemcpyDeviceToDevice;
        break;
    // A value outside the three directions is reported before cudaMemcpy is reached.
    default:
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "Bad copy direction.");
    }
    // count is in elements but cudaMemcpy takes bytes: 10 float2 values make 80.
    zv::errCheckFunc(cudaMemcpy(out, in, count * sizeof(T), kind), __FILE__, __LINE__, true);
}

template class ProcCopy<unsigned char>;
template class ProcCopy<float>;
template class ProcCopy<float2>;
