/*
 * Checks a table that maps an abscissa to two values, interpolated linearly between sorted points
 * and returned as signed square roots. Points go in as numbers or as text and are read back raw
 * through their index. Bad text, empty tables and bad indices are pinned by exception type, in
 * places also by message.
 */
#include <zvmath/Interpolate2D.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

Interpolate2D twoPointTable()
{
    // The raw values are squares, so the end points give the roots 1, 2 and 3, 4.
    Interpolate2D table(3);
    table.addPoint(0, 1, 4);
    table.addPoint(10, 9, 16);
    return table;
}

TEST(Interpolate2DTest, InterpolatesLinearlyAndReturnsSignedSquareRoots)
{
    const Interpolate2D table = twoPointTable();
    struct Case
    {
        double x;
        double first;
        double second;
    };
    // The root is taken after interpolating: at 5 the raw values are 1 + 0.5 * 8 = 5 and 4 + 0.5 *
    // 12 = 10. Positions -3 and 20 lie outside the table and get the nearest end point's roots.
    for (const Case& c : {Case{5, std::sqrt(5.0), std::sqrt(10.0)}, Case{-3, 1, 2}, Case{20, 3, 4}, Case{10, 3, 4},
                          Case{0, 1, 2}, Case{2.5, std::sqrt(3.0), std::sqrt(7.0)}}) {
        SCOPED_TRACE(c.x);
        const auto [a, b] = table.value(c.x);
        EXPECT_DOUBLE_EQ(a, c.first);
        EXPECT_DOUBLE_EQ(b, c.second);
    }
}

TEST(Interpolate2DTest, ClampsWithinTheToleranceBelowTheFirstPoint)
{
    const Interpolate2D table = twoPointTable();
    // Extending the line would give a raw value of 1 - 8e-12, whose root this comparison would
    // reject.
    EXPECT_DOUBLE_EQ(table.value(-1e-11).first, 1);
}

TEST(Interpolate2DTest, NegativeRawValuesGiveNegativeRoots)
{
    Interpolate2D table(0);
    table.addPoint(1, -4, 0);
    const auto [a, b] = table.value(1);
    EXPECT_DOUBLE_EQ(a, -2);
    EXPECT_EQ(b, 0);
    // EXPECT_EQ takes -0 and +0 as equal, so the sign bit is checked separately.
    EXPECT_FALSE(std::signbit(b));
}

TEST(Interpolate2DTest, TextPointsAreTwoNumbersSplitAtTheFirstComma)
{
    Interpolate2D table(0);
    table.addPoint(2, "3,4");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.rawValues(0), std::make_tuple(2.0, 3.0, 4.0));

    // Blanks before a number and text after it are ignored, and exponents are read: -6e1 is -60.
    table.addPoint(4, " 5.5, -6e1xyz");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.rawValues(1), std::make_tuple(4.0, 5.5, -60.0));

    // Text without a comma adds no point and does not throw, even when it is a number.
    for (const char* ignored : {"", "34", "  "}) {
        SCOPED_TRACE(ignored);
        table.addPoint(6, ignored);
        EXPECT_EQ(table.size(), 2u);
    }
}

TEST(Interpolate2DTest, TextPointsThatAreNotNumbersAreRefused)
{
    Interpolate2D table(0);
    struct Case
    {
        const char* text;
        bool outOfRange;
        const char* message;
    };
    // Once there is a comma, both sides must start with a number that fits a double; 1e999 does
    // not.
    for (const Case& c :
         {Case{"a,4", false, "invalid stod argument"}, Case{"3,b", false, "invalid stod argument"},
          Case{",4", false, "invalid stod argument"}, Case{"3,", false, "invalid stod argument"},
          Case{"1e999,4", true, "stod argument out of range"}, Case{"3,-1e999", true, "stod argument out of range"}}) {
        SCOPED_TRACE(c.text);
        try {
            table.addPoint(1, c.text);
            ADD_FAILURE() << "expected an exception";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.outOfRange);
            EXPECT_STREQ(e.what(), c.message);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.outOfRange);
            EXPECT_STREQ(e.what(), c.message);
        }
        // A bad second number must not leave a half-read point behind.
        EXPECT_EQ(table.size(), 0u);
    }
}

TEST(Interpolate2DTest, PointsAreKeptSortedByAbscissa)
{
    Interpolate2D table(7);
    table.addPoint(5, 50, 500);
    table.addPoint(1, 10, 100);
    table.addPoint(3, 30, 300);
    EXPECT_EQ(table.rawValues(0), std::make_tuple(1.0, 10.0, 100.0));
    EXPECT_EQ(table.rawValues(1), std::make_tuple(3.0, 30.0, 300.0));
    EXPECT_EQ(table.rawValues(2), std::make_tuple(5.0, 50.0, 500.0));
    // Despite its name, this returns the x values, in sorted order.
    EXPECT_EQ(table.pointsOrdinate(), (std::vector<double>{1, 3, 5}));
    EXPECT_EQ(table.mid(), 7);
    EXPECT_EQ(table.minX(), 1);
    EXPECT_EQ(table.maxX(), 5);
}

TEST(Interpolate2DTest, EndAbscissaeAreTruncatedTowardZero)
{
    Interpolate2D table(0);
    table.addPoint(-1.7, 0, 0);
    table.addPoint(2.9, 0, 0);
    // Flooring would give -2 here, and rounding would give 3 for the other end.
    EXPECT_EQ(table.minX(), -1);
    EXPECT_EQ(table.maxX(), 2);
}

TEST(Interpolate2DTest, EmptyTablesAndIndicesPastTheEndAreOutOfRange)
{
    Interpolate2D table(0);
    EXPECT_THROW(table.value(0), std::out_of_range);
    table.addPoint(1, 1, 1);
    try {
        // Index 1 equals the size, so it is the first invalid one.
        table.rawValues(1);
        FAIL() << "expected std::out_of_range";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
}

TEST(Interpolate2DTest, CopiesAreIndependent)
{
    Interpolate2D table = twoPointTable();
    Interpolate2D copy = table;
    copy.addPoint(20, 25, 36);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy.mid(), 3);
}

} // namespace
