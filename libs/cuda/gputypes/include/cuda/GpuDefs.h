#pragma once

// Qualifiers of code that runs on both sides of the bus. The host back-end compiles every
// kernel body as ordinary host code; a CUDA back-end would compile the same bodies for the
// device, so functions and functors called from kernels carry ZV_GPU_FN.
#if defined(__CUDACC__)
#define ZV_GPU_FN __host__ __device__
#define ZV_GPU_INLINE __host__ __device__ __forceinline__
#else
#define ZV_GPU_FN
#define ZV_GPU_INLINE inline
#endif
