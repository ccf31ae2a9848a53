/*
 * Pins down on the host the device-like float conversions, the fused multiply-add and the complex
 * arithmetic. The tests share no state: they feed constants to the functions and compare with
 * values worked out by hand. Many inputs are chosen where plain C++ float code would be undefined,
 * round twice or leave the range.
 */
#include <cuda/Complex.h>
#include <cuda/DeviceMath.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv::test {
namespace {

// A plain C++ cast of NaN or of a value outside the target's range is undefined. These functions
// cut towards zero, clamp to the range and turn NaN into 0.
TEST(DeviceMathTest, FloatToUnsignedSaturatesAsOnTheDevice)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float in;
        std::uint32_t out;
        // The 32-bit result cut to 8 bits, which wraps and does not clamp: 300 gives 300 - 256 =
        // 44, while 5e9 first saturates to 4294967295 and gives 255.
        unsigned char lowByte;
    };
    const Case cases[] = {
        {3.9f, 3u, 3},
        {255.5f, 255u, 255},
        {300.0f, 300u, 44},
        {-1.5f, 0u, 0},
        {nan, 0u, 0},
        {-inf, 0u, 0},
        {5e9f, 4294967295u, 255},
        {inf, 4294967295u, 255},
        {4294967040.0f, 4294967040u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(gpu::float2uint_rz(c.in), c.out);
        EXPECT_EQ(static_cast<unsigned char>(gpu::float2uint_rz(c.in)), c.lowByte);
    }
    EXPECT_EQ(gpu::float2int_rz(-1.5f), -1);
    EXPECT_EQ(gpu::float2int_rz(3e9f), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(gpu::float2int_rz(-3e9f), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(gpu::float2int_rz(nan), 0);
}

TEST(DeviceMathTest, FusedMultiplyAddRoundsOnce)
{
    // a * b is exactly 1 - 2^-46, which a separate float multiply rounds to 1.
    const float a = 1.0f + std::ldexp(1.0f, -23);
    const float b = 1.0f - std::ldexp(1.0f, -23);
    // Storing through volatile keeps the compiler from fusing the product with the subtraction
    // below or carrying extra precision into it.
    volatile float product = a * b;
    EXPECT_EQ(product - 1.0f, 0.0f);
    // One rounding at the end keeps the -2^-46 that the separate product loses.
    EXPECT_EQ(gpu::fmaf_rn(a, b, -1.0f), -std::ldexp(1.0f, -46));
    EXPECT_EQ(gpu::fma_rn(2.0, 3.0, 1.0), 7.0);
}

TEST(DeviceMathTest, ComplexArithmetic)
{
    const cuComplex a = make_cuComplex(1.0f, 2.0f);
    const cuComplex b = make_cuComplex(3.0f, -4.0f);
    const auto sum = cuCaddf(a, b);
    EXPECT_EQ(sum.x, 4.0f);
    EXPECT_EQ(sum.y, -2.0f);
    const auto diff = cuCsubf(a, b);
    EXPECT_EQ(diff.x, -2.0f);
    EXPECT_EQ(diff.y, 6.0f);
    // (1 + 2i)(3 - 4i) = 3 - 4i + 6i + 8 = 11 + 2i; dividing by b below has to lead back to a.
    const auto prod = cuCmulf(a, b);
    EXPECT_EQ(prod.x, 11.0f);
    EXPECT_EQ(prod.y, 2.0f);
    const auto quot = cuCdivf(prod, b);
    EXPECT_NEAR(quot.x, 1.0f, 1e-6f);
    EXPECT_NEAR(quot.y, 2.0f, 1e-6f);
    EXPECT_EQ(cuConjf(a).y, -2.0f);
    EXPECT_EQ(cuCabsf(b), 5.0f);
    EXPECT_EQ(cuCrealf(a), 1.0f);
    EXPECT_EQ(cuCimagf(a), 2.0f);
    static_assert(sizeof(cuComplex) == 8 && alignof(cuComplex) == 8);
}

TEST(DeviceMathTest, ScaledDivisionAndModulusStayInRange)
{
    const float big = 3e38f;
    // The textbook modulus would overflow in the squares.
    EXPECT_FLOAT_EQ(cuCabsf(make_cuComplex(big, big)), big * std::sqrt(2.0f));
    EXPECT_EQ(cuCabsf(make_cuComplex(0.0f, 0.0f)), 0.0f);
    EXPECT_TRUE(std::isinf(cuCabsf(make_cuComplex(std::numeric_limits<float>::infinity(), 1.0f))));
    // The square, 1e76, is beyond the float range although the quotient is simply 1. At 1e-30 the
    // square, 1e-60, would vanish to 0 and leave a division by zero.
    const float large = 1e38f;
    const auto q = cuCdivf(make_cuComplex(large, large), make_cuComplex(large, large));
    EXPECT_FLOAT_EQ(q.x, 1.0f);
    EXPECT_FLOAT_EQ(q.y, 0.0f);
    const auto tiny = cuCdivf(make_cuComplex(1e-30f, 0.0f), make_cuComplex(1e-30f, 0.0f));
    EXPECT_FLOAT_EQ(tiny.x, 1.0f);
}

} // namespace
} // namespace zv::test
