#pragma once

// Kernel launches. A kernel body is a plain function or functor, callable on the host, whose
// first parameter is the KernelIndex of the running thread, followed by the launch's own
// arguments:
//
//     ZV_GPU_FN void scale(const zv::gpu::KernelIndex& k, float* data, unsigned n, float f)
//     {
//         const unsigned i = k.globalX();
//         if (i < n) data[i] *= f;
//     }
//     zv::gpu::launch(dim3((n + 255) / 256), dim3(256), scale, data, n, 2.0f);
//     check(cudaGetLastError());
//
// The launch follows the device's rules: a grid or block with a zero extent, a block of more
// than 1024 threads or extents beyond the device limits fail with
// cudaErrorInvalidConfiguration, run nothing and set the calling thread's last error; the
// grid covers exactly gridDim * blockDim threads, so a rounded-down grid leaves the elements
// past it untouched. On the host back-end blocks run in parallel (OpenMP, a worker for every
// 16384 threads of the launch up to OpenMP's limit; on the calling thread in ThreadSanitizer
// builds, which cannot follow OpenMP) and the threads of a block one after the other, so a kernel body must not wait
// for other threads of its block (no block barriers or shared memory). The launch has finished when the call returns. A
// body that throws makes the launch fail with cudaErrorLaunchFailure.

#include <cuda/GpuDefs.h>
#include <cuda/Runtime.h>

#include <atomic>
#include <cstdint>

namespace zv::gpu {

/// What a kernel body knows about its place in the launch.
struct KernelIndex
{
    uint3 blockIdx;
    uint3 threadIdx;
    dim3 blockDim;
    dim3 gridDim;

    ZV_GPU_INLINE unsigned int globalX() const { return blockIdx.x * blockDim.x + threadIdx.x; }
    ZV_GPU_INLINE unsigned int globalY() const { return blockIdx.y * blockDim.y + threadIdx.y; }
    ZV_GPU_INLINE unsigned int globalZ() const { return blockIdx.z * blockDim.z + threadIdx.z; }
};

namespace detail {

/// Checks the configuration and the stream and consumes an injected fault; a failure is
/// recorded as the calling thread's last error and returned.
cudaError_t beginLaunch(const dim3& grid, const dim3& block, cudaStream_t stream);
/// Records cudaErrorLaunchFailure as the calling thread's last error and returns it.
cudaError_t failLaunch();
/// The OpenMP threads a launch of kernelThreads threads in all runs on (1: the calling one).
int launchThreads(std::int64_t kernelThreads);

template <typename Kernel, typename... Args>
void runBlock(const uint3& blockIdx, const dim3& grid, const dim3& block, const Kernel& kernel, const Args&... args)
{
    KernelIndex index{blockIdx, uint3{0, 0, 0}, block, grid};
    for (unsigned int z = 0; z < block.z; ++z) {
        index.threadIdx.z = z;
        for (unsigned int y = 0; y < block.y; ++y) {
            index.threadIdx.y = y;
            for (unsigned int x = 0; x < block.x; ++x) {
                index.threadIdx.x = x;
                kernel(index, args...);
            }
        }
    }
}

} // namespace detail

/// Launches kernel over grid x block threads on the given stream.
template <typename Kernel, typename... Args>
cudaError_t launchOn(cudaStream_t stream, const dim3& grid, const dim3& block, const Kernel& kernel, Args... args)
{
    const cudaError_t status = detail::beginLaunch(grid, block, stream);
    if (status != cudaSuccess)
        return status;
    const std::int64_t blocks = std::int64_t(grid.x) * grid.y * grid.z;
    const std::int64_t planeBlocks = std::int64_t(grid.x) * grid.y;
    const int threads = detail::launchThreads(blocks * block.x * block.y * block.z);
    std::atomic<bool> failed{false};
#pragma omp parallel for schedule(static) num_threads(threads) if (blocks > 1 && threads > 1)
    for (std::int64_t b = 0; b < blocks; ++b) {
        const uint3 blockIdx{static_cast<unsigned int>(b % grid.x), static_cast<unsigned int>((b / grid.x) % grid.y),
                             static_cast<unsigned int>(b / planeBlocks)};
        try {
            detail::runBlock(blockIdx, grid, block, kernel, args...);
        } catch (...) {
            failed.store(true, std::memory_order_relaxed);
        }
    }
    return failed.load() ? detail::failLaunch() : cudaSuccess;
}

/// Launches kernel on the calling thread's per-thread default stream.
template <typename Kernel, typename... Args>
cudaError_t launch(const dim3& grid, const dim3& block, const Kernel& kernel, Args... args)
{
    return launchOn(cudaStreamPerThread, grid, block, kernel, args...);
}

} // namespace zv::gpu
