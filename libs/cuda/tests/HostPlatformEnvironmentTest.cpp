#include <cuda/HostPlatform.h>
#include <cuda/Runtime.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace zv::test {
namespace {

// Runs only inside the child processes started below, whose environment sets the platform.
TEST(HostPlatformEnvironment, Probe)
{
    const char* probe = std::getenv("ZV_GPU_PROBE");
    if (probe == nullptr)
        GTEST_SKIP() << "runs only as the child of the tests below";
    LogCapture log;
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    if (std::string(probe) == "invalid") {
        // Unreadable settings leave the default platform, with a reason in the log.
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(log.contains("Ignoring the GPU platform settings: Invalid compute capability: 'x'",
                                 spdlog::level::err));
        std::printf("probe ran\n");
        return;
    }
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
    std::printf("probe ran\n");
}

// Runs this test program again with the given environment, limited to the probe.
void runProbe(const std::string& environment)
{
    const std::string command = environment + " /proc/" + std::to_string(::getpid())
                                + "/exe --gtest_filter=HostPlatformEnvironment.Probe 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, child))
        output.append(buffer, n);
    EXPECT_EQ(::pclose(child), 0) << output;
    EXPECT_NE(output.find("probe ran"), std::string::npos) << output;
}

TEST(HostPlatformEnvironment, EnvironmentSetsThePlatformOfTheProcess)
{
    runProbe("ZV_GPU_PROBE=valid ZV_GPU_DEVICES='name=Env A;name=Env B,cc=7.5,sm=3,mem=3GiB,free=1MiB' "
             "ZV_GPU_DRIVER_VERSION=11000");
}

TEST(HostPlatformEnvironment, UnreadableSettingsAreLoggedAndIgnored)
{
    runProbe("ZV_GPU_PROBE=invalid ZV_GPU_DEVICES='cc=x'");
}

} // namespace
} // namespace zv::test
