#pragma once

// Test fixture of the algorithm library and the libraries on it: every test starts on a fresh
// host platform with one default device selected by zv::Cuda::init, no pending GPU faults and a
// clean error state, and leaves the GPU layer as it found it. Tests choose the road of the code
// under test: useDevices for device paths and memory sizes, disableDevice for the host paths
// (zv::Cuda::device() -1), failRuntimeCalls and failFftCalls for GPU failures. A fault still
// pending at the end of a test fails it: the path it was meant for was not taken.

#include <cuda/Fft.h>
#include <cuda/HostPlatform.h>
#include <cuda/Runtime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv::test {

class GpuFixture : public ::testing::Test
{
public:
    static constexpr std::uint64_t GiB = std::uint64_t(1) << 30;

    /// A device of the host platform; zv::Cuda::init prefers the one with most multiprocessors.
    static gpu::HostDevice device(const std::string& name, int multiProcessors = 16, std::uint64_t memory = 8 * GiB);
    /// Device memory in use on the calling thread's current device, in bytes.
    static std::uint64_t usedDeviceMemory();

protected:
    void SetUp() override;
    void TearDown() override;

    /// Replaces the devices, selects one with zv::Cuda::init and makes it current on the
    /// calling thread; returns its index (-1 when none qualifies).
    int useDevices(const std::vector<gpu::HostDevice>& devices);
    /// No device in use: zv::Cuda::device() is -1.
    void disableDevice();

    /// The next count runtime calls named call ("cudaMalloc", "launch", ...; any when empty)
    /// fail with code.
    static void failRuntimeCalls(cudaError_t code, const std::string& call = {}, int count = 1);
    /// The same for cuFFT calls ("cufftPlan2d", "cufftExecC2C", ...).
    static void failFftCalls(cufftResult code, const std::string& call = {}, int count = 1);

private:
    std::unique_ptr<gpu::ScopedHostPlatform> m_platform;
};

} // namespace zv::test
