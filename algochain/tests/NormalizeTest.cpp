/*
 * Checks steps that rescale numbers or take their logarithm, first on host vectors and then on
 * device memory. The host tests go through two small wrappers that return the result as a vector;
 * the device tests upload the values, run the step in place and read them back. Expected numbers
 * are either written out or recomputed on the host with the same arithmetic, and are compared
 * exactly where the rounding matters. For the normalising and scaling steps, an input range of 0
 * to 0 means that the range is taken from the data.
 */
#include <testsupport/Expect.h>
#include "SideBuffers.h"

#include <algochain/proc/numeric/ProcLogNorm.h>
#include <algochain/proc/numeric/ProcNormalize.h>
#include <algochain/proc/numeric/ProcNormalizePercentil.h>
#include <algochain/proc/numeric/ProcScale.h>
#include <algochain/testing/GpuFixture.h>

#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace zv::test {
namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Passes one buffer as source and destination, so in-place use is covered too. The vector is taken
// by value, which leaves the caller's input intact for later comparison. With inverse set, the
// mapping runs from outMin ... outMax back to inMin ... inMax: 0.5 with 0 ... 1 and 2 ... 8 gives
// 2 + 0.5 * 6 = 5.
template <class T>
std::vector<T> normalized(std::vector<T> values, T outMin, T outMax, T inMin, T inMax, bool inverse = false)
{
    ProcNormalize<T>().apply(values.data(), values.data(), values.size(), outMin, outMax, inMin, inMax, inverse);
    return values;
}

// Writes to a separate vector, unlike normalized, so the input can be const. p is the share cut
// off at both ends of the range.
template <class T>
std::vector<T> percentile(const std::vector<T>& values, T outMin, T outMax, T inMin, T inMax, float p)
{
    std::vector<T> out(values.size());
    zv::ProcNormalizePercentil<T>().apply(out.data(), values.data(), values.size(), outMin, outMax, inMin, inMax, p,
                                          T(0));
    return out;
}

// NaN compares unequal even to itself, so an expected NaN needs its own branch. The size check is
// an ASSERT because the loop indexes both vectors with the same i; it leaves this helper only, not
// the calling test.
void expectValues(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(actual[i])) << "element " << i << " is " << actual[i];
        else
            EXPECT_FLOAT_EQ(actual[i], expected[i]) << "element " << i;
    }
}

