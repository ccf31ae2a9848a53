#include "GpuTestSupport.h"

#include <cuda/Runtime.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

namespace zv::test {
namespace {

using RuntimeTest = GpuTest;

TEST_F(RuntimeTest, DefaultPlatformIsOneDeviceWithEightGiB)
{
    int count = -1;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_EQ(prop.totalGlobalMem, std::size_t(8) << 30);
    EXPECT_GE(prop.major * 10 + prop.minor, 52);
    EXPECT_GT(prop.multiProcessorCount, 0);
    EXPECT_EQ(prop.maxThreadsPerBlock, 1024);
    std::size_t free = 0, total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(total, std::size_t(8) << 30);
    EXPECT_EQ(free, total);
}

TEST_F(RuntimeTest, PlatformIsReadFromTheEnvironmentTexts)
{
    const auto p = gpu::hostPlatformFromText(
        "name=Big One, cc=8.6, sm=40, mem=8GiB;name=Old,cc=5.0,sm=2,mem=512MiB,free=1KiB", "12020", "12040");
    ASSERT_EQ(p.devices.size(), 2u);
    EXPECT_EQ(p.devices[0].name, "Big One");
    EXPECT_EQ(p.devices[0].major, 8);
    EXPECT_EQ(p.devices[0].minor, 6);
    EXPECT_EQ(p.devices[0].multiProcessorCount, 40);
    EXPECT_EQ(p.devices[0].totalMemory, std::uint64_t(8) << 30);
    EXPECT_FALSE(p.devices[0].freeMemory.has_value());
    EXPECT_EQ(p.devices[1].totalMemory, std::uint64_t(512) << 20);
    EXPECT_EQ(p.devices[1].freeMemory, std::uint64_t(1024));
    EXPECT_EQ(p.driverVersion, 12020);
    EXPECT_EQ(p.runtimeVersion, 12040);

    EXPECT_TRUE(gpu::hostPlatformFromText("none", nullptr, nullptr).devices.empty());
    EXPECT_TRUE(gpu::hostPlatformFromText("", nullptr, nullptr).devices.empty());
    EXPECT_EQ(gpu::hostPlatformFromText(nullptr, nullptr, nullptr).devices.size(), 1u);
    EXPECT_EQ(gpu::hostPlatformFromText("mem=3221225472", nullptr, nullptr).devices.at(0).totalMemory, 3221225472u);

    for (const char* bad : {"cc=8", "sm=x", "mem=12XB", "colour=red", "name"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(gpu::hostPlatformFromText(bad, nullptr, nullptr), std::invalid_argument);
    }
    EXPECT_THROW(gpu::hostPlatformFromText(nullptr, "12.4", nullptr), std::invalid_argument);
}

TEST_F(RuntimeTest, WithoutDevicesEveryDeviceCallFailsWithNoDevice)
{
    usePlatform({});
    int count = -1;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 0);
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorNoDevice);
    EXPECT_EQ(cudaSetDevice(0), cudaErrorNoDevice);
    cudaStream_t s = nullptr;
    EXPECT_EQ(cudaStreamCreate(&s), cudaErrorNoDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
}

TEST_F(RuntimeTest, CurrentDeviceIsPerThread)
{
    usePlatform({device("A", 8, 6, 10), device("B", 8, 6, 20)});
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    int mine = -1;
    cudaGetDevice(&mine);
    EXPECT_EQ(mine, 1);
    int other = -1;
    std::thread([&] { cudaGetDevice(&other); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
    cudaDeviceProp prop{};
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 2), cudaErrorInvalidDevice);
}

TEST_F(RuntimeTest, LastErrorIsPerThreadPeekKeepsItGetClearsIt)
{
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(7), cudaErrorInvalidDevice);
    // A later success leaves the error in place.
    int count = 0;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    cudaError_t seenByOther = cudaErrorUnknown;
    std::thread([&] { seenByOther = cudaPeekAtLastError(); }).join();
    EXPECT_EQ(seenByOther, cudaSuccess);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(RuntimeTest, ErrorStringsAndNames)
{
    const std::pair<cudaError_t, std::string> cases[] = {
        {cudaSuccess, "no error"},
        {cudaErrorInvalidValue, "invalid argument"},
        {cudaErrorMemoryAllocation, "out of memory"},
        {cudaErrorInvalidConfiguration, "invalid configuration argument"},
        {cudaErrorNoDevice, "no CUDA-capable device is detected"},
        {cudaErrorInvalidDevice, "invalid device ordinal"},
        {cudaErrorLaunchFailure, "unspecified launch failure"},
        {static_cast<cudaError_t>(12345), "unrecognized error code"},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(cudaGetErrorString(code), text);
    }
    EXPECT_STREQ(cudaGetErrorName(cudaErrorMemoryAllocation), "cudaErrorMemoryAllocation");
}

TEST_F(RuntimeTest, AllocationsAreAlignedAndCountedAgainstFreeMemory)
{
    auto d = device("Small", 8, 6, 10, 1 << 20);
    d.freeMemory = 64 * 1024;
    usePlatform({d});
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 40000), cudaSuccess);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 256, 0u);
    std::size_t free = 0, total = 0;
    cudaMemGetInfo(&free, &total);
    EXPECT_EQ(free, 64 * 1024 - 40000u);
    EXPECT_EQ(total, 1u << 20);
    EXPECT_EQ(cudaMalloc(&b, 40000), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    ASSERT_EQ(cudaFree(a), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 40000), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    int local = 0;
    EXPECT_EQ(cudaFree(&local), cudaErrorInvalidValue);
    void* none = &local;
    EXPECT_EQ(cudaMalloc(&none, 0), cudaSuccess);
    EXPECT_EQ(none, nullptr);
}

