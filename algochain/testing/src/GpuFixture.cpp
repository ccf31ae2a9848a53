/*
 * Puts a host GPU platform in place before each test and removes it afterwards, with injected
 * faults and the last runtime error cleared at both ends. Changing the devices installs a whole
 * new platform and repeats the device selection.
 */
#include "algochain/testing/GpuFixture.h"

#include <cuda/Cuda.h>
#include <cuda/FaultInjection.h>

namespace zv::test {

gpu::HostDevice GpuFixture::device(const std::string& name, int multiProcessors, std::uint64_t memory)
{
    gpu::HostDevice d;
    d.name = name;
    d.multiProcessorCount = multiProcessors;
    d.totalMemory = memory;
    return d;
}

void GpuFixture::SetUp()
{
    m_platform = std::make_unique<gpu::ScopedHostPlatform>(gpu::HostPlatform{});
    gpu::clearFaults();
    useDevices(gpu::HostPlatform{}.devices);
}

void GpuFixture::TearDown()
{
    // The counts are read before clearFaults, which would otherwise hide a fault that was not used
    // up.
    EXPECT_EQ(gpu::pendingRuntimeFaults(), 0) << "an injected runtime fault never struck";
    EXPECT_EQ(gpu::pendingFftFaults(), 0) << "an injected FFT fault never struck";
    gpu::clearFaults();
    Cuda::disable();
    cudaGetLastError();
    m_platform.reset();
}

int GpuFixture::useDevices(const std::vector<gpu::HostDevice>& devices)
{
    gpu::HostPlatform platform;
    platform.devices = devices;
    gpu::setHostPlatform(platform);
    const int selected = Cuda::init();
    // With -1 there is no device to make current.
    if (selected >= 0)
        cudaSetDevice(selected);
    cudaGetLastError();
    return selected;
}

void GpuFixture::disableDevice()
{
    Cuda::disable();
    cudaGetLastError();
}

void GpuFixture::failRuntimeCalls(cudaError_t code, const std::string& call, int count)
{
    gpu::injectRuntimeFault(code, count, call);
}

void GpuFixture::failFftCalls(cufftResult code, const std::string& call, int count)
{
    gpu::injectFftFault(code, count, call);
}

std::uint64_t GpuFixture::usedDeviceMemory()
{
    std::size_t free = 0;
    std::size_t total = 0;
    if (cudaMemGetInfo(&free, &total) != cudaSuccess) {
        // A failed query counts as 0 bytes, and its error is taken off so that it does not show up
        // in a later check.
        cudaGetLastError();
        return 0;
    }
    return total - free;
}

} // namespace zv::test
