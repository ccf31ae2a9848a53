/*
 * Checks the life of a CUDA processing chain, from configuration through guarded calls to
 * destruction. Test chains are built from a body and, where needed, a configure step that
 * allocates from a device memory pool. One typed test takes each listed chain type through the
 * whole cycle; the others use single chain types to pin down error translation, device selection
 * per thread, running without a device, and argument passing.
 */
#include "ChainRows.h"

#include <algochain/ProcessingFatalError.h>
#include <algochain/proc/cuda/CudaException.h>
#include <algochain/testing/GpuFixture.h>

#include <cuda/Cuda.h>
#include <cuda/Runtime.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>

namespace zv::test {
namespace {

using algochain::ProcChainCuda;
using algochain::ProcessingFatalError;

template <class Row>
class ProcChainCudaRowTest : public GpuFixture
{
};

TYPED_TEST_SUITE(ProcChainCudaRowTest, CudaChainRows);

TYPED_TEST(ProcChainCudaRowTest, DerivesConfiguresCallsAndResets)
{
    // Ties this suite to the size of the chain table: a change in the row count stops the build
    // until the number here is changed too.
    static_assert(CUDA_CHAIN_ROW_COUNT == 23);
    using Base = typename CudaOf<typename TypeParam::Chain>::type;
    using Row = typename TypeParam::Chain;
    auto calls = std::make_shared<int>(0);
    {
        TestCudaChain<Base> chain(countingBody<Row>(calls), [](DeviceMem& pool) { pool.managedDeviceArray<float>(8); });
        EXPECT_TRUE(chain.isCuda());
        // Memory is in use before the first call, so configuration has already happened during
        // construction.
        EXPECT_GT(this->usedDeviceMemory(), 0u);
        callWithDefaults<Row>(chain);
        EXPECT_EQ(*calls, 1);
        chain.drop();
        EXPECT_THROW(callWithDefaults<Row>(chain), LogicError);
    }
    // The inner scope has ended, so the chain is destroyed by now and its pool must have returned
    // everything.
    EXPECT_EQ(this->usedDeviceMemory(), 0u);
}

/// Row 58 of the table: three floats from a device pointer.
using TiltChain = ProcChainCuda<std::array<float, 3>, const float*>;

using ProcChainCudaTest = GpuFixture;

TEST_F(ProcChainCudaTest, GpuFailureInTheBodyBecomesFatalErrorAndTheChainStaysUsable)
{
    // Kept outside the body so that its text can be compared with both the translated exception
    // and the log line.
    const CudaException failure("Processing Error", "Sorry", "launch failed");
    const TestCudaChain<TiltChain> chain([&](const float* p) {
        if (p == nullptr)
            throw failure;
        return std::array<float, 3>{1, 2, 3};
    });
    LogCapture log;
    try {
        chain(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const ProcessingFatalError& e) {
        EXPECT_EQ(std::string(e.what()), std::string(failure.what()));
    }
    const auto lines = log.matching("[Algochain");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_TRUE(lines[0].text.ends_with(" " + std::string(failure.what()) + "\r\n"));

    // A host address is enough here, because the body only tests the pointer for null and never
    // reads through it.
    const float value = 0;
    EXPECT_EQ(chain(&value), (std::array<float, 3>{1, 2, 3}));
}

TEST_F(ProcChainCudaTest, OtherExceptionsPassUnlogged)
{
    // Captured by reference, so changing it switches the exception thrown by the same const chain.
    int kind = 0;
    const TestCudaChain<TiltChain> chain([&](const float*) -> std::array<float, 3> {
        if (kind == 0)
            throw LogicError("bad size");
        throw ProcessingFatalError("from a step");
    });
    LogCapture log;
    EXPECT_THROW(chain(nullptr), LogicError);
    kind = 1;
    EXPECT_THROW(chain(nullptr), ProcessingFatalError);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ProcChainCudaTest, EveryEntryPointSelectsTheChosenDeviceOnItsOwnThread)
{
    // The fixture picks index 1, the larger device. A new host thread starts with device 0
    // current, so a thread that reports 1 shows that the chain selected the device there.
    ASSERT_EQ(useDevices({device("Small", 8), device("Big", 40)}), 1);
    struct Seen
    {
        int configured = -1;
        int called = -1;
        int destroyed = -1;
        std::uint64_t usedAtBodyDrop = 1;
    };
    auto seen = std::make_shared<Seen>();
    struct DropWitness
    {
        std::shared_ptr<Seen> seen;
        // Runs when the last shared owner lets go, which records the current device and the memory
        // still in use at the moment the chain's body is destroyed.
        ~DropWitness()
        {
            cudaGetDevice(&seen->destroyed);
            seen->usedAtBodyDrop = GpuFixture::usedDeviceMemory();
        }
    };
    auto witness = std::make_shared<DropWitness>(DropWitness{seen});

    std::unique_ptr<TestCudaChain<TiltChain>> chain;
    std::thread builder([&] {
        chain = std::make_unique<TestCudaChain<TiltChain>>(
            [witness, seen](const float*) {
                cudaGetDevice(&seen->called);
                return std::array<float, 3>{};
            },
            [seen](DeviceMem& pool) {
                cudaGetDevice(&seen->configured);
                // Gives the pool 256 * 8 = 2048 bytes to hold, so a body destroyed before the pool
                // would see memory still in use.
                pool.managedDeviceArray<float2>(256);
            });
    });
    builder.join();
    // Leaves the body as the only owner of the witness; otherwise its destructor would wait for
    // the end of the test instead of running on the destroyer thread. Each join also orders the
    // writes to seen before the checks that follow it.
    witness.reset();
    EXPECT_EQ(seen->configured, 1);

    std::thread caller([&] { (*chain)(nullptr); });
    caller.join();
    EXPECT_EQ(seen->called, 1);

    std::thread destroyer([&] { chain.reset(); });
    destroyer.join();
    EXPECT_EQ(seen->destroyed, 1);
    EXPECT_EQ(seen->usedAtBodyDrop, 0u) << "the pool goes before the body";
}

TEST_F(ProcChainCudaTest, WithoutDeviceTheChainStillBuildsAndRunsWithCleanErrorState)
{
    disableDevice();
    ASSERT_EQ(Cuda::device(), -1);
    // Starts as an error, so cudaSuccess can only have been written by the body.
    cudaError_t seenInBody = cudaErrorUnknown;
    {
        const TestCudaChain<TiltChain> chain(
            [&](const float*) {
                // cudaGetLastError also resets the stored error, so this reading shows the state
                // in which the body was entered, and the one after the scope covers what the call
                // and the destruction leave behind.
                seenInBody = cudaGetLastError();
                return std::array<float, 3>{4, 5, 6};
            },
            [](DeviceMem& pool) { pool.managedDeviceArray<float>(4); });
        EXPECT_EQ(chain(nullptr), (std::array<float, 3>{4, 5, 6}));
    }
    EXPECT_EQ(seenInBody, cudaSuccess) << "the failed selection is not left for the body's checks";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(ProcChainCudaTest, ReferenceInputArrivesAsTheCallersObject)
{
    // Row 60: a device pointer and three demodulation values by const reference.
    using PolarChain = ProcChainCuda<std::tuple<int, int, int, float*>, float*, const std::array<double, 3>&>;
    // Holds the address the body received; a copy made anywhere on the way would have a different
    // one.
    const std::array<double, 3>* seen = nullptr;
    const TestCudaChain<PolarChain> chain([&](float* p, const std::array<double, 3>& values) {
        seen = &values;
        return std::tuple<int, int, int, float*>{1, 2, 3, p};
    });
    const std::array<double, 3> values{0.5, 1.5, 2.5};
    float buffer = 0;
    EXPECT_EQ(std::get<3>(chain(&buffer, values)), &buffer);
    EXPECT_EQ(seen, &values);
}

TEST_F(ProcChainCudaTest, UnconfiguredChainRefusesThroughTheGuardedCall)
{
    class NeverConfigured : public TiltChain
    {
        // Hands back a value-initialised Body, so the call has nothing to run and must throw and
        // log the refusal once.
        Body cudaConfigure() override { return {}; }
    };
    const NeverConfigured chain;
    LogCapture log;
    EXPECT_THROW(chain(nullptr), LogicError);
    EXPECT_EQ(log.matching("Processing chain is not configured").size(), 1u);
}

} // namespace
} // namespace zv::test
