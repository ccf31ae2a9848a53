#pragma once

// The devices that the host back-end of the GPU layer presents to the CUDA runtime calls.
//
// The platform is read once per process from the environment, on the first runtime call:
//   ZV_GPU_DEVICES          devices separated by ';', each a ','-separated list of
//                           name=<text>, cc=<major>.<minor>, sm=<count>, mem=<bytes>,
//                           free=<bytes> (sizes take the suffixes KiB, MiB, GiB); every
//                           key is optional. "none" or an empty value means no device.
//                           Example: "name=Big,cc=8.6,sm=40,mem=8GiB;name=Old,cc=5.0"
//   ZV_GPU_DRIVER_VERSION   integer, e.g. 12040
//   ZV_GPU_RUNTIME_VERSION  integer
// Tests replace it with setHostPlatform or, for a scope, ScopedHostPlatform.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::gpu {

struct HostDevice
{
    std::string name = "Host GPU";
    int major = 8;
    int minor = 6;
    int multiProcessorCount = 16;
    std::uint64_t totalMemory = std::uint64_t(8) << 30;
    /// Free memory before any allocation; the total when not given.
    std::optional<std::uint64_t> freeMemory;
};

struct HostPlatform
{
    /// One default device unless configured otherwise.
    std::vector<HostDevice> devices{HostDevice{}};
    int driverVersion = 12040;
    int runtimeVersion = 12040;
};

/// The platform in use (read from the environment on first need).
HostPlatform hostPlatform();
/// Replaces the platform. Allocations made before stay valid; every thread's current device
/// stays as it was and fails with cudaErrorInvalidDevice when it no longer exists.
void setHostPlatform(const HostPlatform& platform);
/// Builds a platform from the three environment texts (see above); nullptr means unset.
/// Throws std::invalid_argument naming the offending part when a text cannot be read.
HostPlatform hostPlatformFromText(const char* devices, const char* driverVersion, const char* runtimeVersion);

/// Sets a platform for its lifetime and restores the previous one afterwards.
class ScopedHostPlatform
{
public:
    explicit ScopedHostPlatform(const HostPlatform& platform);
    ~ScopedHostPlatform();
    ScopedHostPlatform(const ScopedHostPlatform&) = delete;
    ScopedHostPlatform& operator=(const ScopedHostPlatform&) = delete;

private:
    HostPlatform m_previous;
};

} // namespace zv::gpu