TEST(NormalizeTest, FloatCaseTable)
{
    struct Case
    {
        const char* name;
        std::vector<float> in;
        float inMin;
        float inMax;
        bool inverse;
        std::vector<float> expected;
    };
    // With the range 2 ... 8, the values 0 and 10 are clamped to the ends and 5 gives (5 - 2) / 6
    // = 0.5. Constant data has a range of width zero, hence the NaN.
    const std::vector<Case> cases{
        {"range from the data", {0, 5, 10}, 0, 0, false, {0, 0.5f, 1}},
        {"given range, ends clamped", {0, 5, 10}, 2, 8, false, {0, 0.5f, 1}},
        {"inverse", {0, 0.5f, 1}, 2, 8, true, {2, 5, 8}},
        {"inverse clamps to the input range", {-1, 2}, 2, 8, true, {2, 8}},
        {"constant data gives NaN", {3, 3, 3}, 0, 0, false, {NaN, NaN, NaN}},
        {"NaN passes", {0, NaN, 10}, 0, 10, false, {0, NaN, 1}},
        {"NaN ignored by the range", {NaN, 0, 10}, 0, 0, false, {NaN, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectValues(normalized<float>(c.in, 0.0f, 1.0f, c.inMin, c.inMax, c.inverse), c.expected);
    }
}

TEST(NormalizeTest, BytesTruncateTowardZero)
{
    // 255 / 200 lies just below 1.275 in double: 100 and 200 map just below 127.5 and 255.
    EXPECT_EQ(normalized<unsigned char>({0, 100, 200}, 0, 255, 0, 0), (std::vector<unsigned char>{0, 127, 254}));
    // A range of width zero gives 0 for bytes, where the float table expects NaN.
    EXPECT_EQ(normalized<unsigned char>({7, 7}, 0, 255, 0, 0), (std::vector<unsigned char>{0, 0}));
    // 50 maps to 10 + 50 * 10 / 255 = 11.96, which is cut to 11; rounding would give 12.
    EXPECT_EQ(normalized<unsigned char>({0, 50, 255}, 10, 20, 0, 0), (std::vector<unsigned char>{10, 11, 20}));
    const std::vector<double> d = normalized<double>({1, 2, 3}, -1, 1, 0, 0);
    EXPECT_EQ(d, (std::vector<double>{-1, 0, 1}));
}

TEST(NormalizeTest, NoValuesNothingWritten)
{
    float sentinel = 42;
    ProcNormalize<float>().apply(&sentinel, &sentinel, 0, 0.0f, 1.0f, 0.0f, 0.0f, false);
    zv::ProcNormalizePercentil<float>().apply(&sentinel, &sentinel, 0, 0.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.0f);
    EXPECT_EQ(sentinel, 42);
}

TEST(NormalizeTest, LargeArraysMapEveryElement)
{
    std::vector<float> values(200000);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i % 1000);
    // The data spans 0 ... 999. The check is exact, so the expected value multiplies by the
    // reciprocal in double and rounds to float once; dividing by 999 could differ in the last bit.
    const auto out = normalized<float>(values, 0.0f, 1.0f, 0.0f, 0.0f);
    // 997 shares no factor with 1000, so the samples fall on different values.
    for (std::size_t i = 0; i < values.size(); i += 997)
        EXPECT_EQ(out[i], static_cast<float>(static_cast<double>(values[i]) * (1.0 / 999.0))) << i;
}

TEST(NormalizePercentilTest, RefusesPercentilesOutsideZeroToOne)
{
    std::vector<float> values{1, 2, 3};
    // The nines show that a refusal comes before the first write.
    std::vector<float> out{9, 9, 9};
    const zv::ProcNormalizePercentil<float> step;
    expectLoggedOnce<LogicError>([&] { step.apply(out.data(), values.data(), 3, 0.0f, 1.0f, 0.0f, 0.0f, -0.1f, 0.0f); },
                                 "Negative percentil : -0.1");
    expectLoggedOnce<LogicError>([&] { step.apply(out.data(), values.data(), 3, 0.0f, 1.0f, 0.0f, 0.0f, 1.5f, 0.0f); },
                                 "Greater then 1 percentil : 1.5");
    expectLoggedOnce<LogicError>([&] { step.apply(out.data(), values.data(), 3, 0.0f, 1.0f, 0.0f, 0.0f, -0.5f, 0.0f); },
                                 "Negative percentil : -0.5");
    EXPECT_EQ(out, (std::vector<float>{9, 9, 9}));
}

TEST(NormalizePercentilTest, ZeroPercentileIsTheForwardNormalisation)
{
    const std::vector<float> values{0, 3, 7, 10, 4};
    // A percentile of 0 cuts nothing off, so both steps must agree exactly, for a derived range as
    // well as a given one.
    EXPECT_EQ(percentile<float>(values, 0, 1, 0, 0, 0), normalized<float>(values, 0, 1, 0, 0));
    EXPECT_EQ(percentile<float>(values, 0, 1, 2, 8, 0), normalized<float>(values, 0, 1, 2, 8));
}

TEST(NormalizePercentilTest, BytesOneToTwoHundredFiftyFour)
{
    std::vector<unsigned char> values(256);
    for (int i = 0; i < 256; ++i)
        values[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    // m = 2: the lower bin is 1, the upper 254, and 1 ... 254 is stretched over 0 ... 255.
    const auto out = percentile<unsigned char>(values, 0, 255, 0, 0, 0.01f);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[128], 128);
    EXPECT_EQ(out[255], 255);
    const double f = 255.0 / 253.0;
    for (int i = 0; i < 256; ++i) {
        // Clamping comes before the conversion: 255 maps to 254 * 255 / 253 = 256.008, and
        // converting a double outside the byte range is undefined.
        const double y = std::min(255.0, std::max(0.0, (i - 1.0) * f));
        EXPECT_EQ(out[static_cast<std::size_t>(i)], static_cast<unsigned char>(y)) << i;
    }
}

TEST(NormalizePercentilTest, BoundsAreBinValuesNotBinNumbers)
{
    // 0, 10, ..., 2550: the bins are 10 wide, so the percentile bounds are 10 and 2540.
    std::vector<float> values(256);
    for (int i = 0; i < 256; ++i)
        values[static_cast<std::size_t>(i)] = 10.0f * static_cast<float>(i);
    const auto out = percentile<float>(values, 0, 255, 0, 0, 0.01f);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    // (1280 - 10) * 255 / 2530 = 128.004. With the bin numbers 1 and 254 as bounds, 1280 would be
    // clamped to 255.
    EXPECT_FLOAT_EQ(out[128], 127.5f * 1270.0f / 1265.0f);
    EXPECT_FLOAT_EQ(out[254], 255.0f);
    EXPECT_EQ(out[255], 255.0f);
}

class DeviceNumericTest : public GpuFixture
{
protected:
    SideBuffers device{true};

    // The element count is fixed when the step is built, so values must hold as many elements as
    // the step expects.
    template <class Step>
    std::vector<float> run(const Step& step, const std::vector<float>& values)
    {
        float* data = device.put(values);
        step.apply(data, data);
        return device.get(data, values.size());
    }
};

TEST_F(DeviceNumericTest, LogNormClampsBeforeTheLogarithm)
{
    const ProcLogNorm step(5, 1.0f, 100.0f);
    // 0.5 is raised to 1, whose logarithm is 0, and 1000 is lowered to 100. NaN ends at the upper
    // bound instead of passing through.
    const auto out = run(step, {0.5f, 1.0f, 50.0f, 1000.0f, NaN});
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], std::log(50.0f));
    EXPECT_EQ(out[3], std::log(100.0f));
    EXPECT_EQ(out[4], std::log(100.0f));
}

