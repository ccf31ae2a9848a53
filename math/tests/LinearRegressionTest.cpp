/*
 * Checks the least-squares line through (x, y) pairs, returned as intercept first and slope
 * second. Hand-made lines and a separate closed-form solution supply the expected values. Too few
 * points, or points with almost no spread in x, must be refused with a RuntimeError that is also
 * logged.
 */
#include <zvmath/LinearRegression.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace zv {
namespace {

using Points = std::vector<std::pair<double, double>>;

struct FitCase
{
    const char* name;
    Points points;
    double intercept;
    double slope;
};

TEST(LinearRegressionTest, FindsInterceptAndSlopeOfTheLeastSquaresLine)
{
    const std::vector<FitCase> cases{
        {"two points", {{0.0, 1.0}, {2.0, 5.0}}, 1.0, 2.0},
        {"exact line", {{-1.0, 4.5}, {0.0, 3.0}, {1.0, 1.5}, {3.0, -1.5}}, 3.0, -1.5},
        {"horizontal", {{1.0, 7.0}, {2.0, 7.0}, {5.0, 7.0}}, 7.0, 0.0},
        // Residuals +1, -1, -1, +1 around y = x leave the line as it is.
        {"symmetric noise", {{0.0, 1.0}, {1.0, 0.0}, {2.0, 1.0}, {3.0, 4.0}}, 0.0, 1.0},
        {"far from the origin", {{1000.0, 2001.0}, {1001.0, 2003.0}, {1002.0, 2005.0}}, 1.0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The intercept comes first in the pair; swapping the two would still compile.
        const auto [intercept, slope] = math::linearRegression(c.points);
        EXPECT_NEAR(intercept, c.intercept, 1e-9);
        EXPECT_NEAR(slope, c.slope, 1e-9);
    }
}

TEST(LinearRegressionTest, MatchesTheNormalEquationsOnNoisyPoints)
{
    Points points;
    double sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (int i = 0; i < 13; ++i) {
        // x falls from 60 to -60, so the points arrive in descending order. The sine adds a
        // deviation of at most 1 that is the same on every run.
        const double x = 60.0 - 10.0 * i;
        const double y = 0.3 * x + 12.0 + std::sin(1.7 * i);
        points.emplace_back(x, y);
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
    }
    const double n = static_cast<double>(points.size());
    // Closed form of the least-squares slope; the intercept then follows because the line passes
    // through the mean point.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    const auto fitted = math::linearRegression(points);
    EXPECT_NEAR(fitted.first, intercept, 1e-9);
    EXPECT_NEAR(fitted.second, slope, 1e-12);
}

TEST(LinearRegressionTest, FewerThanTwoPointsAreRefusedWithTheirCount)
{
    // One point fixes no slope, so two is the smallest count accepted, and the message carries the
    // count received.
    test::expectLoggedThrow<RuntimeError>([] { math::linearRegression({}); }, "Not enough points to fit: 0");
    test::expectLoggedThrow<RuntimeError>([] { math::linearRegression({{1.0, 2.0}}); }, "Not enough points to fit: 1");
}

TEST(LinearRegressionTest, PointsWithoutXSpreadAreAVerticalLine)
{
    test::expectLoggedThrow<RuntimeError>(
        [] {
            // The x values are identical, so the slope's denominator would be zero.
            math::linearRegression({{3.0, 1.0}, {3.0, 2.0}, {3.0, 5.0}});
        },
        "Cannot fit a vertical line (infinite slope)");
    // A spread whose squared sum is still below the limit is vertical too.
    test::expectLoggedThrow<RuntimeError>(
        [] {
            // About their mean of 0.00025 the squared x deviations sum to 1.25e-7, which is
            // refused although the x values differ.
            math::linearRegression({{0.0, 1.0}, {0.0005, 2.0}});
        },
        "Cannot fit a vertical line (infinite slope)");
    // Here the same sum is 5e-5 and the fit goes through, so the two cases bracket the limit.
    EXPECT_NO_THROW(math::linearRegression({{0.0, 1.0}, {0.01, 2.0}}));
}

} // namespace
} // namespace zv
