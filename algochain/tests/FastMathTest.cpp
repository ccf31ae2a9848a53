/*
 * Checks the float functions of fastmath against a reference and bounds their error in units in
 * the last place. The range tests draw arguments from sweep or atan2Arguments, measure results
 * with ulps and let Worst keep the largest distance with its arguments, so a run over millions of
 * values ends in one expectation that names the worst place. The edge tests walk small tables of
 * zeros, subnormals, infinities and NaN, and look at signs separately where the sign of a zero
 * matters, because ulps sees both zeros as one. The references for sinPi and cosPi are computed
 * here in double.
 */
#include <algochain/proc/math_basics/FastMath.h>

#include <cuda/Complex.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace zv::test {
namespace {

namespace fm = zv::algochain::fastmath;

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float DENORMAL_MIN = std::numeric_limits<float>::denorm_min();
constexpr float NORMAL_MIN = std::numeric_limits<float>::min();
constexpr float LARGEST = std::numeric_limits<float>::max();
constexpr float PI = 3.14159265f;

/// Floats in the order of their values as integers, so that neighbours differ by one.
std::int64_t ordered(float v)
{
    const auto bits = std::bit_cast<std::int32_t>(v);
    // Negative floats grow in magnitude as their bits grow, so they are mirrored below zero: -0.0f
    // has the bits INT32_MIN and maps to 0, the same as 0.0f, and -DENORMAL_MIN maps to -1.
    return bits < 0 ? std::int64_t(std::numeric_limits<std::int32_t>::min()) - bits : bits;
}

/// Units in the last place between a and b: 0 for two NaN, a huge value when only one is NaN.
std::int64_t ulps(float a, float b)
{
    // NaN has to be caught first, since its bits would give an ordinary distance. NaN of either
    // sign or payload match each other. Infinity needs no such case: it lies one step above
    // LARGEST.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) ? 0 : std::numeric_limits<std::int64_t>::max();
    // From -INF to INF the distance is 2 * 0x7f800000, which no longer fits 32 bits, hence the
    // 64-bit integers.
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

/// Every step-th float of the 2^32 bit patterns, both signs, with zero, the subnormals'
/// extremes, the infinities and NaN.
std::vector<float> sweep(std::uint32_t step)
{
    // Listed by hand because the stride below need not land on these patterns; the last entry is
    // the largest subnormal.
    std::vector<float> values{
        0.0f, -0.0f, DENORMAL_MIN, -DENORMAL_MIN, NORMAL_MIN, -NORMAL_MIN, LARGEST, INF,
        -INF, NaN,   -NaN,         1.0f,          -1.0f,      0.5f,        2.0f,    NORMAL_MIN - DENORMAL_MIN};
    // The counter has 64 bits so that it can reach 2^32 and end the loop; a 32-bit one would wrap
    // around. The odd steps in use, such as 257, also vary the low mantissa bits from one value to
    // the next. Step 257 gives about 16.7 million floats.
    for (std::uint64_t bits = 1; bits < (std::uint64_t(1) << 32); bits += step)
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    return values;
}

// Keeps the largest distance seen and the arguments that gave it, for the failure message.
struct Worst
{
    std::int64_t ulps = 0;
    float at = 0.0f;
    float atSecond = 0.0f;

    void take(std::int64_t u, float a, float b = 0.0f)
    {
        // The comparison is strict, so the first of several equally bad arguments stays. A NaN on
        // one side only gives the largest int64, which nothing later can replace.
        if (u > ulps) {
            ulps = u;
            at = a;
            atSecond = b;
        }
    }
};

TEST(FastMathTest, LogFollowsTheStandardLibraryOverTheWholeRange)
{
    Worst worst;
    for (const float x : sweep(257))
        worst.take(ulps(fm::log(x), std::log(x)), x);
    EXPECT_LE(worst.ulps, 2) << "at " << worst.at << ": " << fm::log(worst.at) << " against " << std::log(worst.at);
}

TEST(FastMathTest, ExpFollowsTheStandardLibraryOverTheWholeRange)
{
    // The sweep spreads its values evenly over the exponents, so for much of it exp is just 1, 0
    // or infinity. The second loop therefore adds over 100,000 evenly spaced arguments where the
    // result really varies.
    Worst worst;
    for (const float x : sweep(257))
        worst.take(ulps(fm::exp(x), std::exp(x)), x);
    // Around the top of the range and down among the subnormals as well.
    for (float x = -110.0f; x < 90.0f; x += 0.00173f)
        worst.take(ulps(fm::exp(x), std::exp(x)), x);
    EXPECT_LE(worst.ulps, 2) << "at " << worst.at << ": " << fm::exp(worst.at) << " against " << std::exp(worst.at);
}

TEST(FastMathTest, LogAndExpKeepTheStandardResultsAtTheEdges)
{
    struct Case
    {
        float x;
        float log;
        float exp;
    };
    // Expected results in the order x, log, exp. The smallest negative subnormal already has no
    // logarithm, while -0.0f still gives -INF. exp(-110) is about 2e-48, below half of
    // DENORMAL_MIN, and so rounds to 0; exp(89) is about 4.5e38, above LARGEST, and so becomes
    // INF.
    const Case cases[] = {
        {0.0f, -INF, 1.0f},
        {-0.0f, -INF, 1.0f},
        {-DENORMAL_MIN, NaN, 1.0f},
        {-1.0f, NaN, std::exp(-1.0f)},
        {INF, INF, INF},
        {-INF, NaN, 0.0f},
        {NaN, NaN, NaN},
        {1.0f, 0.0f, std::exp(1.0f)},
        {DENORMAL_MIN, std::log(DENORMAL_MIN), 1.0f},
        {-110.0f, NaN, 0.0f},
        {89.0f, std::log(89.0f), INF},
        {LARGEST, std::log(LARGEST), INF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x = " << c.x);
        EXPECT_LE(ulps(fm::log(c.x), c.log), 1) << fm::log(c.x);
        EXPECT_LE(ulps(fm::exp(c.x), c.exp), 1) << fm::exp(c.x);
    }
    // Stricter than the table, which would let log(1) be off by one step or come out as -0.0f.
    EXPECT_EQ(fm::log(1.0f), 0.0f);
    EXPECT_FALSE(std::signbit(fm::log(1.0f)));
}

/// Magnitudes from the smallest subnormal to the largest float, a few per binade, with both
/// signs, the zeros, the infinities and NaN.
std::vector<float> atan2Arguments()
{
    std::vector<float> values{0.0f, -0.0f, INF, -INF, NaN, LARGEST, -LARGEST, DENORMAL_MIN, -DENORMAL_MIN};
    // The stride is 1426063 patterns, just under six values per binade. With both signs and the
    // nine listed values that makes 3011 arguments, so a test over all pairs makes about nine
    // million calls.
    for (std::uint32_t bits = 1; bits < 0x7f800000u; bits += 0x7f800000u / 1500)
        for (const float sign : {1.0f, -1.0f})
            values.push_back(sign * std::bit_cast<float>(bits));
    return values;
}

TEST(FastMathTest, Atan2FollowsTheStandardLibraryOverEveryQuadrant)
{
    const std::vector<float> values = atan2Arguments();
    Worst worst;
    // The order is y then x, as atan2 takes them, so worst.at holds y and worst.atSecond holds x;
    // the message prints the point as (x, y).
    for (const float y : values)
        for (const float x : values)
            worst.take(ulps(fm::atan2(y, x), std::atan2(y, x)), y, x);
    // Near the diagonal and the axes, where the reduction changes.
    for (float a = 0.0f; a < 2.0f * PI; a += 0.0001f)
        for (const float r : {1e-30f, 1.0f, 3e37f, 3e38f}) {
            // The radii reach the ends of the float range on purpose: the square of 1e-30f
            // underflows to 0 and that of 3e37f overflows, so a result that relied on squared
            // lengths would show here.
            const float y = r * std::sin(a);
            const float x = r * std::cos(a);
            worst.take(ulps(fm::atan2(y, x), std::atan2(y, x)), y, x);
        }
    EXPECT_LE(worst.ulps, 3) << "at (" << worst.atSecond << ", " << worst.at
                             << "): " << fm::atan2(worst.at, worst.atSecond) << " against "
                             << std::atan2(worst.at, worst.atSecond);
}

TEST(FastMathTest, Atan2KeepsTheSignedZerosInfinitiesAndTheBranchCut)
{
    const float values[] = {0.0f, -0.0f, DENORMAL_MIN, -DENORMAL_MIN, 1.0f, -1.0f, INF, -INF, NaN, -NaN};
    for (const float y : values)
        for (const float x : values) {
            SCOPED_TRACE(::testing::Message() << "atan2(" << y << ", " << x << ")");
            const float expected = std::atan2(y, x);
            const float got = fm::atan2(y, x);
            EXPECT_LE(ulps(got, expected), 1) << got << " against " << expected;
            // ulps cannot tell 0.0f from -0.0f, yet atan2(0, 1) and atan2(-0, 1) differ in just
            // that sign. The sign of a NaN carries no meaning and is left out.
            if (!std::isnan(expected)) {
                EXPECT_EQ(std::signbit(got), std::signbit(expected));
            }
        }
    // Just either side of the negative real axis the phase jumps from pi to -pi.
    EXPECT_FLOAT_EQ(fm::atan2(1e-7f, -1.0f), PI);
    EXPECT_FLOAT_EQ(fm::atan2(-1e-7f, -1.0f), -PI);
    // Tighter than EXPECT_FLOAT_EQ, which allows four steps. The exact value is about -3.14159255
    // and rounds to -3.1415925f, the float next to -PI on the side of zero; anything nearer zero
    // fails.
    EXPECT_LE(fm::atan2(-1e-7f, -1.0f), -3.1415925f);
}

TEST(FastMathTest, ModulusIsCuCabsfBitForBit)
{
    const std::vector<float> values = atan2Arguments();
    std::int64_t differing = 0;
    for (const float y : values)
        for (const float x : values) {
            const float a = fm::modulus(x, y);
            const float b = cuCabsf(make_float2(x, y));
            // Comparing bits also separates the two zeros, which == would not; two NaN count as
            // equal whatever their bits. Mismatches are counted so that a failure gives one line
            // instead of up to nine million.
            if (std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(b) && !(std::isnan(a) && std::isnan(b)))
                ++differing;
        }
    EXPECT_EQ(differing, 0);
}

TEST(FastMathTest, AReciprocalIsExactForPowersOfTwoWithANormalReciprocal)
{
    struct Case
    {
        float v;
        bool exact;
    };
    // The limits lie where the reciprocal leaves the normal range: 1 / 2^126 is NORMAL_MIN and
    // still counts, 1 / 2^127 is subnormal and does not, and 1 / DENORMAL_MIN overflows. A
    // negative power of two such as -4 is expected to be refused too.
    const Case cases[] = {{4.0f, true},      {1048576.0f, true},    {0.5f, true},      {1.0f, true}, {3.0f, false},
                          {0.0f, false},     {-4.0f, false},        {INF, false},      {NaN, false}, {0x1p126f, true},
                          {0x1p127f, false}, {DENORMAL_MIN, false}, {NORMAL_MIN, true}};
    for (const Case& c : cases)
        EXPECT_EQ(fm::hasExactReciprocal(c.v), c.exact) << c.v;
    // Shows what the predicate is good for: with such a divisor, multiplying by the reciprocal
    // gives the same bits as dividing, also for subnormal and infinite x. ASSERT stops at the
    // first mismatch out of some three million checks.
    for (const float x : sweep(4099))
        for (const float v : {4.0f, 0x1p126f, 0.25f})
            ASSERT_EQ(std::bit_cast<std::uint32_t>(x * (1.0f / v)), std::bit_cast<std::uint32_t>(x / v))
                << x << " / " << v;
}

/// sin(pi x) and cos(pi x) in double from the exact split x = n + r, |r| <= 1/2: exact to well
/// below a unit of the float result; cos(pi / 2) is taken as 0.
double sinPiReference(float x)
{
    if (!std::isfinite(x))
        return std::numeric_limits<double>::quiet_NaN();
    // Ties go to the even integer in the default rounding mode: 1.5 splits into n = 2 and r =
    // -0.5, which gives sin(-pi / 2) = -1.
    const double n = std::nearbyint(static_cast<double>(x));
    const double r = static_cast<double>(x) - n;
    const double s = std::sin(std::numbers::pi * r);
    // Each half turn flips the sign, so an odd n negates. fmod(-3, 2) is -1, hence the test
    // against 0 and not against 1.
    return std::fmod(n, 2.0) != 0.0 ? -s : s;
}

double cosPiReference(float x)
{
    if (!std::isfinite(x))
        return std::numeric_limits<double>::quiet_NaN();
    const double n = std::nearbyint(static_cast<double>(x));
    const double r = static_cast<double>(x) - n;
    // In double, cos(pi / 2) comes out near 6e-17 because pi is rounded. As a float that is a vast
    // number of steps away from the true 0.
    const double c = std::fabs(r) == 0.5 ? 0.0 : std::cos(std::numbers::pi * r);
    return std::fmod(n, 2.0) != 0.0 ? -c : c;
}

TEST(FastMathTest, SinPiAndCosPiAreWithinTwoUnitsOverTheWholeRange)
{
    // The added patterns run from 2^-10 up to 4, about 1.65 million for each sign.
    std::vector<float> values = sweep(257);
    // Densely over the first turns, where the reduction changes branch every quarter.
    for (std::uint32_t bits = 0x3a800000u; bits < 0x40800000u; bits += 61)
        for (const float sign : {1.0f, -1.0f})
            values.push_back(sign * std::bit_cast<float>(bits));
    Worst worstSin;
    Worst worstCos;
    for (const float x : values) {
        worstSin.take(ulps(fm::sinPi(x), static_cast<float>(sinPiReference(x))), x);
        worstCos.take(ulps(fm::cosPi(x), static_cast<float>(cosPiReference(x))), x);
    }
    EXPECT_LE(worstSin.ulps, 2) << "at " << worstSin.at << ": " << fm::sinPi(worstSin.at) << " against "
                                << sinPiReference(worstSin.at);
    EXPECT_LE(worstCos.ulps, 2) << "at " << worstCos.at << ": " << fm::cosPi(worstCos.at) << " against "
                                << cosPiReference(worstCos.at);
}

TEST(FastMathTest, SinPiAndCosPiKeepTheirValuesAtTheEdges)
{
    struct Case
    {
        float x;
        float sin;
        float cos;
    };
    // The product is formed in double and rounded once: pi * DENORMAL_MIN becomes 3 *
    // DENORMAL_MIN.
    const float tiny = static_cast<float>(std::numbers::pi * DENORMAL_MIN);
    const float small = static_cast<float>(std::numbers::pi * NORMAL_MIN);
    // At whole x the zero of sinPi takes the sign of x, and at half-integers cosPi is +0. Floats
    // from 2^23 on are whole numbers, so 2^23 + 1 is odd and gives cosPi = -1; from 2^24 on they
    // are all even and give 1.
    const Case cases[] = {
        {0.0f, 0.0f, 1.0f},         {-0.0f, -0.0f, 1.0f},
        {DENORMAL_MIN, tiny, 1.0f}, {-DENORMAL_MIN, -tiny, 1.0f},
        {NORMAL_MIN, small, 1.0f},  {0.5f, 1.0f, 0.0f},
        {-0.5f, -1.0f, 0.0f},       {1.5f, -1.0f, 0.0f},
        {-2.5f, -1.0f, 0.0f},       {1.0f, 0.0f, -1.0f},
        {-1.0f, -0.0f, -1.0f},      {2.0f, 0.0f, 1.0f},
        {-3.0f, -0.0f, -1.0f},      {0x1p23f + 1.0f, 0.0f, -1.0f},
        {0x1p24f, 0.0f, 1.0f},      {LARGEST, 0.0f, 1.0f},
        {-LARGEST, -0.0f, 1.0f},    {INF, NaN, NaN},
        {-INF, NaN, NaN},           {NaN, NaN, NaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x = " << c.x);
        const float s = fm::sinPi(c.x);
        const float co = fm::cosPi(c.x);
        EXPECT_LE(ulps(s, c.sin), 1) << s;
        EXPECT_LE(ulps(co, c.cos), 1) << co;
        if (!std::isnan(c.sin)) {
            // Needed beside the ulps checks, which would accept a zero of the wrong sign.
            EXPECT_EQ(std::signbit(s), std::signbit(c.sin)) << s;
            EXPECT_EQ(std::signbit(co), std::signbit(c.cos)) << co;
        }
    }
    // At a quarter both functions equal sqrt(0.5), so an error on either side of the change of
    // branch shows here.
    EXPECT_LE(ulps(fm::sinPi(0.25f), static_cast<float>(std::sqrt(0.5))), 1) << fm::sinPi(0.25f);
    EXPECT_LE(ulps(fm::cosPi(0.25f), static_cast<float>(std::sqrt(0.5))), 1) << fm::cosPi(0.25f);
}

} // namespace
} // namespace zv::test
