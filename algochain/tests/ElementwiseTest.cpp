/*
 * Holds elementwise arithmetic, conversions and reductions to one set of expected values on the
 * host and on the device. Each test puts its input on the side chosen by the parameter, runs the
 * operation with the matching tag, and copies the result back for comparison. The same operations
 * are reached as free functions, as step objects and, for byte conversion, as tasks, and these
 * must agree. Where the two sides differ by rule, the expected value is chosen by the parameter.
 */
#include "SideBuffers.h"

#include <algochain/proc/cuda/ArrayAlgebra.h>
#include <algochain/proc/cuda/Convert.h>
#include <algochain/proc/cuda/Reductions.h>
#include <algochain/proc/kritters/KritConvert.h>
#include <algochain/proc/kritters/KritConvertCuda.h>
#include <algochain/proc/math_basics/ElementwiseSteps.h>
#include <algochain/proc/utils/ProcConvert.h>
#include <algochain/testing/GpuFixture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zv::test {
namespace {

using zv::memory::Tag;

constexpr float INF = std::numeric_limits<float>::infinity();
// NaN compares unequal even to itself, so NaN results are tested with std::isnan and not with
// EXPECT_EQ.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

/// Each test runs once with host and once with device memory.
class ElementwiseTest : public GpuFixture, public ::testing::WithParamInterface<bool>
{
protected:
    // The parameter is true for the device. The same choice is passed on in three forms: tag() for
    // the algebra and reductions, stepTag() for ProcConvert, and the plain bool for Absolute and
    // Convert.
    SideBuffers side{GetParam()};
    Tag tag() const { return GetParam() ? zv::memory::device : zv::memory::host; }
    zv::memory_tag stepTag() const { return GetParam() ? zv::memory_tag::device : zv::memory_tag::host; }
};

INSTANTIATE_TEST_SUITE_P(BothTags, ElementwiseTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "device" : "host"; });

// A tolerance of 0 asks for equal values, for results that floats represent exactly.
void expectComplexNear(const float2& actual, const float2& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

TEST_P(ElementwiseTest, ComplexAlgebraOutOfPlaceAndInPlace)
{
    const std::vector<float2> a{{1, 2}, {-5, 10}, {2.5f, -1}};
    const std::vector<float2> b{{3, 4}, {3, 4}, {0.5f, 0.5f}};
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "out of place");
        float2* left = side.put(a);
        const float2* right = side.put(b);
        // In place, out is the left operand itself, so an operation that wrote the real part
        // before reading it for the imaginary part would give a wrong product.
        float2* out = inPlace ? left : side.put(std::vector<float2>(3));

        zv::proc::cuda::Multiply<float2>(out, left, right, 3, tag());
        auto product = side.get(out, 3);
        // (1 + 2i)(3 + 4i) = (3 - 8) + (4 + 6)i = -5 + 10i. The second element of a is this same
        // number, so dividing it by 3 + 4i below must give back 1 + 2i.
        expectComplexNear(product[0], {-5, 10}, 0);
        expectComplexNear(product[2], {1.75f, 0.75f}, 1e-6f);

        // In place, the product has overwritten the left operand, so the input is put again before
        // each operation. The out pointer must then follow the new left one, or the call would no
        // longer be in place.
        left = side.put(a);
        out = inPlace ? left : out;
        zv::proc::cuda::Divide<float2>(out, left, right, 3, tag());
        auto quotient = side.get(out, 3);
        expectComplexNear(quotient[1], {1, 2}, 1e-6f);

        left = side.put(a);
        out = inPlace ? left : out;
        zv::proc::cuda::Subtract<float2>(out, left, right, 3, tag());
        auto difference = side.get(out, 3);
        expectComplexNear(difference[0], {-2, -2}, 0);
        expectComplexNear(difference[2], {2, -1.5f}, 0);

        left = side.put(a);
        out = inPlace ? left : out;
        zv::proc::cuda::ScalarMultiply<float2>(out, left, float2{0, 1}, 3, tag());
        auto rotated = side.get(out, 3);
        // Multiplying by i turns (x, y) into (-y, x).
        for (std::size_t i = 0; i < a.size(); ++i)
            expectComplexNear(rotated[i], {-a[i].y, a[i].x}, 0);
    }
}

