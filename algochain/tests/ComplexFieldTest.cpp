/*
 * Runs the steps for complex fields on known and random samples and compares the output buffers
 * with expected values. Inputs go up through SideBuffers, a step writes into a buffer prefilled
 * with a marker value, and the result is read back for comparison on the host. The polar-form
 * tests work on device memory, while the extraction and shift tests run once with host and once
 * with device memory. Marker values past the expected end of an output, or in a buffer passed with
 * a count of zero, show whether a step wrote more than it was asked to.
 */
#include "SideBuffers.h"

#include <algochain/proc/math_basics/FastMath.h>
#include <algochain/proc/math_basics/ProcComplexToPolarForm.h>
#include <algochain/proc/math_basics/ProcExtractComponentFromComplex.h>
#include <algochain/proc/math_basics/ProcScalarShift.h>
#include <algochain/testing/GpuFixture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace zv::test {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float PI = std::numbers::pi_v<float>;

using PolarFormTest = GpuFixture;

/// Amplitude plane first, then the phase plane; the phase keeps the sign of a signed zero.
TEST_F(PolarFormTest, AmplitudeThenPhaseWithSignedZeros)
{
    struct Row
    {
        float2 z;
        float amplitude;
        float phase;
    };
    // Covers both signs of zero, the axes, an ordinary 3-4-5 triangle, large values and
    // infinities. The 1e30 row guards against overflow: its squares, 1e60, do not fit in a float,
    // yet the amplitude 1.414e30 does.
    const std::vector<Row> table{
        {{0, 0}, 0, 0},
        {{-0.0f, 0}, 0, PI},
        {{-1, 0}, 1, PI},
        {{-1, -0.0f}, 1, -PI},
        {{0, -0.0f}, 0, -0.0f},
        {{0, 1}, 1, PI / 2},
        {{3, 4}, 5, std::atan2(4.0f, 3.0f)},
        {{1e30f, 1e30f}, 1.4142135e30f, PI / 4},
        {{INF, 1}, INF, 0},
        {{-INF, -INF}, INF, -3 * PI / 4},
    };
    // The extents below are n / 2 and 2, so an odd table would lose its last row in the integer
    // division.
    ASSERT_EQ(table.size() % 2, 0u);
    std::vector<float2> input;
    for (const Row& row : table)
        input.push_back(row.z);
    const int n = static_cast<int>(input.size());
    SideBuffers device(true);
    const float2* in = device.put(input);
    // Room for n amplitudes followed by n phases. The prefill of 99 matches no expected value, so
    // a place left unwritten fails the comparison.
    float* out = device.put(std::vector<float>(2 * n, 99));
    // Extents n/2 x 2: the count is their product.
    ProcComplexToPolarForm(n / 2, 2, false).apply(out, in);
    const auto both = device.get(out, 2 * n);
    // One element more than the n phases, kept as a guard that must still hold 99 afterwards.
    float* phaseOut = device.put(std::vector<float>(n + 1, 99));
    ProcComplexToPolarForm(n / 2, 2, true).apply(phaseOut, in);
    const auto phaseOnly = device.get(phaseOut, n + 1);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(::testing::Message() << "z = (" << input[i].x << ", " << input[i].y << ")");
        EXPECT_FLOAT_EQ(both[i], table[i].amplitude);
        EXPECT_FLOAT_EQ(both[n + i], table[i].phase);
        // EXPECT_FLOAT_EQ takes 0 and -0 as equal, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(both[n + i]), std::signbit(table[i].phase));
        EXPECT_TRUE(sameBits(phaseOnly[i], both[n + i]));
    }
    EXPECT_EQ(phaseOnly[n], 99.0f) << "phase only writes n values";
}

TEST_F(PolarFormTest, EverySampleOfFieldsOfSeveralBlocksIsItsOwnPolarForm)
{
    // Fields of two and four blocks of 4096 samples, the last one partial: each sample's
    // amplitude and phase are those of the sample alone, bit for bit, in its own place.
    std::mt19937 gen(12);
    std::uniform_real_distribution<float> dist(-50.0f, 50.0f);
    // 64 x 80 is 5120 samples, one full block and 1024 more; 100 x 123 is 12300, three full blocks
    // and a last one of 12.
    for (const auto& [first, second] : {std::pair{64, 80}, std::pair{100, 123}}) {
        SCOPED_TRACE(::testing::Message() << first << " x " << second);
        const int n = first * second;
        std::vector<float2> input(static_cast<std::size_t>(n));
        for (float2& z : input)
            z = make_float2(dist(gen), dist(gen));
        SideBuffers device(true);
        const float2* in = device.put(input);
        float* out = device.put(std::vector<float>(2 * static_cast<std::size_t>(n), 99));
        ProcComplexToPolarForm(first, second, false).apply(out, in);
        const auto both = device.get(out, 2 * n);
        float* phaseOut = device.put(std::vector<float>(static_cast<std::size_t>(n), 99));
        ProcComplexToPolarForm(first, second, true).apply(phaseOut, in);
        const auto phaseOnly = device.get(phaseOut, n);
        for (int i = 0; i < n; ++i) {
            const float2 z = input[static_cast<std::size_t>(i)];
            // The reference is the same fastmath code called on the host for one sample, which is
            // why equal bits can be demanded instead of a tolerance.
            ASSERT_TRUE(sameBits(both[i], algochain::fastmath::modulus(z.x, z.y))) << i;
            ASSERT_TRUE(sameBits(both[n + i], algochain::fastmath::atan2(z.y, z.x))) << i;
            ASSERT_TRUE(sameBits(phaseOnly[i], both[n + i])) << i;
        }
    }
}

