/*
 * Drives the static Cuda interface against simulated devices: a test describes a platform with
 * usePlatform or injects a runtime fault, calls Cuda::init and reads back the device, the error
 * text, the memory figures and the log. Device selection is a parameterised suite in which one row
 * holds both the platform and the expected outcome. The other tests follow the state through init,
 * disable, reset and a second init. That state sits in a static manager, m_instance, so the order
 * of calls inside a test matters. An injected fault names one runtime call and is set just before
 * the step that is to meet it.
 */
#include "GpuTestSupport.h"

#include <testsupport/LogCapture.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace zv::test {
namespace {

using CudaTest = GpuTest;

// One row of the selection table: the simulated platform, then what Cuda has to report after init
// on it. expectedDevice is an index into devices, or -1 when none may be chosen.
struct SelectionCase
{
    // Becomes the suffix of the test's name, so it must be unique in the table and, by
    // GoogleTest's rule, hold only letters, digits and underscores.
    const char* name;
    std::vector<gpu::HostDevice> devices;
    // Versions in CUDA's integer form, major * 1000 + minor * 10: 12040 is 12.4 and 11080 is 11.8.
    int driver;
    int runtime;
    int expectedDevice;
    // Compared as a whole with Cuda::errorString(), unlike expectedLog, which only has to occur
    // within a line.
    std::string expectedError;
    bool expectedAdvanced;
    std::string expectedLog; // fragment of one log line
};

// Adds WithParamInterface to the fixture rather than deriving from TestWithParam, which would
// bring in a second testing::Test base beside the one of GpuTest.
class DeviceSelectionTest : public GpuTest, public ::testing::WithParamInterface<SelectionCase>
{
};

// The cast comes before the shift so that products such as 24 * GiB are formed in 64 bits.
constexpr std::uint64_t GiB = std::uint64_t(1) << 30;
// 3 * 1073741824, the total memory from which the table expects regularization to be possible;
// 3221225471 bytes are too few.
constexpr std::uint64_t THREE_GiB = 3221225472ull;

TEST_P(DeviceSelectionTest, SelectsTheDeviceOrRecordsWhyNot)
{
    const auto& c = GetParam();
    usePlatform(c.devices, c.driver, c.runtime);
    // Capturing starts before init so that the lines written during the selection are caught.
    LogCapture log;
    EXPECT_EQ(Cuda::init(), c.expectedDevice);
    EXPECT_EQ(Cuda::device(), c.expectedDevice);
    EXPECT_EQ(Cuda::errorString(), c.expectedError);
    EXPECT_EQ(Cuda::advancedProcessingsCapable(), c.expectedAdvanced);
    if (c.expectedDevice >= 0) {
        // The index refers to the list that built the platform, so a total taken from another
        // device shows: where B wins, it must be B's 2 GiB and not A's 24 GiB.
        EXPECT_EQ(Cuda::totalGlobalMemory(), c.devices[c.expectedDevice].totalMemory);
        // Starts at -1 so that a cudaGetDevice that leaves it untouched does not pass for device
        // 0.
        int current = -1;
        cudaGetDevice(&current);
        EXPECT_EQ(current, c.expectedDevice);
    } else {
        EXPECT_EQ(Cuda::totalGlobalMemory(), 0u);
    }
    EXPECT_TRUE(log.contains(c.expectedLog)) << c.expectedLog;
}

// Rows stand on both sides of each limit. A capability of 3.7 is refused although its minor 7
// exceeds the 2 of 5.2, so major and minor have to be compared together. B wins with 40
// multiprocessors against 20 despite its smaller memory, and its 2 GiB then make it not advanced
// capable. With 40 against 40 the first device stays.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceSelectionTest,
    ::testing::Values(
        SelectionCase{
            "NoDevice", {}, 12040, 12040, -1, "No CUDA GPU found.", false, "cudaGetDeviceCount() resulted in 0"},
        SelectionCase{"ComputeCapability50IsRefused",
                      {GpuTest::device("Old Card", 5, 0, 8)},
                      12040,
                      12040,
                      -1,
                      "Your GPU (Old Card) doesn't support CUDA v5.2 or greater (max is v5.0)",
                      false,
                      "cuda device 0 (Old Card) doesn't support CUDA v5.2 or greater (max is v5.0)"},
        SelectionCase{"ComputeCapability52IsAccepted",
                      {GpuTest::device("Edge Card", 5, 2, 8)},
                      12040,
                      12040,
                      0,
                      "",
                      true,
                      "device=0 (Edge Card), is regularization capable=true"},
        SelectionCase{"MajorBelowFiveIsRefused",
                      {GpuTest::device("Ancient", 3, 7, 99)},
                      12040,
                      12040,
                      -1,
                      "Your GPU (Ancient) doesn't support CUDA v5.2 or greater (max is v3.7)",
                      false,
                      "Couldn't get device property for any device."},
        SelectionCase{"MostMultiprocessorsWinsOverMemory",
                      {GpuTest::device("A", 8, 6, 20, 24 * GiB), GpuTest::device("B", 7, 5, 40, 2 * GiB)},
                      12040,
                      12040,
                      1,
                      "",
                      false,
                      "device=1 (B), is regularization capable=false"},
        SelectionCase{"EqualCountsGoToTheLowerIndex",
                      {GpuTest::device("A", 8, 6, 40), GpuTest::device("B", 8, 6, 40)},
                      12040,
                      12040,
                      0,
                      "",
                      true,
                      "device=0 (A)"},
        SelectionCase{"UnqualifiedDevicesAreSkipped",
                      {GpuTest::device("Old", 5, 0, 80), GpuTest::device("New", 8, 6, 10)},
                      12040,
                      12040,
                      1,
                      "",
                      true,
                      "device=1 (New)"},
        SelectionCase{"ZeroMultiprocessorsIsNeverChosen",
                      {GpuTest::device("Empty", 8, 6, 0)},
                      12040,
                      12040,
                      -1,
                      "",
                      false,
                      "Couldn't get device property for any device."},
        SelectionCase{"OutdatedDriver",
                      {GpuTest::device("A", 8, 6, 40)},
                      11080,
                      12040,
                      -1,
                      "Your Nvidia GPU driver is outdated, please update to the latest version",
                      false,
                      "Outdated CUDA driver: 11080 / runtime: 12040"},
        SelectionCase{"ExactlyThreeGiBIsAdvancedCapable",
                      {GpuTest::device("A", 8, 6, 40, THREE_GiB)},
                      12040,
                      12040,
                      0,
                      "",
                      true,
                      "is regularization capable=true"},
        SelectionCase{"OneByteLessIsNot",
                      {GpuTest::device("A", 8, 6, 40, THREE_GiB - 1)},
                      12040,
                      12040,
                      0,
                      "",
                      false,
                      "is regularization capable=false"}),
    [](const auto& info) { return std::string(info.param.name); });