TEST_P(ElementwiseTest, RealAlgebraFollowsIeeeRules)
{
    const std::vector<float> a{6, 1, -1, 0};
    const std::vector<float> b{3, 0, 0, 0};
    const float* left = side.put(a);
    const float* right = side.put(b);
    float* out = side.put(std::vector<float>(4));
    zv::proc::cuda::Divide<float>(out, left, right, 4, tag());
    const auto q = side.get(out, 4);
    EXPECT_EQ(q[0], 2.0f);
    // A zero divisor is no error here: 1 / 0 and -1 / 0 give infinities of the dividend's sign,
    // and 0 / 0 gives NaN.
    EXPECT_EQ(q[1], INF);
    EXPECT_EQ(q[2], -INF);
    EXPECT_TRUE(std::isnan(q[3]));

    zv::proc::cuda::ScalarMultiply<float>(out, left, 0.5f, 4, tag());
    EXPECT_EQ(side.get(out, 4), (std::vector<float>{3, 0.5f, -0.5f, 0}));
}

TEST_P(ElementwiseTest, ComplexDivisionByZeroGivesNaN)
{
    const float2* a = side.put(std::vector<float2>{{1, 2}});
    const float2* b = side.put(std::vector<float2>{{0, 0}});
    float2* out = side.put(std::vector<float2>(1));
    zv::proc::cuda::Divide<float2>(out, a, b, 1, tag());
    const auto q = side.get(out, 1);
    // Unlike the real case, where 1 / 0 is infinite, a nonzero complex number over zero gives NaN
    // in both parts.
    EXPECT_TRUE(std::isnan(q[0].x));
    EXPECT_TRUE(std::isnan(q[0].y));
}

TEST_P(ElementwiseTest, StepsForwardToTheFunctionsWithInAsLeftOperand)
{
    const float* in = side.put(std::vector<float>{8, 9});
    float* second = side.put(std::vector<float>{2, 3});
    float* out = side.put(std::vector<float>(2));
    const zv::proc::Divide<float> divide;
    divide.apply(out, in, second, 2, tag());
    // Division and subtraction show the operand order: 8 / 2 = 4 and 8 - 2 = 6, where swapped
    // operands would give 0.25 and -6. The product below cannot show it.
    EXPECT_EQ(side.get(out, 2), (std::vector<float>{4, 3}));
    const zv::proc::Subtract<float> subtract;
    subtract.apply(out, in, second, 2, tag());
    EXPECT_EQ(side.get(out, 2), (std::vector<float>{6, 6}));
    const zv::proc::Multiply<float> multiply;
    multiply.apply(out, in, second, 2, tag());
    EXPECT_EQ(side.get(out, 2), (std::vector<float>{16, 27}));
    const zv::proc::ScalarMultiply<float> scale;
    scale.apply(out, in, -1.0f, 2, tag());
    EXPECT_EQ(side.get(out, 2), (std::vector<float>{-8, -9}));

    const float2* z = side.put(std::vector<float2>{{3, 4}, {-0.0f, 0}});
    const zv::proc::Abs<float, float2> modulus;
    modulus.apply(out, z, 2, tag());
    // This comparison treats -0 and 0 as equal, so it checks the modulus 0 but not its sign.
    EXPECT_EQ(side.get(out, 2), (std::vector<float>{5, 0}));
}

TEST_P(ElementwiseTest, CountZeroWritesNothing)
{
    const std::vector<float> sentinel{42};
    float* out = side.put(sentinel);
    const float* in = side.put(std::vector<float>{1});
    zv::proc::cuda::Subtract<float>(out, in, in, 0, tag());
    zv::proc::cuda::ScalarMultiply<float>(out, in, 2.0f, 0, tag());
    zv::proc::cuda::Absolute<float, float>(out, in, 0, GetParam());
    zv::proc::cuda::Convert<float, float>(out, in, 0, GetParam());
    // With a count of one, the calls would have written 0, 2, 1 and 1, so any stray write replaces
    // the 42.
    EXPECT_EQ(side.get(out, 1), sentinel);
}

