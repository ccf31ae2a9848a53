#include "Peers.h"
#include "interpolation/ThinPlateSpline2D.h"

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace zv {
namespace {

TEST(ThinPlateSpline2DTest, ThroughItsPointsAndAsScipyInsideTheirRectangle)
{
    const std::vector<double> x{0.0, 4.0, 10.0, 2.0, 8.0, 6.0};
    const std::vector<double> y{0.0, 1.0, 0.5, 7.0, 6.0, 3.0};
    const std::vector<double> z{1.0, -2.0, 0.5, 3.0, 2.5, -1.0};
    ThinPlateSpline2D spline;
    spline.setData(x, y, z);
    std::vector<std::array<double, 3>> controls;
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(spline(x[i], y[i]), z[i], 1e-12);
        controls.push_back({x[i], y[i], z[i]});
    }

    std::vector<std::array<double, 2>> queries;
    for (double qx = 0.0; qx <= 10.0; qx += 1.25) {
        for (double qy = 0.0; qy <= 7.0; qy += 1.75)
            queries.push_back({qx, qy});
    }
    const std::vector<double> expected = acquisition::fixtures::scipyThinPlateSpline(controls, queries);
    ASSERT_EQ(expected.size(), queries.size());
    for (size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(std::to_string(queries[i][0]) + ", " + std::to_string(queries[i][1]));
        EXPECT_TRUE(spline.covers(queries[i][0], queries[i][1]));
        EXPECT_NEAR(spline(queries[i][0], queries[i][1]), expected[i], 1e-9);
    }
}

TEST(ThinPlateSpline2DTest, NothingOutsideTheRectangleOfItsPoints)
{
    ThinPlateSpline2D spline;
    EXPECT_EQ(spline(0.0, 0.0), 0.0);
    EXPECT_FALSE(spline.covers(0.0, 0.0));
    spline.setData({0.0, 2.0, 0.0, 2.0}, {0.0, 0.0, 2.0, 2.0}, {1.0, 1.0, 1.0, 5.0});
    EXPECT_TRUE(spline.covers(2.0, 2.0));
    for (const auto& [x, y] :
         {std::pair{-0.01, 1.0}, std::pair{2.01, 1.0}, std::pair{1.0, -0.5}, std::pair{1.0, 3.0}}) {
        EXPECT_FALSE(spline.covers(x, y));
        EXPECT_EQ(spline(x, y), 0.0);
    }
}

TEST(ThinPlateSpline2DTest, TwoPointsAreEnoughOneIsNot)
{
    ThinPlateSpline2D spline;
    spline.setData({0.0, 4.0}, {0.0, 2.0}, {3.0, 7.0});
    EXPECT_NEAR(spline(0.0, 0.0), 3.0, 1e-12);
    EXPECT_NEAR(spline(4.0, 2.0), 7.0, 1e-12);
    EXPECT_NEAR(spline(2.0, 1.0), 5.0, 1e-12);

    test::expectLoggedThrow<InvalidArgument>([&spline] { spline.setData({1.0}, {1.0}, {9.0}); },
                                             "Not enough points for the thin plate spline: 1");
    test::expectLoggedThrow<InvalidArgument>(
        [&spline] {
            spline.setData({1.0, 2.0}, {1.0}, {9.0, 8.0});
        },
        "Thin plate spline data of different lengths: 2, 1, 2");
    test::expectLoggedThrow<InvalidArgument>(
        [&spline] {
            spline.setData({1.0, 3.0, 1.0}, {1.0, 2.0, 1.0}, {9.0, 8.0, 7.0});
        },
        "Thin plate spline control points repeat a point");
    // A refused set leaves the spline as it was.
    EXPECT_NEAR(spline(4.0, 2.0), 7.0, 1e-12);
}

} // namespace
} // namespace zv
