// The CUDA runtime calls on the host back-end.

#include "FftLoad.h"
#include "HostState.h"

#include <cuda/Launch.h>
#include <foundation/OpenMpTeam.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

using zv::gpu::host::record;
using zv::gpu::host::state;

namespace {

// Per thread, so a failure is visible only to the thread whose call failed, and needs no lock.
thread_local cudaError_t t_lastError = cudaSuccess;
// Each thread starts on device 0 and moves only through its own cudaSetDevice calls.
thread_local int t_currentDevice = 0;

// The runtime's own granularity and alignment of allocations.
constexpr std::size_t ALLOCATION_ALIGNMENT = 256;

// These limits are both reported by cudaGetDeviceProperties and enforced by beginLaunch, so a
// caller that sizes its blocks from the properties stays within what a launch accepts.
constexpr int MAX_THREADS_PER_BLOCK = 1024;
constexpr int MAX_BLOCK_DIM[3] = {1024, 1024, 64};
constexpr int MAX_GRID_DIM[3] = {std::numeric_limits<int>::max(), 65535, 65535};

// Placed first in an entry point, so an injected fault returns before any argument is checked or
// any state is touched. The fault goes through record, so cudaGetLastError reports it like a real
// failure. The macro returns from the enclosing function, which must therefore return cudaError_t.
#define ZV_RUNTIME_ENTRY(name)                                                                                         \
    if (cudaError_t injected_ = cudaSuccess; zv::gpu::host::takeRuntimeFault(name, injected_))                         \
    return record(injected_)

// The calling thread's current device, checked against the platform; caller holds the lock.
cudaError_t currentDeviceLocked(const zv::gpu::host::State& s, int& device)
{
    if (s.platform.devices.empty())
        return cudaErrorNoDevice;
    // The index was valid when cudaSetDevice stored it, but setHostPlatform can since have
    // installed a platform with fewer devices. With no cudaSetDevice call at all it is 0, which
    // the empty check above covers.
    if (t_currentDevice < 0 || t_currentDevice >= static_cast<int>(s.platform.devices.size()))
        return cudaErrorInvalidDevice;
    device = t_currentDevice;
    return cudaSuccess;
}

// Takes the state mutex itself. That mutex is not recursive, so code already holding it must call
// currentDeviceLocked instead or it would deadlock.
cudaError_t checkDevice()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    int device = 0;
    return currentDeviceLocked(s, device);
}

// These three are special handle values that never enter State::streams. They must be recognised
// before a handle is looked up, and must never be dereferenced or deleted.
bool isDefaultStream(cudaStream_t stream)
{
    return stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread;
}

cudaError_t checkStream(cudaStream_t stream)
{
    if (isDefaultStream(stream))
        return cudaSuccess;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The lookup compares the pointer value only, so a handle that was already destroyed is
    // rejected without reading its memory. The stream's device is not compared with the current
    // one.
    return s.streams.contains(stream) ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

bool touchesDevice(cudaMemcpyKind kind)
{
    return kind != cudaMemcpyHostToHost;
}

/// memmove, spread over OpenMP workers for large copies between separate ranges: a volume's
/// copy is bound by one core's bandwidth and by the first touch of fresh host pages, both of
/// which scale with the cores. The calling thread's OpenMP thread count caps the workers, so a
/// thread in a serial scope copies alone.
void moveBytes(void* dst, const void* src, std::size_t count)
{
    constexpr std::size_t BYTES_PER_WORKER = std::size_t(1) << 20;
    auto* to = static_cast<unsigned char*>(dst);
    const auto* from = static_cast<const unsigned char*>(src);
    // The ranges are compared as integers because ordering pointers into unrelated blocks is
    // unspecified in C++. With dst at 100, src at 150 and 50 bytes, 150 <= 150 holds and the
    // ranges are apart; with 51 bytes they overlap and memmove must do the whole copy on one
    // thread.
    const auto toAddress = reinterpret_cast<std::uintptr_t>(dst);
    const auto fromAddress = reinterpret_cast<std::uintptr_t>(src);
    const bool apart = toAddress + count <= fromAddress || fromAddress + count <= toAddress;
    // The quotient rounds down, so a copy of 3.5 MiB asks for a team of 3, and one below 1 MiB
    // asks for 0 and takes the memmove path.
    const int workers = apart ? zv::openMpTeam(static_cast<long long>(count / BYTES_PER_WORKER)) : 1;
    if (workers <= 1) {
        std::memmove(dst, src, count);
        return;
    }
    // Rounded up so that the parts cover the whole range. As small numbers, 10 bytes over 4
    // workers give parts of 3, copied as 3, 3, 3 and 1.
    const std::size_t part = (count + static_cast<std::size_t>(workers) - 1) / static_cast<std::size_t>(workers);
#pragma omp parallel for schedule(static) num_threads(workers)
    for (int w = 0; w < workers; ++w) {
        const std::size_t begin = static_cast<std::size_t>(w) * part;
        // Rounding up can leave the last workers nothing: 5 bytes over 4 workers give parts of 2
        // starting at 0, 2, 4 and 6, and the last start lies past the end. Without this test,
        // count - begin would wrap around to a huge size.
        if (begin < count)
            std::memcpy(to + begin, from + begin, std::min(part, count - begin));
    }
}

// Shared by cudaMemcpy and cudaMemcpyAsync, which record the returned status. Both sides are
// ordinary host memory here, so the kind never changes how bytes move; it only decides whether a
// valid current device is required.
cudaError_t copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind)
{
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault)
        return cudaErrorInvalidMemcpyDirection;
    // Tested before the pointers, so an empty copy succeeds even with null pointers or without a
    // device. An invalid kind still fails, as it is tested earlier.
    if (count == 0)
        return cudaSuccess;
    if (dst == nullptr || src == nullptr)
        return cudaErrorInvalidValue;
    // A host-to-host copy works on a platform without devices. The lock is released again before
    // the bytes move, so a long copy does not hold up other threads' runtime calls.
    if (touchesDevice(kind)) {
        if (const auto status = checkDevice(); status != cudaSuccess)
            return status;
    }
    moveBytes(dst, src, count);
    return cudaSuccess;
}