TEST_P(ElementwiseTest, ModulusScalesInsteadOfSquaring)
{
    // Squaring 2e38 overflows a float although the modulus, 2.83e38, still fits; squaring 1e-30
    // underflows to 0 although the modulus is 1.41e-30. An infinite part makes the modulus
    // infinite whatever the other part is.
    const std::vector<float2> z{{3, 4}, {0, 0}, {2e38f, 2e38f}, {INF, 1}, {1, -INF}, {-1e-30f, 1e-30f}};
    const float2* in = side.put(z);
    float* out = side.put(std::vector<float>(z.size()));
    zv::proc::cuda::Absolute<float, float2>(out, in, z.size(), GetParam());
    const auto m = side.get(out, z.size());
    EXPECT_EQ(m[0], 5.0f);
    EXPECT_EQ(m[1], 0.0f);
    EXPECT_NEAR(m[2], 2.8284271e38f, 1e32f);
    EXPECT_EQ(m[3], INF);
    EXPECT_EQ(m[4], INF);
    EXPECT_NEAR(m[5], 1.4142136e-30f, 1e-36f);
}

TEST_P(ElementwiseTest, AbsoluteClearsTheSignBit)
{
    const float* in = side.put(std::vector<float>{-0.0f, -2.5f, 3, -INF});
    float* out = side.put(std::vector<float>(4));
    zv::proc::cuda::Absolute<float, float>(out, in, 4, GetParam());
    const auto a = side.get(out, 4);
    // Compared by bits because -0 == 0 holds, so an ordinary comparison would pass even with the
    // sign bit still set.
    EXPECT_TRUE(sameBits(a[0], 0.0f));
    EXPECT_EQ(a[1], 2.5f);
    EXPECT_EQ(a[2], 3.0f);
    EXPECT_EQ(a[3], INF);
}

/// Float to 8 bits: inside [0, 256) both sides agree; outside, host truncates signed, the
/// device unsigned with saturation.
TEST_P(ElementwiseTest, FloatToByteTableThroughFunctionStepAndTask)
{
    struct Row
    {
        float in;
        unsigned char host;
        unsigned char device;
    };
    // 300 gives 300 - 256 = 44 on both sides, as only the low byte is kept. For -1.5 the host
    // truncates to -1, whose low byte is 255, while the device clamps to 0. For 5e9 the device
    // saturates at 4294967295, low byte 255, and the host gives 0.
    const std::vector<Row> table{{3.9f, 3, 3},    {255.5f, 255, 255}, {255.9f, 255, 255}, {300.0f, 44, 44},
                                 {256.0f, 0, 0},  {0.99f, 0, 0},      {200.9f, 200, 200}, {-1.5f, 255, 0},
                                 {-1.0f, 255, 0}, {NaN, 0, 0},        {5e9f, 0, 255},     {-5e9f, 0, 0},
                                 {INF, 0, 255}};
    std::vector<float> input;
    for (const Row& row : table)
        input.push_back(row.in);
    const std::size_t n = input.size();
    const float* in = side.put(input);

    // The outputs start at 7, a value the table never expects, so an element that was not written
    // fails the comparison.
    unsigned char* viaFunction = side.put(std::vector<unsigned char>(n, 7));
    zv::proc::cuda::Convert<unsigned char, float>(viaFunction, in, n, GetParam());
    unsigned char* viaStep = side.put(std::vector<unsigned char>(n, 7));
    ProcConvert<float, unsigned char>().apply(viaStep, in, n, stepTag());
    // The tasks keep to the same rules: the host task the host's, the GPU task the device's.
    unsigned char* viaTask = side.put(std::vector<unsigned char>(n, 7));
    // The tasks take a pointer to non-const input, so they get a buffer of their own instead of
    // the const one shared by the function and the step.
    float* taskIn = side.put(input);
    if (GetParam())
        KritConvertCuda<float, unsigned char>(taskIn, viaTask, 1, 1, static_cast<int>(n)).run();
    else
        KritConvert<float, unsigned char>(taskIn, viaTask, 1, 1, static_cast<int>(n)).run();

    const auto a = side.get(viaFunction, n);
    const auto b = side.get(viaStep, n);
    const auto c = side.get(viaTask, n);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(::testing::Message() << side.name() << " input " << table[i].in);
        const unsigned expected = GetParam() ? table[i].device : table[i].host;
        // Widened to unsigned so that a failure prints numbers and not characters.
        EXPECT_EQ(unsigned(a[i]), expected);
        EXPECT_EQ(unsigned(b[i]), expected);
        EXPECT_EQ(unsigned(c[i]), expected);
    }
}

