/*
 * Checks zv::chrystal, which hands back the smallest circle around a set of points through its
 * centre and radius arguments. Hand-computed sets come first, including empty, coincident and
 * collinear ones, then x and y lists of different lengths, then random sets compared with OpenCV.
 * The tests share no state and can run in any order.
 */
#include "devices/utils/Chrystal.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

struct CircleCase
{
    std::string name;
    std::vector<double> x;
    std::vector<double> y;
    double cx;
    double cy;
    double radius;
};

TEST(Chrystal, KnownCircles)
{
    const double root2 = std::sqrt(2.0);
    // In the acute triangle all three corners lie on the circle: (1, 5/12) is 13/12 away from
    // each. In the obtuse one the longest side alone decides: its middle (2, 0) has radius 2, and
    // the third corner is only about 1.12 away.
    const std::vector<CircleCase> cases{
        {"no points", {}, {}, 0, 0, 0},
        {"one point", {3.5}, {-2}, 3.5, -2, 0},
        {"coincident points", {4, 4, 4}, {1, 1, 1}, 4, 1, 0},
        {"two points", {0, 4}, {0, 0}, 2, 0, 2},
        {"right triangle", {0, 2, 0}, {0, 0, 2}, 1, 1, root2},
        {"square", {-1, 1, 1, -1}, {-1, -1, 1, 1}, 0, 0, root2},
        {"collinear", {0, 1, 2, 3}, {0, 1, 2, 3}, 1.5, 1.5, 3 * root2 / 2},
        {"collinear shuffled", {2, 0, 3, 1}, {2, 0, 3, 1}, 1.5, 1.5, 3 * root2 / 2},
        {"square with inner points", {-1, 0.2, 1, 0, 1, -0.5, -1}, {-1, 0.3, -1, 0, 1, 0.1, 1}, 0, 0, root2},
        {"acute triangle", {0, 2, 1}, {0, 0, 1.5}, 1, 5.0 / 12, std::hypot(1, 5.0 / 12)},
        {"obtuse triangle", {0, 4, 1}, {0, 0, 0.5}, 2, 0, 2},
    };
    for (const CircleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -99, so an output that is left unwritten fails, also where the expected
        // value is 0.
        double cx = -99, cy = -99, radius = -99;
        zv::chrystal(c.x, c.y, cx, cy, radius);
        EXPECT_NEAR(cx, c.cx, 1e-12);
        EXPECT_NEAR(cy, c.cy, 1e-12);
        EXPECT_NEAR(radius, c.radius, 1e-12);
    }
}

TEST(Chrystal, UnequalLengthsUseTheCommonPrefix)
{
    double cx = 0, cy = 0, radius = 0;
    // The 100 has no y partner and must be ignored; counted in, it would push the radius to about
    // 50.
    zv::chrystal({0, 4, 100}, {0, 0}, cx, cy, radius);
    EXPECT_DOUBLE_EQ(cx, 2);
    EXPECT_DOUBLE_EQ(cy, 0);
    EXPECT_DOUBLE_EQ(radius, 2);
}

// OpenCV's own minimum enclosing circle is the independent peer on random sets; coordinates
// are floats so that both see the same points.
TEST(Chrystal, AgreesWithOpenCvOnRandomSets)
{
    // The fixed seed repeats the same engine sequence on each run, so a failing set number can be
    // reproduced.
    std::mt19937 random(20261218);
    std::uniform_real_distribution<float> coordinate(-500.0f, 500.0f);
    std::uniform_int_distribution<int> count(2, 60);
    for (int set = 0; set < 300; ++set) {
        SCOPED_TRACE("set " + std::to_string(set));
        const int n = count(random);
        std::vector<double> x, y;
        std::vector<cv::Point2f> points;
        for (int i = 0; i < n; ++i) {
            const float px = coordinate(random);
            const float py = coordinate(random);
            x.push_back(px);
            y.push_back(py);
            points.emplace_back(px, py);
        }
        double cx = 0, cy = 0, radius = 0;
        zv::chrystal(x, y, cx, cy, radius);
        cv::Point2f centre;
        float cvRadius = 0;
        cv::minEnclosingCircle(points, centre, cvRadius);
        EXPECT_NEAR(radius, cvRadius, 1e-6 * cvRadius);
        // A matching radius says nothing about the centre, so each point must also lie inside the
        // circle, with a little slack for rounding.
        for (int i = 0; i < n; ++i)
            EXPECT_LE(std::hypot(x[i] - cx, y[i] - cy), radius * (1 + 1e-12)) << "point " << i;
    }
}

} // namespace
