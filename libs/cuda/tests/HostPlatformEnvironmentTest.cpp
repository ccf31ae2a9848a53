#include <cuda/HostPlatform.h>
#include <cuda/Runtime.h>

#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cstddef>

namespace zv::test {
namespace {

// The platform is read from the environment once per process: each case runs in a fresh one.
TEST(HostPlatformEnvironment, EnvironmentSetsThePlatformOfTheProcess)
{
    if (!inFreshProcess({{"ZV_GPU_DEVICES", "name=Env A;name=Env B,cc=7.5,sm=3,mem=3GiB,free=1MiB"},
                         {"ZV_GPU_DRIVER_VERSION", "11000"}}))
        return;
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(count, 2);
    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 1), cudaSuccess);
    EXPECT_STREQ(prop.name, "Env B");
    EXPECT_EQ(prop.major, 7);
    EXPECT_EQ(prop.minor, 5);
    EXPECT_EQ(prop.multiProcessorCount, 3);
    EXPECT_EQ(prop.totalGlobalMem, std::size_t(3) << 30);
    int driver = 0;
    cudaDriverGetVersion(&driver);
    EXPECT_EQ(driver, 11000);
    std::size_t free = 0, total = 0;
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, std::size_t(1) << 20);
}

TEST(HostPlatformEnvironment, UnreadableSettingsAreLoggedAndIgnored)
{
    if (!inFreshProcess({{"ZV_GPU_DEVICES", "cc=x"}}))
        return;
    LogCapture log;
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    // Unreadable settings leave the default platform, with a reason in the log.
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(
        log.contains("Ignoring the GPU platform settings: Invalid compute capability: 'x'", spdlog::level::err));
}

} // namespace
} // namespace zv::test
