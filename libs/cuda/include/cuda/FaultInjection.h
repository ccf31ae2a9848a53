#pragma once

// Fault injection for tests of GPU error paths: the next calls of the CUDA runtime layer
// (kernel launches included, under the name "launch") or of the FFT layer fail with a chosen
// code before doing anything, exactly as a failing call of the real library would: the
// runtime call returns the code and records it as the calling thread's last error.
// Queries of the error state itself (cudaGetLastError, cudaPeekAtLastError,
// cudaGetErrorString, cudaGetErrorName) never fail. Faults are process-wide.

#include <cuda/Fft.h>
#include <cuda/Runtime.h>

#include <string>

namespace zv::gpu {

/// The next count runtime calls named call (any call when empty, e.g. "cudaMalloc",
/// "cudaMemcpyAsync", "launch") fail with code. Replaces any pending runtime fault.
void injectRuntimeFault(cudaError_t code, int count = 1, const std::string& call = {});
/// The same for the FFT calls ("cufftPlan2d", "cufftExecC2C", ...).
void injectFftFault(cufftResult code, int count = 1, const std::string& call = {});
/// Drops every pending fault.
void clearFaults();
/// Faults still waiting to strike.
int pendingRuntimeFaults();
int pendingFftFaults();

} // namespace zv::gpu
