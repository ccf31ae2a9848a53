#pragma once

// Process-wide state of the host back-end: the configured platform, the live allocations
// and streams. Everything here is guarded by one mutex; the current device and the last
// error are per thread and live in HostRuntime.cpp.

#include <cuda/Fft.h>
#include <cuda/HostPlatform.h>
#include <cuda/Runtime.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

struct CUstream_st
{
    int device;
};

namespace zv::gpu::host {

struct Allocation
{
    std::size_t size;
    int device;
};

struct State
{
    std::mutex mutex;
    HostPlatform platform;
    std::unordered_map<void*, Allocation> allocations;
    std::unordered_map<int, std::uint64_t> usedBytes;
    std::unordered_set<CUstream_st*> streams;
};

/// The state, with the platform read from the environment on first use. Never destroyed,
/// so that objects destroyed at process exit can still call the runtime.
State& state();

/// Free bytes of a device before allocations: its configured free memory, else its total.
std::uint64_t initialFree(const HostDevice& device);

/// Records a failure as the calling thread's last error and returns it; success passes.
cudaError_t record(cudaError_t code);

/// Consumes an injected fault for the named call; true when the call must fail with code.
bool takeRuntimeFault(const char* call, cudaError_t& code);
bool takeFftFault(const char* call, cufftResult_t& code);

} // namespace zv::gpu::host
