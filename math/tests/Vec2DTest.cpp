#include <zvmath/Vec2D.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace zv {
namespace {

TEST(Vec2DTest, Construction)
{
    EXPECT_EQ(Vec2D(), Vec2D(0, 0));
    EXPECT_EQ(Vec2D(0.0), Vec2D(1, 0));
    const Vec2D diagonal(std::numbers::pi / 4);
    EXPECT_DOUBLE_EQ(diagonal.x, std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(diagonal.y, std::sqrt(0.5));
}

TEST(Vec2DTest, ArithmeticOperators)
{
    const Vec2D a(1, 2);
    const Vec2D b(3, -4);
    EXPECT_EQ(a + b, Vec2D(4, -2));
    EXPECT_EQ(a - b, Vec2D(-2, 6));
    EXPECT_EQ(a * 2.0, Vec2D(2, 4));
    EXPECT_EQ(b / 2.0, Vec2D(1.5, -2));
    EXPECT_EQ(a * b, -5.0);
    EXPECT_EQ(a, Vec2D(1, 2)); // none of them changed a
}

TEST(Vec2DTest, CompoundAssignmentsChangeTheVectorAndReturnACopy)
{
    Vec2D v(1, 1);
    Vec2D r = (v += Vec2D(1, 2));
    EXPECT_EQ(v, Vec2D(2, 3));
    EXPECT_EQ(r, v);
    r.x = 100; // a copy, not a reference
    EXPECT_EQ(v.x, 2);
    EXPECT_EQ(v -= Vec2D(1, 1), Vec2D(1, 2));
    EXPECT_EQ(v *= 3.0, Vec2D(3, 6));
    EXPECT_EQ(v /= 2.0, Vec2D(1.5, 3));
    EXPECT_EQ(v, Vec2D(1.5, 3));
}

TEST(Vec2DTest, NormsAndTurns)
{
    const Vec2D v(3, 4);
    EXPECT_EQ(v.squaredNorm(), 25);
    EXPECT_EQ(v.norm(), 5);
    EXPECT_EQ(Vec2D(1, 0).orth(), Vec2D(0, -1));
    const Vec2D turned = Vec2D(1, 0).rotated(std::numbers::pi / 2);
    EXPECT_NEAR(turned.x, 0, 1e-15);
    EXPECT_DOUBLE_EQ(turned.y, 1);
    const Vec2D back = v.rotated(0.3).rotated(-0.3);
    EXPECT_DOUBLE_EQ(back.x, 3);
    EXPECT_DOUBLE_EQ(back.y, 4);
}

TEST(Vec2DTest, ComparisonIsExactAndNaNIsUnequal)
{
    EXPECT_NE(Vec2D(1, 2), Vec2D(1, 2.0000000001));
    const Vec2D withNaN(std::numeric_limits<double>::quiet_NaN(), 0);
    EXPECT_NE(withNaN, withNaN);
    EXPECT_FALSE(withNaN == withNaN);
}

} // namespace
} // namespace zv
