#include "FftTestSupport.h"
#include "GpuTestSupport.h"

#include <cuda/Fft.h>

#include <cmath>
#include <vector>

namespace zv::test {
namespace {

using FftTest = GpuTest;

class FftShapeTest : public GpuTest, public ::testing::WithParamInterface<Extents>
{
};

TEST_P(FftShapeTest, MatchesTheNaiveDftInBothDirectionsInAndOutOfPlace)
{
    const Extents extents = GetParam();
    const std::size_t n = product(extents);
    const auto input = randomSamples(n, static_cast<unsigned>(n));
    cufftHandle plan = 0;
    ASSERT_EQ(makePlan(plan, extents), CUFFT_SUCCESS);
    for (int sign : {CUFFT_FORWARD, CUFFT_INVERSE}) {
        SCOPED_TRACE(sign);
        const auto expected = naiveDft(input, extents, sign);
        double scale = 0;
        for (const auto& c : expected)
            scale = std::max(scale, std::abs(c));
        const double tolerance = 1e-5 * scale + 1e-5;

        std::vector<cuComplex> outOfPlace(n);
        auto source = input;
        ASSERT_EQ(cufftExecC2C(plan, source.data(), outOfPlace.data(), sign), CUFFT_SUCCESS);
        std::vector<cuComplex> inPlace = input;
        ASSERT_EQ(cufftExecC2C(plan, inPlace.data(), inPlace.data(), sign), CUFFT_SUCCESS);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(outOfPlace[i].x, expected[i].real(), tolerance) << i;
            ASSERT_NEAR(outOfPlace[i].y, expected[i].imag(), tolerance) << i;
            ASSERT_NEAR(inPlace[i].x, expected[i].real(), tolerance) << i;
            ASSERT_NEAR(inPlace[i].y, expected[i].imag(), tolerance) << i;
        }
    }
    EXPECT_EQ(cufftDestroy(plan), CUFFT_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FftShapeTest,
                         ::testing::Values(Extents{1}, Extents{8}, Extents{13}, Extents{17}, Extents{64}, Extents{97},
                                           Extents{4, 6}, Extents{7, 5}, Extents{16, 11}, Extents{3, 13},
                                           Extents{4, 4, 4}, Extents{3, 5, 7}, Extents{2, 11, 6}, Extents{1, 9, 13}),
                         [](const auto& info) {
                             std::string name;
                             for (int e : info.param)
                                 name += (name.empty() ? "" : "x") + std::to_string(e);
                             return name;
                         });

TEST_F(FftTest, ForwardThenInverseGivesNTimesTheInput)
{
    for (const Extents& e : {Extents{1000}, Extents{96, 130}, Extents{12, 32, 31}}) {
        const std::size_t n = product(e);
        SCOPED_TRACE(n);
        const auto input = randomSamples(n, 7);
        cuComplex* dev = nullptr;
        ASSERT_EQ(cudaMalloc(&dev, n * sizeof(cuComplex)), cudaSuccess);
        cudaMemcpy(dev, input.data(), n * sizeof(cuComplex), cudaMemcpyHostToDevice);
        cufftHandle plan = 0;
        ASSERT_EQ(makePlan(plan, e), CUFFT_SUCCESS);
        ASSERT_EQ(cufftExecC2C(plan, dev, dev, CUFFT_FORWARD), CUFFT_SUCCESS);
        ASSERT_EQ(cufftExecC2C(plan, dev, dev, CUFFT_INVERSE), CUFFT_SUCCESS);
        std::vector<cuComplex> back(n);
        cudaMemcpy(back.data(), dev, n * sizeof(cuComplex), cudaMemcpyDeviceToHost);
        const float N = static_cast<float>(n);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(back[i].x, N * input[i].x, 2e-5f * N) << i;
            ASSERT_NEAR(back[i].y, N * input[i].y, 2e-5f * N) << i;
        }
        cufftDestroy(plan);
        cudaFree(dev);
    }
}

TEST_F(FftTest, BatchedAndUnalignedOneDimensionalTransforms)
{
    const int n = 12;
    const int batch = 3;
    // One element of offset breaks the SIMD alignment of the arrays.
    auto storage = randomSamples(n * batch + 1, 3);
    cuComplex* data = storage.data() + 1;
    const std::vector<cuComplex> input(data, data + n * batch);
    cufftHandle plan = 0;
    ASSERT_EQ(cufftPlan1d(&plan, n, CUFFT_C2C, batch), CUFFT_SUCCESS);
    ASSERT_EQ(cufftExecC2C(plan, data, data, CUFFT_FORWARD), CUFFT_SUCCESS);
    for (int b = 0; b < batch; ++b) {
        const std::vector<cuComplex> line(input.begin() + b * n, input.begin() + (b + 1) * n);
        const auto expected = naiveDft(line, {n}, CUFFT_FORWARD);
        for (int i = 0; i < n; ++i) {
            ASSERT_NEAR(data[b * n + i].x, expected[i].real(), 1e-4);
            ASSERT_NEAR(data[b * n + i].y, expected[i].imag(), 1e-4);
        }
    }
    cufftDestroy(plan);
}

TEST_F(FftTest, BadArgumentsAndUnknownPlansAreRefused)
{
    cufftHandle plan = 0;
    EXPECT_EQ(cufftPlan1d(&plan, 0, CUFFT_C2C, 1), CUFFT_INVALID_SIZE);
    EXPECT_EQ(cufftPlan1d(&plan, 8, CUFFT_C2C, 0), CUFFT_INVALID_SIZE);
    EXPECT_EQ(cufftPlan2d(&plan, 8, -1, CUFFT_C2C), CUFFT_INVALID_SIZE);
    EXPECT_EQ(cufftPlan3d(&plan, 8, 8, 8, CUFFT_R2C), CUFFT_NOT_SUPPORTED);
    EXPECT_EQ(cufftPlan2d(nullptr, 8, 8, CUFFT_C2C), CUFFT_INVALID_VALUE);

    ASSERT_EQ(cufftPlan1d(&plan, 8, CUFFT_C2C, 1), CUFFT_SUCCESS);
    std::vector<cuComplex> data(8);
    EXPECT_EQ(cufftExecC2C(plan, data.data(), data.data(), 0), CUFFT_INVALID_VALUE);
    EXPECT_EQ(cufftExecC2C(plan, nullptr, data.data(), CUFFT_FORWARD), CUFFT_INVALID_VALUE);
    EXPECT_EQ(cufftSetStream(plan, cudaStreamPerThread), CUFFT_SUCCESS);
    ASSERT_EQ(cufftDestroy(plan), CUFFT_SUCCESS);
    EXPECT_EQ(cufftDestroy(plan), CUFFT_INVALID_PLAN);
    EXPECT_EQ(cufftExecC2C(plan, data.data(), data.data(), CUFFT_FORWARD), CUFFT_INVALID_PLAN);
}

TEST_F(FftTest, InjectedFaultsFailPlansAndExecutions)
{
    cufftHandle plan = -1;
    gpu::injectFftFault(CUFFT_ALLOC_FAILED, 1, "cufftPlan2d");
    EXPECT_EQ(cufftPlan1d(&plan, 8, CUFFT_C2C, 1), CUFFT_SUCCESS);
    cufftDestroy(plan);
    cufftHandle failed = -1;
    EXPECT_EQ(cufftPlan2d(&failed, 8, 8, CUFFT_C2C), CUFFT_ALLOC_FAILED);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(gpu::pendingFftFaults(), 0);

    ASSERT_EQ(cufftPlan2d(&plan, 4, 4, CUFFT_C2C), CUFFT_SUCCESS);
    auto data = randomSamples(16, 1);
    const auto before = data;
    gpu::injectFftFault(CUFFT_EXEC_FAILED);
    EXPECT_EQ(cufftExecC2C(plan, data.data(), data.data(), CUFFT_FORWARD), CUFFT_EXEC_FAILED);
    EXPECT_EQ(data[5].x, before[5].x);
    EXPECT_EQ(cufftExecC2C(plan, data.data(), data.data(), CUFFT_FORWARD), CUFFT_SUCCESS);
    EXPECT_EQ(cufftDestroy(plan), CUFFT_SUCCESS);
}

} // namespace
} // namespace zv::test