cudaError_t fill(void* devPtr, int value, std::size_t count)
{
    if (count == 0)
        return cudaSuccess;
    if (devPtr == nullptr)
        return cudaErrorInvalidValue;
    if (const auto status = checkDevice(); status != cudaSuccess)
        return status;
    // memset uses the low byte of value alone: 0x1FF fills with 0xFF.
    std::memset(devPtr, value, count);
    return cudaSuccess;
}

} // namespace

namespace zv::gpu::host {

cudaError_t record(cudaError_t code)
{
    // Success leaves the stored error alone, so an earlier failure survives later successful calls
    // until cudaGetLastError clears it. A newer failure replaces an older one.
    if (code != cudaSuccess)
        t_lastError = code;
    return code;
}

} // namespace zv::gpu::host

cudaError_t cudaGetDeviceCount(int* count)
{
    ZV_RUNTIME_ENTRY("cudaGetDeviceCount");
    if (count == nullptr)
        return record(cudaErrorInvalidValue);
    // A platform without devices yields a count of 0 and cudaSuccess, not cudaErrorNoDevice.
    auto& s = state();
    std::lock_guard lock(s.mutex);
    *count = static_cast<int>(s.platform.devices.size());
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device)
{
    ZV_RUNTIME_ENTRY("cudaGetDeviceProperties");
    if (prop == nullptr)
        return record(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (device < 0 || device >= static_cast<int>(s.platform.devices.size()))
        return record(cudaErrorInvalidDevice);
    const auto& d = s.platform.devices[device];
    *prop = cudaDeviceProp{};
    // A name too long for the fixed array is cut, keeping one byte for the terminator. The struct
    // was zeroed just before, so properties not set here read as zero.
    const auto length = std::min(d.name.size(), sizeof(prop->name) - 1);
    std::memcpy(prop->name, d.name.data(), length);
    prop->name[length] = '\0';
    prop->totalGlobalMem = d.totalMemory;
    // This and the limits below are the same for every device; the name, memory, compute
    // capability and multiprocessor count come from the configured platform.
    prop->sharedMemPerBlock = 48 * 1024;
    prop->warpSize = 32;
    prop->maxThreadsPerBlock = MAX_THREADS_PER_BLOCK;
    std::copy(std::begin(MAX_BLOCK_DIM), std::end(MAX_BLOCK_DIM), prop->maxThreadsDim);
    std::copy(std::begin(MAX_GRID_DIM), std::end(MAX_GRID_DIM), prop->maxGridSize);
    prop->major = d.major;
    prop->minor = d.minor;
    prop->multiProcessorCount = d.multiProcessorCount;
    return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* driverVersion)
{
    ZV_RUNTIME_ENTRY("cudaDriverGetVersion");
    if (driverVersion == nullptr)
        return record(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    *driverVersion = s.platform.driverVersion;
    return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* runtimeVersion)
{
    ZV_RUNTIME_ENTRY("cudaRuntimeGetVersion");
    if (runtimeVersion == nullptr)
        return record(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    *runtimeVersion = s.platform.runtimeVersion;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device)
{
    ZV_RUNTIME_ENTRY("cudaSetDevice");
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.platform.devices.empty())
        return record(cudaErrorNoDevice);
    if (device < 0 || device >= static_cast<int>(s.platform.devices.size()))
        return record(cudaErrorInvalidDevice);
    // Reached only after both checks, so a failed call leaves the thread on its previous device.
    t_currentDevice = device;
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device)
{
    ZV_RUNTIME_ENTRY("cudaGetDevice");
    if (device == nullptr)
        return record(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.platform.devices.empty())
        return record(cudaErrorNoDevice);
    *device = t_currentDevice;
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize()
{
    ZV_RUNTIME_ENTRY("cudaDeviceSynchronize");
    // Work runs synchronously, so there is never anything to wait for.
    return record(checkDevice());
}

// Frees the blocks and streams of the current device whichever thread made them, so their pointers
// and handles become invalid in all threads. Other devices keep theirs, and the calling thread
// stays on its device.
cudaError_t cudaDeviceReset()
{
    ZV_RUNTIME_ENTRY("cudaDeviceReset");
    auto& s = state();
    std::lock_guard lock(s.mutex);
    int device = 0;
    if (const auto status = currentDeviceLocked(s, device); status != cudaSuccess)
        return record(status);
    for (auto it = s.allocations.begin(); it != s.allocations.end();) {
        if (it->second.device == device) {
            // The key is the block's address, so it is freed while the entry still exists; erase
            // then returns the next entry, which keeps the loop valid.
            std::free(it->first);
            it = s.allocations.erase(it);
        } else {
            ++it;
        }
    }
    // Dropped together with the allocations it sums up; a missing entry counts as 0 bytes when
    // operator[] next creates it.
    s.usedBytes.erase(device);
    for (auto it = s.streams.begin(); it != s.streams.end();) {
        if ((*it)->device == device) {
            delete *it;
            it = s.streams.erase(it);
        } else {
            ++it;
        }
    }
    return cudaSuccess;
}

cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total)
{
    ZV_RUNTIME_ENTRY("cudaMemGetInfo");
    if (free == nullptr || total == nullptr)
        return record(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    int device = 0;
    if (const auto status = currentDeviceLocked(s, device); status != cudaSuccess)
        return record(status);
    const auto& d = s.platform.devices[device];
    // The free figure starts from the configured free memory, while total is reported unchanged:
    // with 8 GiB total, 6 GiB configured free and 1 GiB allocated, the result is 5 GiB free of 8
    // GiB. If a smaller platform was installed while blocks were live, used can exceed base, and
    // free is then 0 instead of wrapping around.
    const auto base = zv::gpu::host::initialFree(d);
    const auto used = s.usedBytes[device];
    *free = base > used ? base - used : 0;
    *total = d.totalMemory;
    return cudaSuccess;
}

// Reads and clears the error in one step, so a second call returns cudaSuccess. It has no fault
// entry and does not call record, so asking for the error cannot itself set one.
cudaError_t cudaGetLastError()
{
    const auto error = t_lastError;
    t_lastError = cudaSuccess;
    return error;
}

// Leaves the error in place for a later cudaGetLastError.
cudaError_t cudaPeekAtLastError()
{
    return t_lastError;
}

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// code added to the enum. Values outside the list fall through to the last return. The result is a
// string literal, which the caller must not free.
const char* cudaGetErrorName(cudaError_t error)
{
    switch (error) {
    case cudaSuccess:
        return "cudaSuccess";
    case cudaErrorInvalidValue:
        return "cudaErrorInvalidValue";
    case cudaErrorMemoryAllocation:
        return "cudaErrorMemoryAllocation";
    case cudaErrorInitializationError:
        return "cudaErrorInitializationError";
    case cudaErrorCudartUnloading:
        return "cudaErrorCudartUnloading";
    case cudaErrorInvalidConfiguration:
        return "cudaErrorInvalidConfiguration";
    case cudaErrorInvalidDevicePointer:
        return "cudaErrorInvalidDevicePointer";
    case cudaErrorInvalidMemcpyDirection:
        return "cudaErrorInvalidMemcpyDirection";
    case cudaErrorInsufficientDriver:
        return "cudaErrorInsufficientDriver";
    case cudaErrorNoDevice:
        return "cudaErrorNoDevice";
    case cudaErrorInvalidDevice:
        return "cudaErrorInvalidDevice";
    case cudaErrorInvalidResourceHandle:
        return "cudaErrorInvalidResourceHandle";
    case cudaErrorNotReady:
        return "cudaErrorNotReady";
    case cudaErrorIllegalAddress:
        return "cudaErrorIllegalAddress";
    case cudaErrorLaunchOutOfResources:
        return "cudaErrorLaunchOutOfResources";
    case cudaErrorLaunchFailure:
        return "cudaErrorLaunchFailure";
    case cudaErrorNotSupported:
        return "cudaErrorNotSupported";
    case cudaErrorUnknown:
        return "cudaErrorUnknown";
    }
    return "cudaErrorUnknown";
}

const char* cudaGetErrorString(cudaError_t error)
{
    switch (error) {
    case cudaSuccess:
        return "no error";
    case cudaErrorInvalidValue:
        return "invalid argument";
    case cudaErrorMemoryAllocation:
        return "out of memory";
    case cudaErrorInitializationError:
        return "initialization error";
    case cudaErrorCudartUnloading:
        return "driver shutting down";
    case cudaErrorInvalidConfiguration:
        return "invalid configuration argument";
    case cudaErrorInvalidDevicePointer:
        return "invalid device pointer";
    case cudaErrorInvalidMemcpyDirection:
        return "invalid copy direction for memcpy";
    case cudaErrorInsufficientDriver:
        return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorNoDevice:
        return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice:
        return "invalid device ordinal";
    case cudaErrorInvalidResourceHandle:
        return "invalid resource handle";
    case cudaErrorNotReady:
        return "device not ready";
    case cudaErrorIllegalAddress:
        return "an illegal memory access was encountered";
    case cudaErrorLaunchOutOfResources:
        return "too many resources requested for launch";
    case cudaErrorLaunchFailure:
        return "unspecified launch failure";
    case cudaErrorNotSupported:
        return "operation not supported";
    case cudaErrorUnknown:
        return "unknown error";
    }
    return "unrecognized error code";
}

// The output is nulled before the device and size checks, so a failure after that point leaves a
// null pointer, not a stale one. A size of 0 succeeds with null and creates no entry.
cudaError_t cudaMalloc(void** devPtr, std::size_t size)
{
    ZV_RUNTIME_ENTRY("cudaMalloc");
    if (devPtr == nullptr)
        return record(cudaErrorInvalidValue);
    *devPtr = nullptr;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    int device = 0;
    if (const auto status = currentDeviceLocked(s, device); status != cudaSuccess)
        return record(status);
    if (size == 0)
        return cudaSuccess;
    const auto base = zv::gpu::host::initialFree(s.platform.devices[device]);
    // This reference into the map is updated below once the block exists, so a failed allocation
    // is not charged to the device.
    auto& used = s.usedBytes[device];
    const auto available = base > used ? base - used : 0;
    // The second test keeps the rounding below from overflowing for sizes near the top of the
    // range.
    if (size > available || size > std::numeric_limits<std::size_t>::max() - ALLOCATION_ALIGNMENT)
        return record(cudaErrorMemoryAllocation);
    // aligned_alloc expects a multiple of the alignment: 1000 bytes become (1000 + 255) / 256 *
    // 256 = 1024. The books still charge the requested 1000, and cudaFree subtracts the same
    // figure.
    const auto rounded = (size + ALLOCATION_ALIGNMENT - 1) / ALLOCATION_ALIGNMENT * ALLOCATION_ALIGNMENT;
    void* memory = std::aligned_alloc(ALLOCATION_ALIGNMENT, rounded);
    if (memory == nullptr)
        return record(cudaErrorMemoryAllocation);
    s.allocations.emplace(memory, zv::gpu::host::Allocation{size, device});
    used += size;
    *devPtr = memory;
    return cudaSuccess;
}

// Null is accepted without a device. Any other pointer must be the exact start of a live block: an
// address inside one, or one already freed, is not a key of the map and fails.
cudaError_t cudaFree(void* devPtr)
{
    ZV_RUNTIME_ENTRY("cudaFree");
    if (devPtr == nullptr)
        return cudaSuccess;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.allocations.find(devPtr);
    if (it == s.allocations.end())
        return record(cudaErrorInvalidValue);
    // The bytes go back to the device that owns the block, which need not be the calling thread's
    // current one. The subtraction is clamped so that the unsigned count cannot wrap below 0.
    auto& used = s.usedBytes[it->second.device];
    used -= std::min<std::uint64_t>(used, it->second.size);
    std::free(it->first);
    s.allocations.erase(it);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind)
{
    ZV_RUNTIME_ENTRY("cudaMemcpy");
    return record(copy(dst, src, count, kind));
}

// The copy has finished when this returns. The stream is only validated, and before the copy's own
// checks, so an unknown stream fails even for 0 bytes.
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, cudaStream_t stream)
{
    ZV_RUNTIME_ENTRY("cudaMemcpyAsync");
    if (const auto status = checkStream(stream); status != cudaSuccess)
        return record(status);
    return record(copy(dst, src, count, kind));
}

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count)
{
    ZV_RUNTIME_ENTRY("cudaMemset");
    return record(fill(devPtr, value, count));
}

cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream)
{
    ZV_RUNTIME_ENTRY("cudaMemsetAsync");
    if (const auto status = checkStream(stream); status != cudaSuccess)
        return record(status);
    return record(fill(devPtr, value, count));
}

