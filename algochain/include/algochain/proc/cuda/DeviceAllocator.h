#pragma once

// Device vectors of the library: Thrust device vectors whose memory comes from the CUDA runtime
// of the current device, so that device memory limits and injected allocation faults apply to
// them as to every other device buffer.

#include <algochain/proc/cuda/CudaErrorCheck.h>

#include <cuda/Runtime.h>

#include <thrust/device_malloc_allocator.h>
#include <thrust/device_vector.h>
#include <thrust/system/detail/bad_alloc.h>

#include <cstddef>
#include <limits>

namespace zv::proc::cuda {

template <class T>
class DeviceAllocator : public thrust::device_malloc_allocator<T>
{
    using Base = thrust::device_malloc_allocator<T>;

public:
    using value_type = T;
    using pointer = typename Base::pointer;
    using size_type = typename Base::size_type;

    template <class U>
    struct rebind
    {
        using other = DeviceAllocator<U>;
    };

    DeviceAllocator() = default;
    DeviceAllocator(const DeviceAllocator&) = default;
    template <class U>
    DeviceAllocator(const DeviceAllocator<U>&)
    {
    }

    /// Throws Thrust's bad_alloc when the current device cannot provide n elements; the failure
    /// is not left behind as the thread's last error, since the exception reports it.
    pointer allocate(size_type n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw thrust::system::detail::bad_alloc("device allocation too large");
        void* memory = nullptr;
        const cudaError_t status = cudaMalloc(&memory, n * sizeof(T));
        if (status != cudaSuccess) {
            cudaGetLastError();
            throw thrust::system::detail::bad_alloc(cudaGetErrorString(status));
        }
        return pointer(static_cast<T*>(memory));
    }

    /// Runs in destructors: a failure is logged only.
    void deallocate(pointer p, size_type) noexcept
    {
        const cudaError_t status = cudaFree(thrust::raw_pointer_cast(p));
        if (status != cudaSuccess) {
            errCheckFunc(status, __FILE__, __LINE__, false);
            cudaGetLastError();
        }
    }
};

template <class T>
using DeviceVector = thrust::device_vector<T, DeviceAllocator<T>>;

} // namespace zv::proc::cuda