TEST_F(PolarFormTest, FourByTwoFillsSixteenValuesAndEmptyWritesNothing)
{
    SideBuffers device(true);
    std::vector<float2> input(8);
    // Purely imaginary samples 1 to 8: the amplitude is i + 1, distinct for each place, and the
    // phase is PI / 2 throughout.
    for (int i = 0; i < 8; ++i)
        input[i] = float2{0, static_cast<float>(i + 1)};
    const float2* in = device.put(input);
    float* out = device.put(std::vector<float>(17, -7));
    ProcComplexToPolarForm(4, 2, false).apply(out, in);
    const auto result = device.get(out, 17);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(result[i], static_cast<float>(i + 1));
        EXPECT_FLOAT_EQ(result[8 + i], PI / 2);
    }
    // Eight samples fill indices 0 to 15, so index 16 is the first one past the output.
    EXPECT_EQ(result[16], -7.0f);

    // An extent of zero makes the product zero. The earlier result, guard included, must survive
    // unchanged.
    ProcComplexToPolarForm(0, 5, false).apply(out, in);
    EXPECT_EQ(device.get(out, 17), result);
}

class ComplexStepsTest : public GpuFixture, public ::testing::WithParamInterface<bool>
{
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() may be used in
    // this initializer. The tag passed to a step must name the same side as these buffers.
    SideBuffers side{GetParam()};
    zv::memory_tag tag() const { return GetParam() ? zv::memory_tag::device : zv::memory_tag::host; }
};

INSTANTIATE_TEST_SUITE_P(BothTags, ComplexStepsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "device" : "host"; });

TEST_P(ComplexStepsTest, ExtractComponent)
{
    const std::vector<float2> z{{1, -1}, {2.5f, 7}, {-0.0f, 3}};
    const float2* in = side.put(z);
    float* out = side.put(std::vector<float>(4, 9));
    const ProcExtractComponentFromComplex extract;
    extract.apply(out, in, 3, Real, tag());
    EXPECT_EQ(side.get(out, 4), (std::vector<float>{1, 2.5f, -0.0f, 9}));
    // Components 1 and 2 both select the imaginary part. The fourth element stays 9 because the
    // count is 3.
    for (int component : {1, 2}) {
        SCOPED_TRACE(component);
        extract.apply(out, in, 3, static_cast<ComplexComponent>(component), tag());
        EXPECT_EQ(side.get(out, 4), (std::vector<float>{-1, 7, 3, 9}));
    }
    float* untouched = side.put(std::vector<float>{5});
    extract.apply(untouched, in, 0, Real, tag());
    EXPECT_EQ(side.get(untouched, 1), std::vector<float>{5});
}

TEST_P(ComplexStepsTest, ScalarShiftInPlaceAndOutOfPlace)
{
    const std::vector<float2> z{{2, 2}, {-1, 1}};
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "out of place");
        float2* in = side.put(z);
        // In place, out is the same pointer as in, so the step reads and writes one buffer.
        float2* out = inPlace ? in : side.put(std::vector<float2>(2));
        // The shift adds per component: (2, 2) + (1, -1) = (3, 1) and (-1, 1) + (1, -1) = (0, 0).
        ProcScalarShift<float2>().apply(out, in, float2{1, -1}, 2, tag());
        const auto shifted = side.get(out, 2);
        EXPECT_EQ(shifted[0].x, 3.0f);
        EXPECT_EQ(shifted[0].y, 1.0f);
        EXPECT_EQ(shifted[1].x, 0.0f);
        EXPECT_EQ(shifted[1].y, 0.0f);
        // In place the input has been overwritten by the result, so there is no original left to
        // compare.
        if (!inPlace) {
            EXPECT_EQ(side.get(in, 1)[0].x, 2.0f);
        }
    }
    float* real = side.put(std::vector<float>{1.5f, -2});
    ProcScalarShift<float>().apply(real, real, 0.5f, 2, tag());
    EXPECT_EQ(side.get(real, 2), (std::vector<float>{2, -1.5f}));
    // With a count of zero, a shift as large as 100 would show at once if an element were touched.
    ProcScalarShift<float>().apply(real, real, 100.0f, 0, tag());
    EXPECT_EQ(side.get(real, 2), (std::vector<float>{2, -1.5f}));
}

} // namespace
} // namespace zv::test