// Refusing a single device is a warning, while ending up with no device is an error; both lines
// come from the same init.
TEST_F(CudaTest, ComputeCapabilityRefusalIsLoggedAtWarningLevel)
{
    usePlatform({device("Old Card", 5, 0, 8)});
    LogCapture log;
    Cuda::init();
    EXPECT_TRUE(log.contains("doesn't support CUDA v5.2 or greater (max is v5.0)", spdlog::level::warn));
    EXPECT_TRUE(log.contains("Couldn't get device property for any device.", spdlog::level::err));
}

// Lets init fail at three successive stages. Each round calls init again after a failed one, so a
// failure must leave the next init free to get further: the cudaSetDevice fault is met only once
// counting and reading properties have succeeded.
TEST_F(CudaTest, RuntimeFailuresAreRecordedWithTheRuntimesText)
{
    struct Case
    {
        const char* call;
        cudaError_t code;
        // The part before the runtime's text, with its trailing space, since the two are joined
        // for the check.
        std::string logLine;
    };
    const Case cases[] = {
        {"cudaGetDeviceCount", cudaErrorInsufficientDriver, "cudaGetDeviceCount() resulted in "},
        {"cudaGetDeviceProperties", cudaErrorInvalidDevice, "cudaGetDeviceProperties() resulted in "},
        {"cudaSetDevice", cudaErrorInitializationError, "Error setting device: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        LogCapture log;
        gpu::injectRuntimeFault(c.code, 1, c.call);
        EXPECT_EQ(Cuda::init(), -1);
        EXPECT_EQ(Cuda::errorString(), cudaGetErrorString(c.code));
        EXPECT_TRUE(log.contains(c.logLine + cudaGetErrorString(c.code), spdlog::level::err));
    }
}

TEST_F(CudaTest, NotInitialisedBeforeInitAndAfterDisable)
{
    // Puts the test into the uninitialised state whatever went before; disable has to cope with
    // there being no manager.
    Cuda::disable();
    EXPECT_EQ(Cuda::device(), -1);
    EXPECT_EQ(Cuda::errorString(), "Cuda not initialised");
    EXPECT_FALSE(Cuda::advancedProcessingsCapable());
    EXPECT_EQ(Cuda::totalGlobalMemory(), 0u);

    EXPECT_EQ(Cuda::init(), 0);
    EXPECT_EQ(Cuda::errorString(), "");
    Cuda::disable();
    EXPECT_EQ(Cuda::device(), -1);
    EXPECT_EQ(Cuda::errorString(), "Cuda not initialised");
    // Besides the reported values, the manager object itself has to be gone.
    EXPECT_FALSE(Cuda::m_instance);
}

// Each init looks at the platform afresh: device 0 first, then B with 30 multiprocessors against
// 10, then nothing on an empty platform. Results of an earlier success must not linger after the
// last one.
TEST_F(CudaTest, SecondInitRepeatsTheSelectionAndReplacesTheManager)
{
    EXPECT_EQ(Cuda::init(), 0);
    usePlatform({device("A", 8, 6, 10), device("B", 8, 6, 30)});
    EXPECT_EQ(Cuda::init(), 1);
    EXPECT_NE(Cuda::m_instance.get(), nullptr);
    // Only the calling thread is bound to the selected device.
    int elsewhere = -1;
    // A new thread starts on device 0, which differs from the selected 1; that is why two devices
    // are needed here. The join ends the write before elsewhere is read.
    std::thread([&] { cudaGetDevice(&elsewhere); }).join();
    EXPECT_EQ(elsewhere, 0);
    usePlatform({});
    EXPECT_EQ(Cuda::init(), -1);
    EXPECT_EQ(Cuda::errorString(), "No CUDA GPU found.");
    EXPECT_FALSE(Cuda::advancedProcessingsCapable());
}

TEST_F(CudaTest, AvailableMemoryFollowsAllocations)
{
    auto d = device("A", 8, 6, 10, 4 * GiB);
    // Set below the total so that a mix-up of the two figures shows.
    d.freeMemory = 2 * GiB;
    usePlatform({d});
    ASSERT_EQ(Cuda::init(), 0);
    EXPECT_EQ(Cuda::totalGlobalMemory(), 4 * GiB);
    EXPECT_EQ(Cuda::availableGlobalMemory(), 2 * GiB);
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 1 << 20), cudaSuccess);
    // The simulated device gives out exactly the requested 1048576 bytes, so the free memory falls
    // from 2147483648 to 2146435072.
    EXPECT_EQ(Cuda::availableGlobalMemory(), 2 * GiB - (1 << 20));
    cudaFree(p);

    LogCapture log;
    // A failed query gives 0 and records the runtime's text as the error, unlike a failed reset,
    // which is only logged.
    gpu::injectRuntimeFault(cudaErrorUnknown, 1, "cudaMemGetInfo");
    EXPECT_EQ(Cuda::availableGlobalMemory(), 0u);
    EXPECT_EQ(Cuda::errorString(), "unknown error");
    EXPECT_TRUE(log.contains("cudaMemGetInfo() resulted in unknown error", spdlog::level::err));
}