TEST_F(DeviceNumericTest, LogNormRefusesBadBounds)
{
    // A lower bound of exactly 0 is refused like a negative one, and equal bounds are refused like
    // reversed ones.
    expectLoggedOnce<LogicError>([] { ProcLogNorm(4, 0.0f, 1.0f); }, "Logarithm of negative number is undefined.");
    expectLoggedOnce<LogicError>([] { ProcLogNorm(4, -1.0f, 1.0f); }, "Logarithm of negative number is undefined.");
    expectLoggedOnce<LogicError>([] { ProcLogNorm(4, 2.0f, 2.0f); },
                                 "condition lower bound < upper bound not fulfilled.");
    expectLoggedOnce<LogicError>([] { ProcLogNorm(4, 3.0f, 2.0f); },
                                 "condition lower bound < upper bound not fulfilled.");
    EXPECT_NO_THROW(ProcLogNorm(4, NaN, 2.0f));
}

TEST_F(DeviceNumericTest, ScaleCaseTable)
{
    struct Case
    {
        const char* name;
        float outMin;
        float outMax;
        float inMin;
        float inMax;
        std::vector<float> in;
        std::vector<float> expected;
    };
    // 15 lies halfway between 10 and 20 and gives 127.5. NaN becomes outMax here, whereas
    // ProcNormalize lets it pass.
    const std::vector<Case> cases{
        {"given range, clamped", 0, 255, 10, 20, {5, 15, 25}, {0, 127.5f, 255}},
        {"range from the data", 0, 1, 0, 0, {2, 4, 6}, {0, 0.5f, 1}},
        {"constant data gives NaN", 0, 1, 0, 0, {3, 3}, {NaN, NaN}},
        {"NaN ignored by the range, clamped to its top", 0, 1, 0, 0, {NaN, 2, 4, 6}, {1, 0, 0.5f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcScale<float> step(static_cast<int>(c.in.size()), c.outMin, c.outMax, c.inMin, c.inMax);
        expectValues(run(step, c.in), c.expected);
    }
}

TEST_F(DeviceNumericTest, ScaleFusesTheLastMultiplyAdd)
{
    std::mt19937 gen(5);
    // The values reach beyond -2 ... 6 on both sides, so the clamp is exercised as well.
    std::uniform_real_distribution<float> dist(-3.0f, 7.0f);
    std::vector<float> values(4096);
    for (float& v : values)
        v = dist(gen);
    const float a = -2.0f;
    const float b = 6.0f;
    const ProcScale<float> step(static_cast<int>(values.size()), 0.1f, 255.3f, a, b);
    const auto out = run(step, values);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float v = std::min(std::max(values[i], a), b);
        // fma rounds once, a separate multiply and add twice, so comparing bits tells the two
        // apart.
        const float expected = std::fma(255.3f - 0.1f, (v - a) / (b - a), 0.1f);
        ASSERT_TRUE(sameBits(out[i], expected)) << i << ": " << out[i] << " != " << expected;
    }
}

TEST_F(DeviceNumericTest, NoElementsNothingRead)
{
    const ProcScale<float> scale(0, 0, 1, 0, 0);
    const ProcLogNorm logarithm(0, 1, 2);
    // Null is accepted for zero elements even though the range 0 ... 0 otherwise calls for a scan
    // of the data.
    EXPECT_NO_THROW(scale.apply(nullptr, nullptr));
    EXPECT_NO_THROW(logarithm.apply(nullptr, nullptr));
}

} // namespace
} // namespace zv::test
