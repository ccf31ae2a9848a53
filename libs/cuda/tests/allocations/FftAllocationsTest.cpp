// FFTW's executions take nothing from the C library once the layer's recycled blocks are warm:
// every allocation of the process (malloc, calloc, realloc and the aligned ones) is counted by
// this program's own forwarders to the C library's. A program of its own, since the forwarders
// stand in for the C library's in the whole process.

#include "FftTestSupport.h"

#include <cuda/Fft.h>
#include <cuda/FftPlanning.h>
#include <cuda/Runtime.h>
#include <host/FftBuffers.h>

#include <testsupport/AllocationCount.h>
#include <testsupport/ScopedEnv.h>

#include <gtest/gtest.h>

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

namespace zv::test {
namespace {

constexpr int EXECUTIONS = 5;

class FftAllocationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!countsAllocations())
            GTEST_SKIP() << "The sanitizer's allocator is not counted";
    }

    // Measured plans without wisdom from earlier processes, whatever the environment asks; the
    // machine's load taken as idle, so that no measurement waits for an idle moment.
    ScopedEnv m_planner{"ZV_FFTW_PLANNER", "measure"};
    ScopedEnv m_wisdom{"ZV_FFTW_WISDOM", "off"};
    ScopedEnv m_load{"ZV_FFTW_LOAD", "idle"};
};

TEST_F(FftAllocationsTest, TheLayersLibraryStandsInForFftwsAllocationFunctions)
{
    EXPECT_TRUE(gpu::host::buffersRecycled());
}

// FFTW's estimate plan of this volume on one thread takes a buffer of 1 KiB from its allocation
// function for every line of its middle dimension: 4 096 blocks an execution.
TEST_F(FftAllocationsTest, AnFftwPlanThatTakesBuffersInEveryExecutionAllocatesNothingOnceTheyAreRecycled)
{
    constexpr int Z = 96, Y = 64, X = 64;
    constexpr long N = long(Z) * Y * X;
    fftwf_plan plan = nullptr;
    fftwf_complex* data = fftwf_alloc_complex(N);
    ASSERT_NE(data, nullptr);
    for (long i = 0; i < 2 * N; ++i)
        reinterpret_cast<float*>(data)[i] = static_cast<float>(i % 13) - 6.0f;
    gpu::runWithFftPlanner([&] {
        fftwf_plan_with_nthreads(1);
        plan = fftwf_plan_dft_3d(Z, Y, X, data, data, FFTW_FORWARD, FFTW_ESTIMATE);
    });
    ASSERT_NE(plan, nullptr);
    char* text = fftwf_sprint_plan(plan);
    const std::string printed = text != nullptr ? text : "";
    std::free(text);
    // The case holds only for a plan with a solver that buffers.
    ASSERT_NE(printed.find("buffered"), std::string::npos) << printed;

    fftwf_execute(plan);
    const long long freshBefore = gpu::host::freshFftBuffers();
    const long long before = allocationCount();
    for (int i = 0; i < EXECUTIONS; ++i)
        fftwf_execute(plan);
    EXPECT_EQ(allocationCount() - before, 0) << "per execution: " << double(allocationCount() - before) / EXECUTIONS;
    EXPECT_EQ(gpu::host::freshFftBuffers(), freshBefore);

    gpu::runWithFftPlanner([&] { fftwf_destroy_plan(plan); });
    fftwf_free(data);
}

struct LayerCase
{
    const char* name;
    Extents extents;
};

class FftLayerAllocationsTest : public FftAllocationsTest, public ::testing::WithParamInterface<LayerCase>
{
};

// The layer's measured plans, buffered solvers among FFTW's candidates, forward and inverse in
// place and out of place: once the planner is idle, executions take nothing from the C library.
TEST_P(FftLayerAllocationsTest, ExecutionsOfTheMeasuredPlansAllocateNothing)
{
    const Extents& e = GetParam().extents;
    const std::size_t n = product(e);
    cufftHandle plan = 0;
    const cufftResult made = e.size() == 3   ? cufftPlan3d(&plan, e[0], e[1], e[2], CUFFT_C2C)
                             : e.size() == 2 ? cufftPlan2d(&plan, e[0], e[1], CUFFT_C2C)
                                             : cufftPlan1d(&plan, e[0], CUFFT_C2C, 1);
    ASSERT_EQ(made, CUFFT_SUCCESS);
    cuComplex* a = nullptr;
    cuComplex* b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, n * sizeof(cuComplex)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, n * sizeof(cuComplex)), cudaSuccess);
    const auto samples = randomSamples(n, 11);
    std::copy(samples.begin(), samples.end(), a);
    const auto all = [&] {
        ASSERT_EQ(cufftExecC2C(plan, a, a, CUFFT_FORWARD), CUFFT_SUCCESS);
        ASSERT_EQ(cufftExecC2C(plan, a, a, CUFFT_INVERSE), CUFFT_SUCCESS);
        ASSERT_EQ(cufftExecC2C(plan, a, b, CUFFT_FORWARD), CUFFT_SUCCESS);
        ASSERT_EQ(cufftExecC2C(plan, b, a, CUFFT_INVERSE), CUFFT_SUCCESS);
    };
    all();
    // The measured plans in place (the planner thread allocates while it measures).
    ASSERT_TRUE(gpu::waitForFftPlanner(std::chrono::minutes(10)));
    all();
    const long long before = allocationCount();
    for (int i = 0; i < EXECUTIONS; ++i)
        all();
    EXPECT_EQ(allocationCount() - before, 0)
        << "per execution: " << double(allocationCount() - before) / (4 * EXECUTIONS);
    // The round trips gave the samples back, scaled by the size each time.
    const double scale = std::pow(double(n), 2 * (EXECUTIONS + 2));
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::abs(std::complex<double>(a[i].x, a[i].y) / scale
                                         - std::complex<double>(samples[i].x, samples[i].y)));
    EXPECT_LT(worst, 1e-3);
    cudaFree(a);
    cudaFree(b);
    cufftDestroy(plan);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FftLayerAllocationsTest,
                         ::testing::Values(LayerCase{"Volume96x64x64", {96, 64, 64}},
                                           LayerCase{"Volume30x48x40", {30, 48, 40}},
                                           LayerCase{"Plane256x256", {256, 256}}, LayerCase{"Line1000", {1000}}),
                         [](const ::testing::TestParamInfo<LayerCase>& info) { return info.param.name; });

} // namespace
} // namespace zv::test
