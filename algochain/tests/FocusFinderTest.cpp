/*
 * Checks the two focus finders, which take a raw float volume of depth × rows × columns and return
 * the sharpest slice as an offset from the middle slice, depth / 2. Synthetic volumes put a
 * texture or a checkerboard into chosen slices, so the expected offset can be worked out by hand.
 * The parameterised tests hold the CPU and GPU finders to the same results; the later ones pin
 * where they differ: slice scoring, logging, accepted sizes and error handling. The masks and the
 * factory are tested directly. Tests that touch the device run on GpuFixture, and those that
 * change the logger level or inject failures must leave the shared state usable afterwards.
 */
#include "bestFocusFinder/BestFocusFinderCpu.h"
#include "bestFocusFinder/BestFocusFinderThrust.h"

#include <algochain/bestFocusFinder/BestFocusFinderFactory.h>
#include <algochain/proc/cuda/CudaException.h>
#include <algochain/testing/GpuFixture.h>
#include <logging/Logger.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {
namespace {

constexpr double PI = 3.141592653589793;

/// A depth × n × n volume of zeros.
struct Volume
{
    // depth and n must stay declared before data, because the default initialiser of data reads
    // both. They also come first so that Volume{5, 64} sets the sizes and leaves data to be
    // allocated as zeros.
    int depth;
    int n;
    std::vector<float> data = std::vector<float>(static_cast<std::size_t>(depth * n * n), 0.0f);

    std::array<int, 3> dims() const { return {depth, n, n}; }
    // Slices lie one after another in row-major order, so with n = 64 slice 2 starts at element 2
    // · 4096 = 8192. The index is not checked against depth.
    float* slice(int z) { return data.data() + static_cast<std::size_t>(z * n * n); }

    /// A sinusoid of `cycles` periods across the columns: in the band the focus measure passes.
    Volume& texture(int z, float amplitude, int cycles = 5)
    {
        // The slice is overwritten, not added to. Whole periods fit across the row, so the mean is
        // zero up to rounding; with n = 64 and 5 cycles one period is 12.8 pixels.
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                slice(z)[r * n + c] = amplitude * static_cast<float>(std::sin(2 * PI * cycles * c / n));
        return *this;
    }

