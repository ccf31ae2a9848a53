#pragma once

// The process-wide GPU device manager: chooses, once per init, the device that the whole
// system computes on and tells the rest of the system whether and how it can use the GPU.
//
// init, disable and reset are called while no other thread uses the manager (start-up,
// shutdown, first load of a Python module); the queries may then be called from any thread.
// The device is bound only to the thread that calls init: every other thread calls
// cudaSetDevice(zv::Cuda::device()) before its GPU work.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zv {

class Cuda_P;

class Cuda
{
public:
    ~Cuda();
    Cuda(const Cuda&) = delete;
    Cuda& operator=(const Cuda&) = delete;

    /// Runs a fresh device selection, replaces the current manager and returns the selected
    /// device index, -1 when no device qualifies.
    static int init();
    /// Index of the selected device; -1 before init, after disable or when none qualified.
    static int device();
    /// Whether the selected device has at least 3 GiB of global memory.
    static bool advancedProcessingsCapable();
    /// Total global memory of the selected device in bytes; 0 without a device.
    static std::uint64_t totalGlobalMemory();
    /// Free global memory in bytes of the calling thread's current device; 0 on failure.
    static std::uint64_t availableGlobalMemory();
    /// Why no device is in use: empty after a successful selection.
    static std::string errorString();
    /// Resets the calling thread's current device when a manager exists.
    static void reset();
    /// Destroys the manager.
    static void disable();
    /// Runs code once, synchronously, on the calling thread; exceptions pass through.
    static void executeCode(const std::function<void()>& code);

    static std::unique_ptr<Cuda> m_instance;

private:
    Cuda();

    std::unique_ptr<Cuda_P> m_d;
};

} // namespace zv