// Uses an allocation as the probe: cudaFree succeeds while the allocation exists and is refused
// once a reset has dropped it.
TEST_F(CudaTest, ResetCallsTheRuntimeOnlyWithAManagerAndKeepsItsState)
{
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 256), cudaSuccess);
    Cuda::reset(); // no manager: nothing happens
    EXPECT_EQ(cudaFree(p), cudaSuccess);

    ASSERT_EQ(Cuda::init(), 0);
    ASSERT_EQ(cudaMalloc(&p, 256), cudaSuccess);
    Cuda::reset();
    // The refusal is the evidence that the runtime was really reset; the manager still reports its
    // device afterwards.
    EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);
    EXPECT_EQ(Cuda::device(), 0);

    LogCapture log;
    gpu::injectRuntimeFault(cudaErrorUnknown, 1, "cudaDeviceReset");
    Cuda::reset();
    EXPECT_TRUE(log.contains("cudaDeviceReset() resulted in unknown error", spdlog::level::err));
    EXPECT_EQ(Cuda::errorString(), "");
    EXPECT_EQ(Cuda::device(), 0);
}

TEST_F(CudaTest, ExecuteCodeRunsOnceOnTheCallingThreadAndPassesExceptionsOn)
{
    int runs = 0;
    const auto caller = std::this_thread::get_id();
    // A default-constructed id equals that of no running thread, so a callable that was not run
    // fails the comparison.
    std::thread::id ranOn;
    Cuda::executeCode([&] {
        ++runs;
        ranOn = std::this_thread::get_id();
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranOn, caller);

    // A local type: an exception that was caught and replaced by its base class would no longer
    // match Marker.
    struct Marker : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(Cuda::executeCode([] { throw Marker("inner"); }), Marker);
    // Calling an empty std::function throws bad_function_call, which has to come through as well.
    EXPECT_THROW(Cuda::executeCode(std::function<void()>{}), std::bad_function_call);
}

} // namespace
} // namespace zv::test