    /// +amplitude and −amplitude on alternate pixels: contrast exactly amplitude, and far above
    /// the band the measure passes.
    Volume& checkerboard(int z, float amplitude)
    {
        // With an even n both signs occur equally often, so the mean is exactly 0 and every pixel
        // lies exactly amplitude away from it. That lets a test place a threshold right on the
        // contrast.
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                slice(z)[r * n + c] = (r + c) % 2 == 0 ? amplitude : -amplitude;
        return *this;
    }
};

/// Each test runs on the CPU and on the GPU finder.
class FocusFinderTest : public GpuFixture, public ::testing::WithParamInterface<VolumeGeneratorType>
{
protected:
    // Builds a new finder of the parameterised kind for the volume's dimensions. find() gets a
    // bare pointer without a size, so it must be given the data of a volume with these same
    // dimensions.
    std::unique_ptr<IBestFocusFinder> finder(const Volume& v, double threshold)
    {
        return bestFocusFinderFactory(GetParam(), v.dims(), threshold);
    }
};

// The name generator ends each test name in cpu or gpu instead of an index, so one finder can be
// picked with a test filter. Another kind added to the values would also be called gpu and clash.
INSTANTIATE_TEST_SUITE_P(BothFinders, FocusFinderTest,
                         ::testing::Values(VolumeGeneratorType::CPU, VolumeGeneratorType::GPU),
                         [](const auto& info) { return info.param == VolumeGeneratorType::CPU ? "cpu" : "gpu"; });

TEST_P(FocusFinderTest, TheTexturedSliceIsTheOffsetFromTheMiddle)
{
    // The middle is depth / 2 in integer division, so even depths use the upper of the two central
    // slices: depth 4 with slice 0 gives 0 - 2 = -2, and depth 5 with slice 4 gives 4 - 2 = 2.
    for (const auto& [depth, k] : std::vector<std::array<int, 2>>{{5, 4}, {4, 0}, {7, 3}, {6, 1}}) {
        SCOPED_TRACE(::testing::Message() << "depth " << depth << ", slice " << k);
        Volume v{depth, 64};
        v.texture(k, 1.0f);
        EXPECT_EQ(finder(v, 5e-4)->find(v.data.data()), k - depth / 2);
    }
}

TEST_P(FocusFinderTest, TiesGoToTheLowerIndexAndDepthOneGivesZero)
{
    Volume v{6, 64};
    // Slices 1 and 4 hold identical data and so score the same. The higher one is written first,
    // which shows that the index decides and not the order of writing.
    v.texture(4, 1.0f).texture(1, 1.0f);
    EXPECT_EQ(finder(v, 5e-4)->find(v.data.data()), 1 - 3);

    Volume single{1, 64};
    single.texture(0, 1.0f);
    EXPECT_EQ(finder(single, 5e-4)->find(single.data.data()), 0);
}

TEST_P(FocusFinderTest, AContrastEqualToTheThresholdIsNotFlagged)
{
    // At threshold 1.0 the comparison has to be strict: slice 0 has contrast 1.0, is not flagged,
    // and the middle slice is returned as 0. At 0.999 the same slice is flagged and gives 0 - 2 =
    // -2.
    Volume v{5, 64};
    v.checkerboard(0, 1.0f);
    EXPECT_EQ(finder(v, 1.0)->find(v.data.data()), 0);
    EXPECT_EQ(finder(v, 0.999)->find(v.data.data()), -2);
}

TEST_P(FocusFinderTest, AConstantVolumeGivesZeroAndIsLeftUnchanged)
{
    // Slice levels run from 0 to 4, so a finder that took brightness for contrast would not return
    // the middle. Threshold 0.0 is the edge case, since a constant slice has a contrast of exactly
    // 0, which does not exceed it.
    Volume v{5, 64};
    for (std::size_t i = 0; i < v.data.size(); ++i)
        v.data[i] = static_cast<float>(i / (64 * 64)); // every slice constant, different levels
    // find() gets a pointer to the caller's data, and the later comparison with this copy shows
    // that neither finder works in place on it.
    const auto copy = v.data;
    for (double threshold : {0.0, 5e-4}) {
        EXPECT_EQ(finder(v, threshold)->find(v.data.data()), 0);
    }
    EXPECT_EQ(v.data, copy);
}

TEST_F(GpuFixture, CpuAndGpuDifferOnUnflaggedSlices)
{
    // Slice 1 passes the threshold but holds only the highest frequencies; slice 3 stays below
    // it and is in the band. The CPU scores only slice 1, the GPU scores every slice.
    Volume v{5, 64};
    v.checkerboard(1, 1.0f).texture(3, 0.4f);
    // Both calls see the same data and threshold, so the differing results, -1 and 1, come from
    // the scoring alone. Giving both finders the same slice filter would change one of these two
    // expectations.
    EXPECT_EQ(bestFocusFinderFactory(VolumeGeneratorType::CPU, v.dims(), 0.5)->find(v.data.data()), 1 - 2);
    EXPECT_EQ(bestFocusFinderFactory(VolumeGeneratorType::GPU, v.dims(), 0.5)->find(v.data.data()), 3 - 2);
}

TEST_F(GpuFixture, NoHotspotGivesZeroWithTheCpuDebugLine)
{
    const auto logger = logger::getLogger("Algochain");
    // The logger is shared by name across the process, so its level is saved here and put back at
    // the end. Trace level is needed because the captured lines are at debug and trace level,
    // which a higher setting would drop.
    const auto level = logger->level();
    logger->set_level(spdlog::level::trace);
    Volume v{3, 48};
    v.texture(2, 1e-4f);
    {
        // Each finder has its own capture in its own scope, so the CPU lines cannot show up in the
        // check that the GPU finder logs nothing. The amplitude 1e-4 keeps slice 2 below the
        // threshold 5e-4.
        LogCapture log;
        EXPECT_EQ(BestFocusFinderCpu(v.dims(), 5e-4).find(v.data.data()), 0);
        EXPECT_TRUE(
            log.contains("no hotspot in the volume -> choose middle slice as the best one", spdlog::level::debug));
        EXPECT_TRUE(log.contains("AFP2: slicesToProcess 0, min 0, max ", spdlog::level::trace));
    }
    {
        LogCapture log;
        // The GPU finder needs a power of two, so it gets its own volume of 64 × 64 slices; the 48
        // × 48 one is accepted by the CPU finder alone.
        Volume g{3, 64};
        EXPECT_EQ(BestFocusFinderThrust(g.dims(), 5e-4).find(g.data.data()), 0);
        EXPECT_TRUE(log.lines().empty());
    }
    logger->set_level(level);
}

TEST_F(GpuFixture, CpuFinderDimensionErrors)
{
    // Large enough for the biggest dimensions used below, so a find() that got past its checks
    // would still read inside the buffer.
    const std::vector<float> volume(10 * 512 * 512);
    expectLoggedThrow<std::runtime_error>(
        [&] {
            BestFocusFinderCpu({0, 512, 512}, 0).find(volume.data());
        },
        "configure() was not called yet, to make initial allocations & computations");
    // The limit is 40 for rows and for columns separately: 39 on either side is refused even if
    // the other is 512, and 40 × 40 passes below.
    for (const auto& dims : {std::array<int, 3>{10, 39, 512}, std::array<int, 3>{10, 512, 39}}) {
        expectLoggedThrow<std::runtime_error>([&] { BestFocusFinderCpu(dims, 0).find(volume.data()); },
                                              "dimensions are below the boundary values");
    }
    EXPECT_EQ(BestFocusFinderCpu({10, 40, 40}, 0).find(volume.data()), 0);
    EXPECT_THROW(BestFocusFinderCpu::gaussianMask(4, 4, 0.0), std::runtime_error);
}

TEST_F(GpuFixture, GpuFinderSizeErrors)
{
    // Powers of two from 16 to 512 must construct without an exception. Both objects are
    // temporaries and release their device memory at the end of the statement, on which the final
    // memory check relies.
    BestFocusFinderThrust({60, 512, 512}, 5e-4);
    BestFocusFinderThrust({60, 16, 16}, 5e-4);
    // Size 0 must be refused explicitly, since the usual bit test n & (n - 1) also yields 0 for it
    // and would take it for a power of two.
    for (const auto& dims : {std::array<int, 3>{60, 500, 500}, std::array<int, 3>{60, 0, 0}}) {
        expectLoggedThrow<std::runtime_error>([&] { BestFocusFinderThrust(dims, 5e-4); },
                                              "Implementation only works with dimensions which are power of 2");
    }
    expectLoggedThrow<std::runtime_error>(
        [] {
            BestFocusFinderThrust({4, 64, 128}, 5e-4);
        },
        "Implementation only works with square slices");
    // 4 · 512 · 1024 · 1024 bytes = 2^31: beyond the signed 32-bit byte count.
    for (const auto& dims : {std::array<int, 3>{512, 1024, 1024}, std::array<int, 3>{0, 64, 64}}) {
        expectLoggedThrow<std::runtime_error>([&] { BestFocusFinderThrust(dims, 5e-4); },
                                              "volume size is outside the supported range");
    }
    // Counts the accepted finders as well as the refused ones: a constructor that throws must
    // already have given back what it allocated.
    EXPECT_EQ(usedDeviceMemory(), 0u);
}

TEST_F(GpuFixture, GpuFailuresInFindAreLoggedCriticalAndRethrown)
{
    Volume v{3, 32};
    v.texture(0, 1.0f);
    // One finder serves all the failures and the last call, so find() must leave it reusable after
    // an exception. The final result 0 - 1 = -1 proves that it still computes.
    BestFocusFinderThrust finder(v.dims(), 5e-4);
    for (const std::string call : {"cudaMemcpy", "cufftExecC2C", "launch"}) {
        SCOPED_TRACE(call);
        // cuFFT reports its errors through its own result type, not through cudaError_t, so its
        // failure is injected by a separate helper.
        if (call == "cufftExecC2C")
            failFftCalls(CUFFT_EXEC_FAILED, call);
        else
            failRuntimeCalls(cudaErrorInvalidValue, call);
        LogCapture log;
        EXPECT_THROW(finder.find(v.data.data()), CudaException);
        EXPECT_TRUE(log.contains("Exception while running cuda code: ", spdlog::level::critical));
    }
    EXPECT_EQ(finder.find(v.data.data()), -1);
}

TEST_F(GpuFixture, GpuMaskIsZeroAtTheOriginAndNegativeElsewhere)
{
    const int n = 64;
    float* mask = nullptr;
    ASSERT_EQ(cudaMalloc(&mask, n * n * sizeof(float)), cudaSuccess);
    BestFocusFinderThrust::buildMask(mask, n);
    std::vector<float> host(n * n);
    ASSERT_EQ(cudaMemcpy(host.data(), mask, host.size() * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    // Freed before the value checks, because ASSERT_LT leaves the function at the first failing
    // element and would skip a later free.
    cudaFree(mask);
    EXPECT_EQ(host[0], 0.0f);
    for (std::size_t i = 1; i < host.size(); ++i)
        ASSERT_LT(host[i], 0.0f) << "index " << i;
    // Symmetric around the zero frequency, with wrap-around.
    EXPECT_EQ(host[1], host[n - 1]);
    // Index n is row 1, column 0, and (n - 1) · n is the last row, column 0, which stands for row
    // -1. For n = 64 that compares elements 64 and 4032, as the line above compares 1 and 63.
    EXPECT_EQ(host[n], host[(n - 1) * n]);
}

TEST(CpuMaskTest, TheZeroFrequencyIsAtIndexZeroForEvenAndOddSizes)
{
    // Odd sizes matter because shifting the centre to index 0 and shifting it back differ by one
    // element there, while for even sizes the two are the same. For 41 x 43 the wrapped neighbours
    // are 1 and 42, then 43 and 40 · 43 = 1720.
    for (const auto& [rows, cols] : std::vector<std::array<int, 2>>{{40, 40}, {41, 43}, {45, 40}}) {
        SCOPED_TRACE(::testing::Message() << rows << " x " << cols);
        const auto mask = BestFocusFinderCpu::bandPassMask(rows, cols);
        EXPECT_EQ(mask[0], 0.0);
        for (std::size_t i = 1; i < mask.size(); ++i)
            ASSERT_LT(mask[i], 0.0) << "index " << i;
        // Neighbours of the zero frequency on both sides, with wrap-around, are equal.
        EXPECT_DOUBLE_EQ(mask[1], mask[static_cast<std::size_t>(cols - 1)]);
        EXPECT_DOUBLE_EQ(mask[static_cast<std::size_t>(cols)], mask[static_cast<std::size_t>((rows - 1) * cols)]);
    }
}

TEST(FocusFinderFactoryTest, KindsAndTheTestFinder)
{
    const std::array<int, 3> dims{4, 64, 64};
    EXPECT_NE(dynamic_cast<BestFocusFinderCpu*>(bestFocusFinderFactory(VolumeGeneratorType::CPU, dims, 0).get()),
              nullptr);
    // The value 3 matches no kind, and the factory answers with null instead of throwing. An
    // unsuitable size for a known kind does throw, as the 48 x 48 GPU request shows.
    EXPECT_EQ(bestFocusFinderFactory(static_cast<VolumeGeneratorType>(3), dims, 0), nullptr);
    EXPECT_THROW(bestFocusFinderFactory(VolumeGeneratorType::GPU, {4, 48, 48}, 0), std::runtime_error);

    // The Test kind accepts dimensions and a threshold that the real finders could not use, and
    // its find() must not touch the pointer, since null is passed.
    auto first = bestFocusFinderFactory(VolumeGeneratorType::Test, {0, 0, 0}, -1);
    auto second = bestFocusFinderFactory(VolumeGeneratorType::Test, dims, 7);
    ASSERT_NE(first, nullptr);
    bool varies = false;
    int previous = first->find(nullptr);
    EXPECT_EQ(second->find(nullptr), previous);
    // The two finders are called in turn and must agree at each step, so a generator shared
    // between them would break the test. Neither the dimensions nor the threshold may affect the
    // sequence, and its values stay within -25 to 25.
    for (int i = 0; i < 500; ++i) {
        const int value = first->find(nullptr);
        EXPECT_EQ(second->find(nullptr), value);
        EXPECT_GE(value, -25);
        EXPECT_LE(value, 25);
        varies = varies || value != previous;
    }
    EXPECT_TRUE(varies);
}

TEST_F(GpuFixture, FactoryGpuKind)
{
    auto gpu = bestFocusFinderFactory(VolumeGeneratorType::GPU, {4, 64, 64}, 0);
    EXPECT_NE(dynamic_cast<BestFocusFinderThrust*>(gpu.get()), nullptr);
}

} // namespace
} // namespace zv::test