cudaError_t cudaStreamCreate(cudaStream_t* stream)
{
    ZV_RUNTIME_ENTRY("cudaStreamCreate");
    if (stream == nullptr)
        return record(cudaErrorInvalidValue);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    int device = 0;
    if (const auto status = currentDeviceLocked(s, device); status != cudaSuccess)
        return record(status);
    // Owned by State::streams from here on; cudaStreamDestroy or a reset of its device deletes it.
    // The stored device is what the reset matches against.
    auto* created = new CUstream_st{device};
    s.streams.insert(created);
    *stream = created;
    return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream)
{
    ZV_RUNTIME_ENTRY("cudaStreamDestroy");
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Erasing by value before the delete makes the set decide whether the handle is live, so
    // destroying a stream twice reports an error instead of deleting it twice. Default streams
    // cannot be destroyed.
    if (isDefaultStream(stream) || s.streams.erase(stream) == 0)
        return record(cudaErrorInvalidResourceHandle);
    delete stream;
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream)
{
    ZV_RUNTIME_ENTRY("cudaStreamSynchronize");
    return record(checkStream(stream));
}

namespace zv::gpu::detail {

// Validates a launch before any kernel thread runs: device first, then stream, then dimensions,
// and the first failure is the one recorded. The two status checks each take and release the state
// lock, so it must not be held here.
cudaError_t beginLaunch(const dim3& grid, const dim3& block, cudaStream_t stream)
{
    ZV_RUNTIME_ENTRY("launch");
    host::noteLayerWork();
    if (const auto status = checkDevice(); status != cudaSuccess)
        return record(status);
    if (const auto status = checkStream(stream); status != cudaSuccess)
        return record(status);
    const unsigned gridDims[3] = {grid.x, grid.y, grid.z};
    const unsigned blockDims[3] = {block.x, block.y, block.z};
    // 64 bits hold the largest product the per-axis limits allow, 1024 * 1024 * 64. The axes alone
    // are not enough: a 32 x 32 x 1 block has 1024 threads and passes, while 32 x 32 x 2 has 2048
    // and is rejected below.
    std::uint64_t threads = 1;
    for (int i = 0; i < 3; ++i) {
        if (gridDims[i] == 0 || blockDims[i] == 0 || gridDims[i] > static_cast<unsigned>(MAX_GRID_DIM[i])
            || blockDims[i] > static_cast<unsigned>(MAX_BLOCK_DIM[i]))
            return record(cudaErrorInvalidConfiguration);
        threads *= blockDims[i];
    }
    if (threads > static_cast<std::uint64_t>(MAX_THREADS_PER_BLOCK))
        return record(cudaErrorInvalidConfiguration);
    return cudaSuccess;
}

// The error lands on the thread that calls this, so it has to be the launching thread, not an
// OpenMP worker, for the launcher's cudaGetLastError to see it.
cudaError_t failLaunch()
{
    return record(cudaErrorLaunchFailure);
}

int launchThreads(std::int64_t kernelThreads)
{
    // Waking a sleeping worker costs as long as a worker takes for thousands of a simple kernel's
    // threads (far more in a virtual machine): a launch of fewer than two workers' share runs on
    // the calling thread. Larger ones go to every core, not to as many workers as their share:
    // OpenMP would end the workers a smaller pass leaves out and start them again for the next.
    constexpr std::int64_t KERNEL_THREADS_PER_WORKER = 16384;
    // The division rounds down: 20000 kernel threads give a share of 1, below the two needed to
    // wake workers, while 50000 give 3.
    return openMpTeam(kernelThreads / KERNEL_THREADS_PER_WORKER);
}

} // namespace zv::gpu::detail