// Arrays of some megabytes go back to the system when they are freed, also after a larger one
// was: the C library would otherwise serve them from its heap, whose freed pages the process
// keeps, once it had raised its threshold for mapping blocks to the freed array's size. A block
// freed inside the heap serves any later request it can hold, mapped threshold or not, and the
// tests before this one leave such blocks behind: it runs in a process of its own, started afresh
// (not forked from this one, whose heap it would share).
TEST_F(RuntimeTest, ArraysOfSomeMegabytesGoBackToTheSystemWhenFreed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "The sanitizer's allocator stands in for the C library's";
#endif
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            void* larger = nullptr;
            if (cudaMalloc(&larger, std::size_t(24) << 20) != cudaSuccess)
                std::_Exit(2);
            std::memset(larger, 1, std::size_t(24) << 20);
            cudaFree(larger);
            int failed = 0;
            for (const std::size_t size : {std::size_t(4) << 20, std::size_t(8) << 20, std::size_t(20) << 20}) {
                const std::size_t mapped = mallinfo2().hblkhd;
                void* array = nullptr;
                if (cudaMalloc(&array, size) != cudaSuccess)
                    std::_Exit(2);
                const std::size_t held = mallinfo2().hblkhd;
                cudaFree(array);
                const std::size_t after = mallinfo2().hblkhd;
                if (held < mapped + size || after + size > held) {
                    std::fprintf(stderr, "%zu bytes: %zu mapped before, %zu with the array, %zu after\n", size, mapped,
                                 held, after);
                    failed = 1;
                }
            }
            std::fflush(stderr);
            std::_Exit(failed);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(RuntimeTest, CopiesAndMemsetMoveBytesInOrderOnEveryStream)
{
    std::vector<std::uint8_t> host(1000);
    for (std::size_t i = 0; i < host.size(); ++i)
        host[i] = static_cast<std::uint8_t>(i * 7);
    std::uint8_t* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, host.size()), cudaSuccess);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);

    for (cudaStream_t s : {cudaStream_t(nullptr), cudaStreamPerThread, cudaStreamLegacy, stream}) {
        std::vector<std::uint8_t> back(host.size(), 0);
        ASSERT_EQ(cudaMemcpyAsync(dev, host.data(), host.size(), cudaMemcpyHostToDevice, s), cudaSuccess);
        ASSERT_EQ(cudaMemsetAsync(dev + 10, 0xAB, 5, s), cudaSuccess);
        ASSERT_EQ(cudaMemcpyAsync(back.data(), dev, back.size(), cudaMemcpyDeviceToHost, s), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
        for (std::size_t i = 0; i < host.size(); ++i)
            ASSERT_EQ(back[i], (i >= 10 && i < 15) ? 0xAB : host[i]) << i;
    }
    std::uint8_t* dev2 = nullptr;
    ASSERT_EQ(cudaMalloc(&dev2, host.size()), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(dev2, dev, host.size(), cudaMemcpyDeviceToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemset(dev2, 0, 10), cudaSuccess);
    std::vector<std::uint8_t> back(host.size());
    ASSERT_EQ(cudaMemcpy(back.data(), dev2, host.size(), cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(back[9], 0);
    EXPECT_EQ(back[20], host[20]);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);

    EXPECT_EQ(cudaMemcpy(nullptr, dev, 4, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(back.data(), dev, 4, static_cast<cudaMemcpyKind>(9)), cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaMemcpy(nullptr, nullptr, 0, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(cudaMemset(nullptr, 0, 4), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaFree(dev), cudaSuccess);
    EXPECT_EQ(cudaFree(dev2), cudaSuccess);
}

TEST_F(RuntimeTest, LargeCopiesMoveEveryByteAlsoBetweenOverlappingRanges)
{
    // Large enough to be split over workers, with a length that no split divides evenly; the
    // overlapping moves must keep memmove's result in both directions.
    const std::size_t count = (std::size_t(24) << 20) + 13;
    std::vector<std::uint8_t> host(count);
    for (std::size_t i = 0; i < count; ++i)
        host[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    std::uint8_t* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, count + 4096), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(dev, host.data(), count, cudaMemcpyHostToDevice), cudaSuccess);
    std::vector<std::uint8_t> back(count, 0);
    ASSERT_EQ(cudaMemcpy(back.data(), dev, count, cudaMemcpyDeviceToHost), cudaSuccess);
    ASSERT_TRUE(back == host);

    ASSERT_EQ(cudaMemcpy(dev + 4096, dev, count, cudaMemcpyDeviceToDevice), cudaSuccess);
    std::vector<std::uint8_t> shifted(count);
    ASSERT_EQ(cudaMemcpy(shifted.data(), dev + 4096, count, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_TRUE(shifted == host) << "moved up over itself";
    ASSERT_EQ(cudaMemcpy(dev + 1, dev + 4096, count, cudaMemcpyDeviceToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(shifted.data(), dev + 1, count, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_TRUE(shifted == host) << "moved down over itself";
    EXPECT_EQ(cudaFree(dev), cudaSuccess);
}

TEST_F(RuntimeTest, StreamHandlesAreValidated)
{
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    // The handle is gone now.
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamDestroy(nullptr), cudaErrorInvalidResourceHandle);
    int x = 0;
    EXPECT_EQ(cudaMemsetAsync(&x, 0, sizeof x, stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(x, 0);
}

TEST_F(RuntimeTest, DeviceResetReleasesTheDevicesMemoryAndStreams)
{
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 4096), cudaSuccess);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    std::size_t free = 0, total = 0;
    cudaMemGetInfo(&free, &total);
    EXPECT_EQ(free, total);
    EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaErrorInvalidResourceHandle);
}

TEST_F(RuntimeTest, InjectedFaultsFailTheNextCallsAndSetTheLastError)
{
    gpu::injectRuntimeFault(cudaErrorMemoryAllocation, 2);
    EXPECT_EQ(gpu::pendingRuntimeFaults(), 2);
    void* p = nullptr;
    int count = 0;
    EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorMemoryAllocation);
    EXPECT_EQ(gpu::pendingRuntimeFaults(), 0);
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);

    // A fault aimed at one call lets the others through.
    gpu::injectRuntimeFault(cudaErrorUnknown, 1, "cudaMemcpyAsync");
    ASSERT_EQ(cudaMalloc(&p, 16), cudaSuccess);
    char host[16] = {};
    EXPECT_EQ(cudaMemcpy(p, host, 16, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(p, host, 16, cudaMemcpyHostToDevice), cudaErrorUnknown);
    EXPECT_EQ(cudaMemcpyAsync(p, host, 16, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaFree(p), cudaSuccess);

    // Error-state queries never consume a fault.
    gpu::injectRuntimeFault(cudaErrorUnknown, 1);
    cudaGetLastError();
    cudaPeekAtLastError();
    cudaGetErrorString(cudaErrorUnknown);
    EXPECT_EQ(gpu::pendingRuntimeFaults(), 1);
    gpu::clearFaults();
    EXPECT_EQ(gpu::pendingRuntimeFaults(), 0);
}

} // namespace
} // namespace zv::test