TEST_P(ElementwiseTest, WideningConversionsAreExact)
{
    const std::vector<unsigned char> bytes{0, 1, 200, 255};
    const unsigned char* in = side.put(bytes);
    float* real = side.put(std::vector<float>(4));
    // Starting from 9 in both parts shows that the conversion writes the imaginary part and does
    // not just leave it alone.
    float2* complex = side.put(std::vector<float2>(4, float2{9, 9}));
    ProcConvert<unsigned char, float>().apply(real, in, 4, stepTag());
    ProcConvert<unsigned char, float2>().apply(complex, in, 4, stepTag());
    EXPECT_EQ(side.get(real, 4), (std::vector<float>{0, 1, 200, 255}));
    const auto c = side.get(complex, 4);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c[i].x, float(bytes[i]));
        EXPECT_TRUE(sameBits(c[i].y, 0.0f));
    }

    float2* fromFloat = side.put(std::vector<float2>(2));
    const float* floats = side.put(std::vector<float>{3.5f, -0.0f});
    ProcConvert<float, float2>().apply(fromFloat, floats, 2, stepTag());
    const auto f = side.get(fromFloat, 2);
    EXPECT_EQ(f[0].x, 3.5f);
    // The imaginary part must be positive zero by its bits, and the real part must keep the sign
    // of -0, which a plain comparison would not notice.
    EXPECT_TRUE(sameBits(f[0].y, 0.0f));
    EXPECT_TRUE(sameBits(f[1].x, -0.0f));

    float* same = side.put(std::vector<float>{1.25f, NaN});
    // Input and output are the same buffer here; a conversion to the same type must leave the
    // values, NaN included, as they were.
    ProcConvert<float, float>().apply(same, same, 2, stepTag());
    const auto s = side.get(same, 2);
    EXPECT_EQ(s[0], 1.25f);
    EXPECT_TRUE(std::isnan(s[1]));
}

TEST_P(ElementwiseTest, SumAndMaximum)
{
    const std::vector<float> data{1, 5, -2, 9, 0.5f, 3, 9, 9, -10};
    const float* d = side.put(data);
    float sum = -1;
    zv::proc::cuda::Sum<float>(sum, d, data.size(), tag());
    EXPECT_FLOAT_EQ(sum, 24.5f);
    std::size_t index = 99;
    zv::proc::cuda::Max<float>(index, d, data.size(), tag());
    // The maximum 9 stands at indices 3, 6 and 7, and the first of them is reported.
    EXPECT_EQ(index, 3u);

    // An empty range still writes its result, replacing the 24.5 and the 3 left by the calls
    // before. Index 0 is then no sign of an element, so a caller has to look at the count.
    zv::proc::cuda::Sum<float>(sum, d, 0, tag());
    EXPECT_EQ(sum, 0.0f);
    zv::proc::cuda::Max<float>(index, d, 0, tag());
    EXPECT_EQ(index, 0u);

    float stepSum = 0;
    // The steps write their result through a pointer to an ordinary host variable, even when the
    // data lies on the device.
    zv::proc::Sum<float>().apply(&stepSum, d, data.size(), tag());
    EXPECT_FLOAT_EQ(stepSum, 24.5f);
    std::size_t stepIndex = 99;
    zv::proc::IndexOfMax<float>().apply(&stepIndex, d, data.size(), tag());
    EXPECT_EQ(stepIndex, 3u);
}

/// Large enough for the device reduction to split the range among threads: the sum is within
/// rounding of the exact one and the first of the equal maxima still wins.
TEST_P(ElementwiseTest, LargeReductionsKeepFirstMaximumAndSumWithinTolerance)
{
    std::vector<float> data(1 << 20);
    // The values repeat between 0 and 0.999, so the 2.0 planted below is strictly greater than all
    // of them.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<float>((i * 7919) % 1000) * 0.001f;
    // The positions are listed out of order and lie far apart; the smallest, 123457, must win
    // however the range is split.
    for (std::size_t at : {std::size_t(700001), std::size_t(123457), std::size_t(1000000)})
        data[at] = 2.0f;
    // Summed in double, so that the reference itself carries hardly any rounding over a million
    // terms.
    double exact = 0;
    for (float v : data)
        exact += v;
    const float* d = side.put(data);
    float sum = 0;
    zv::proc::cuda::Sum<float>(sum, d, data.size(), tag());
    // The sum is about 524000, so the relative tolerance of 1e-3 allows an error of roughly 520
    // from adding in float.
    EXPECT_NEAR(sum, exact, exact * 1e-3);
    std::size_t index = 0;
    zv::proc::cuda::Max<float>(index, d, data.size(), tag());
    EXPECT_EQ(index, 123457u);
}

} // namespace
} // namespace zv::test
