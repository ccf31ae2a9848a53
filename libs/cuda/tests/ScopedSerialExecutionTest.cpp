// Serial execution of one thread's work: launches on the calling thread, single-threaded FFT
// plans apart from the threaded ones of the same shape, other threads unaffected.

#include "FftTestSupport.h"
#include "GpuTestSupport.h"

#include <cuda/FftPlanning.h>
#include <cuda/Launch.h>
#include <cuda/ScopedSerialExecution.h>

#include <testsupport/ScopedEnv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <complex>
#include <future>
#include <thread>
#include <vector>

namespace zv::test {
namespace {

using ScopedSerialExecutionTest = GpuTest;

ZV_GPU_FN void recordThread(const gpu::KernelIndex& k, std::thread::id* out)
{
    out[k.globalX()] = std::this_thread::get_id();
}

double maxDeviation(const std::vector<cuComplex>& out, const std::vector<std::complex<double>>& expected)
{
    double worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        worst = std::max(worst, std::abs(std::complex<double>(out[i].x, out[i].y) - expected[i]));
    return worst;
}

/// The forward transform of input through a new plan of its shape.
std::vector<cuComplex> transformed(const Extents& shape, const std::vector<cuComplex>& input)
{
    cufftHandle plan = 0;
    EXPECT_EQ(makePlan(plan, shape), CUFFT_SUCCESS);
    std::vector<cuComplex> source = input;
    std::vector<cuComplex> out(input.size());
    EXPECT_EQ(cufftExecC2C(plan, source.data(), out.data(), CUFFT_FORWARD), CUFFT_SUCCESS);
    cufftDestroy(plan);
    return out;
}

/// Shapes no other test of the process plans (plans live as long as the process, also across
/// --gtest_repeat).
Extents fresh(Extents shape)
{
    static std::atomic<int> uses{0};
    shape.back() += 2 * uses++;
    return shape;
}

TEST_F(ScopedSerialExecutionTest, ScopesNestOnTheirOwnThreadOnly)
{
    EXPECT_FALSE(gpu::ScopedSerialExecution::active());
    {
        gpu::ScopedSerialExecution outer;
        EXPECT_TRUE(gpu::ScopedSerialExecution::active());
        EXPECT_FALSE(std::async(std::launch::async, [] { return gpu::ScopedSerialExecution::active(); }).get());
        {
            gpu::ScopedSerialExecution inner;
            EXPECT_TRUE(gpu::ScopedSerialExecution::active());
        }
        EXPECT_TRUE(gpu::ScopedSerialExecution::active()) << "the inner scope restores the outer one";
    }
    EXPECT_FALSE(gpu::ScopedSerialExecution::active());
}

TEST_F(ScopedSerialExecutionTest, LaunchRunsEveryBlockOnTheCallingThread)
{
    constexpr unsigned BLOCKS = 256;
    std::vector<std::thread::id> seen(BLOCKS * 4);
    {
        gpu::ScopedSerialExecution serial;
        ASSERT_EQ(gpu::launch(dim3(BLOCKS), dim3(4), recordThread, seen.data()), cudaSuccess);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::this_thread::get_id()), static_cast<long>(seen.size()));
    // Afterwards the thread's launches are spread again wherever OpenMP runs in parallel; the
    // result is the same either way.
    std::fill(seen.begin(), seen.end(), std::thread::id());
    ASSERT_EQ(gpu::launch(dim3(BLOCKS), dim3(4), recordThread, seen.data()), cudaSuccess);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::thread::id()), 0);
}

TEST_F(ScopedSerialExecutionTest, LargeTransformsGetASingleThreadedPlanOfTheirOwnSmallOnesShareTheirs)
{
    ScopedEnv estimate("ZV_FFTW_PLANNER", "estimate");
    struct Case
    {
        Extents shape;
        int serialPlans; // plans made by the serial use after the threaded one
    };
    // 3 x 181 x 257 reaches the size from which plans are threaded; 7 x 23 does not.
    const Case cases[] = {{fresh({3, 181, 257}), 1}, {fresh({7, 23}), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << product(c.shape) << " samples");
        const auto input = randomSamples(product(c.shape), 7);
        const auto expected = naiveDft(input, c.shape, CUFFT_FORWARD);
        const auto threaded = transformed(c.shape, input);
        const int before = gpu::fftPlanningStatistics().firstUsePlans;
        std::vector<cuComplex> serial;
        {
            gpu::ScopedSerialExecution scope;
            serial = transformed(c.shape, input);
        }
        EXPECT_EQ(gpu::fftPlanningStatistics().firstUsePlans - before, c.serialPlans);
        EXPECT_LT(maxDeviation(threaded, expected), 1e-2);
        EXPECT_LT(maxDeviation(serial, expected), 1e-2);
    }
}

TEST_F(ScopedSerialExecutionTest, SerialWorkersTransformSideBySide)
{
    ScopedEnv estimate("ZV_FFTW_PLANNER", "estimate");
    const Extents shape{256, 128};
    std::vector<std::vector<cuComplex>> inputs;
    for (unsigned seed = 0; seed < 4; ++seed)
        inputs.push_back(randomSamples(product(shape), seed));
    std::vector<std::vector<cuComplex>> alone;
    for (const auto& input : inputs)
        alone.push_back(transformed(shape, input));
    std::vector<std::future<std::vector<cuComplex>>> workers;
    for (const auto& input : inputs)
        workers.push_back(std::async(std::launch::async, [&shape, &input] {
            gpu::ScopedSerialExecution serial;
            return transformed(shape, input);
        }));
    for (std::size_t i = 0; i < workers.size(); ++i) {
        const auto out = workers[i].get();
        double worst = 0;
        for (std::size_t k = 0; k < out.size(); ++k)
            worst = std::max(worst,
                             double(std::abs(std::complex<float>(out[k].x - alone[i][k].x, out[k].y - alone[i][k].y))));
        EXPECT_LT(worst, 1e-3) << "worker " << i;
    }
}

} // namespace
} // namespace zv::test
