#pragma once

#include <cuda/Cuda.h>
#include <cuda/FaultInjection.h>
#include <cuda/HostPlatform.h>
#include <cuda/Runtime.h>

#include <gtest/gtest.h>

#include <memory>

namespace zv::test {

/// Leaves the GPU layer as it found it: platform, faults, device manager, error state.
class GpuTest : public ::testing::Test
{
public:
    static gpu::HostDevice device(const std::string& name, int major, int minor, int sms,
                                  std::uint64_t memory = std::uint64_t(8) << 30)
    {
        gpu::HostDevice d;
        d.name = name;
        d.major = major;
        d.minor = minor;
        d.multiProcessorCount = sms;
        d.totalMemory = memory;
        return d;
    }

protected:
    void SetUp() override
    {
        m_platform = std::make_unique<gpu::ScopedHostPlatform>(gpu::HostPlatform{});
        gpu::clearFaults();
        cudaSetDevice(0);
        cudaGetLastError();
    }

    void TearDown() override
    {
        gpu::clearFaults();
        Cuda::disable();
        cudaGetLastError();
        m_platform.reset();
    }

    static void usePlatform(std::vector<gpu::HostDevice> devices, int driver = 12040, int runtime = 12040)
    {
        gpu::HostPlatform p;
        p.devices = std::move(devices);
        p.driverVersion = driver;
        p.runtimeVersion = runtime;
        gpu::setHostPlatform(p);
    }

private:
    std::unique_ptr<gpu::ScopedHostPlatform> m_platform;
};

} // namespace zv::test
