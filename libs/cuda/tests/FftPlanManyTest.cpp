/*
 * Tests cufftPlanMany from two sides: what an accepted batched plan computes, and which requests
 * are refused with which code. The transforms of a batch lie one after the other, so each is
 * compared on its own with a direct DFT. The accepted layout has contiguous embeddings, a stride
 * of 1 and a distance of one whole transform, whether given outright or implied by null
 * embeddings.
 */
#include "FftTestSupport.h"
#include "GpuTestSupport.h"

#include <cuda/FaultInjection.h>
#include <cuda/Fft.h>

#include <vector>

namespace zv::test {
namespace {

using FftPlanManyTest = GpuTest;

TEST_F(FftPlanManyTest, BatchedTwoDimensionalTransformsInTheBasicLayoutMatchTheNaiveDft)
{
    const int rows = 6;
    const int cols = 5;
    const int batch = 4;
    const int whole = rows * cols;
    const auto input = randomSamples(std::size_t(whole) * batch, 11);
    int n[2] = {rows, cols};
    // Both the explicit contiguous embedding and none describe the same layout.
    int embed[2] = {rows, cols};
    for (const bool embedded : {false, true}) {
        SCOPED_TRACE(embedded);
        cufftHandle plan = 0;
        ASSERT_EQ(cufftPlanMany(&plan, 2, n, embedded ? embed : nullptr, 1, whole, embedded ? embed : nullptr, 1, whole,
                                CUFFT_C2C, batch),
                  CUFFT_SUCCESS);
        // The execution takes a writable pointer, so it gets a copy and input stays the source of
        // the expected values.
        auto data = input;
        std::vector<cuComplex> out(data.size());
        ASSERT_EQ(cufftExecC2C(plan, data.data(), out.data(), CUFFT_FORWARD), CUFFT_SUCCESS);
        for (int b = 0; b < batch; ++b) {
            // Transform b covers samples b * 30 to b * 30 + 29, as the distance is 6 * 5 = 30.
            const std::vector<cuComplex> one(input.begin() + b * whole, input.begin() + (b + 1) * whole);
            const auto expected = naiveDft(one, {rows, cols}, CUFFT_FORWARD);
            for (int i = 0; i < whole; ++i) {
                ASSERT_NEAR(out[b * whole + i].x, expected[i].real(), 1e-4) << b << " " << i;
                ASSERT_NEAR(out[b * whole + i].y, expected[i].imag(), 1e-4) << b << " " << i;
            }
        }
        EXPECT_EQ(cufftDestroy(plan), CUFFT_SUCCESS);
    }
}

TEST_F(FftPlanManyTest, LayoutsOtherThanTheBasicOneAndBadArgumentsAreRefused)
{
    int n[2] = {8, 8};
    int wider[2] = {8, 10};
    int same[2] = {8, 8};
    cufftHandle plan = 0;
    // Layouts that depart from the accepted one: rows padded from 8 to 10 samples, a stride of 2,
    // and a distance of 70 where a transform has 64 samples.
    EXPECT_EQ(cufftPlanMany(&plan, 2, n, wider, 1, 80, wider, 1, 80, CUFFT_C2C, 2), CUFFT_NOT_SUPPORTED);
    EXPECT_EQ(cufftPlanMany(&plan, 2, n, same, 2, 64, same, 2, 64, CUFFT_C2C, 2), CUFFT_NOT_SUPPORTED);
    EXPECT_EQ(cufftPlanMany(&plan, 2, n, same, 1, 70, same, 1, 70, CUFFT_C2C, 2), CUFFT_NOT_SUPPORTED);
    // One embedding given and the other null counts as an invalid value, not as an unsupported
    // layout.
    EXPECT_EQ(cufftPlanMany(&plan, 2, n, same, 1, 64, nullptr, 1, 64, CUFFT_C2C, 2), CUFFT_INVALID_VALUE);
    EXPECT_EQ(cufftPlanMany(&plan, 0, n, nullptr, 1, 64, nullptr, 1, 64, CUFFT_C2C, 2), CUFFT_INVALID_VALUE);
    // n holds two extents, so a rank of 4 has to be refused before they are read.
    EXPECT_EQ(cufftPlanMany(&plan, 4, n, nullptr, 1, 64, nullptr, 1, 64, CUFFT_C2C, 2), CUFFT_INVALID_VALUE);
    EXPECT_EQ(cufftPlanMany(&plan, 2, n, nullptr, 1, 64, nullptr, 1, 64, CUFFT_C2C, 0), CUFFT_INVALID_SIZE);
    EXPECT_EQ(cufftPlanMany(&plan, 2, n, nullptr, 1, 64, nullptr, 1, 64, CUFFT_R2C, 2), CUFFT_NOT_SUPPORTED);
    // The arguments that follow have the accepted form, so the failure comes from the fault alone;
    // the count of 0 then shows that this call used it up.
    gpu::injectFftFault(CUFFT_ALLOC_FAILED, 1, "cufftPlanMany");
    EXPECT_EQ(cufftPlanMany(&plan, 2, n, nullptr, 1, 64, nullptr, 1, 64, CUFFT_C2C, 2), CUFFT_ALLOC_FAILED);
    EXPECT_EQ(gpu::pendingFftFaults(), 0);
}

} // namespace
} // namespace zv::test
