#include "Peers.h"

#include <acquisition/interpolation/Interpolators.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <array>
#include <typeinfo>
#include <map>
#include <vector>

namespace zv {
namespace {

WellAddress well(int x, int y)
{
    return WellAddress(x, y, "");
}

FocusInfo at(double zMicrometres)
{
    FocusInfo focus;
    focus.z = zMicrometres * 1e-6;
    return focus;
}

FocusInfo at(double zMicrometres, double spotX, double spotY)
{
    FocusInfo focus = at(zMicrometres);
    focus.spotCenter = std::make_pair(spotX, spotY);
    return focus;
}

template <class Model>
bool isA(const std::unique_ptr<IInterpolator>& model)
{
    const IInterpolator* raw = model.get();
    return raw != nullptr && typeid(*raw) == typeid(Model);
}

std::map<WellAddress, double> micrometres(const std::map<WellAddress, FocusInfo>& controls)
{
    std::map<WellAddress, double> values;
    for (const auto& [w, focus] : controls)
        values.emplace(w, focus.z * 1e6);
    return values;
}

TEST(InterpolatorsTest, OneWellIsAConstantOverItsOwnWellOnly)
{
    const std::map<WellAddress, FocusInfo> controls{{well(3, 4), at(812.5)}};
    EXPECT_TRUE(isA<LagrangeModel>(FocusInfoInterpolator::chooseModel(micrometres(controls))));
    const auto interpolation = createInterpolator(controls);
    EXPECT_DOUBLE_EQ(interpolation->focusFor(well(3, 4)).z, 812.5e-6);
    EXPECT_TRUE(interpolation->covers(well(3, 4)));
    for (const WellAddress& other : {well(3, 5), well(0, 0), well(4, 4)}) {
        EXPECT_EQ(interpolation->focusFor(other).z, 0.0);
        EXPECT_FALSE(interpolation->covers(other));
    }
    EXPECT_EQ(interpolation->controlPoints().size(), 1u);
    EXPECT_FALSE(interpolation->focusFor(well(3, 4)).spotCenter.has_value());
}

TEST(InterpolatorsTest, ThreeWellsOfARowGiveTheQuadraticAlongTheRow)
{
    // Row B (x = 1) at columns 1, 5 and 9.
    const double h0 = 100.0, h1 = 110.0, h2 = 104.0;
    const std::map<WellAddress, FocusInfo> controls{{well(1, 0), at(h0)}, {well(1, 4), at(h1)}, {well(1, 8), at(h2)}};
    EXPECT_TRUE(isA<LagrangeModel>(FocusInfoInterpolator::chooseModel(micrometres(controls))));
    const auto interpolation = createInterpolator(controls);
    auto quadratic = [&](double y) {
        return h0 * (y - 4) * (y - 8) / 32 - h1 * y * (y - 8) / 16 + h2 * y * (y - 4) / 32;
    };
    for (int y = 0; y <= 8; ++y) {
        SCOPED_TRACE(y);
        EXPECT_NEAR(interpolation->focusFor(well(1, y)).z * 1e6, quadratic(y), 1e-9);
        EXPECT_TRUE(interpolation->covers(well(1, y)));
    }
    for (const WellAddress& off : {well(2, 4), well(0, 4), well(1, 9)}) {
        EXPECT_EQ(interpolation->focusFor(off).z, 0.0);
        EXPECT_FALSE(interpolation->covers(off));
    }
}

TEST(InterpolatorsTest, TwoWellsOnADiagonalGiveTheLineBetweenThem)
{
    // A1 and C3.
    const std::map<WellAddress, FocusInfo> controls{{well(0, 0), at(100.0)}, {well(2, 2), at(120.0)}};
    EXPECT_TRUE(isA<ProjectedLagrangeModel>(FocusInfoInterpolator::chooseModel(micrometres(controls))));
    const auto interpolation = createInterpolator(controls);
    EXPECT_NEAR(interpolation->focusFor(well(1, 1)).z, 110e-6, 1e-15);
    EXPECT_TRUE(interpolation->covers(well(1, 1)));
    EXPECT_NEAR(interpolation->focusFor(well(2, 2)).z, 120e-6, 1e-15);
    // B3 is off the line; D4 is on it but past the wells.
    for (const WellAddress& off : {well(1, 2), well(3, 3)}) {
        EXPECT_EQ(interpolation->focusFor(off).z, 0.0);
        EXPECT_FALSE(interpolation->covers(off));
    }

    // Three wells on an oblique line are one model too: B1, D2, F3.
    const std::map<WellAddress, FocusInfo> line{{well(1, 0), at(10)}, {well(3, 1), at(12)}, {well(5, 2), at(16)}};
    EXPECT_TRUE(isA<ProjectedLagrangeModel>(FocusInfoInterpolator::chooseModel(micrometres(line))));
}

TEST(InterpolatorsTest, FourCornersGiveTheThinPlateSplineOfScipy)
{
    const std::map<WellAddress, FocusInfo> controls{
        {well(0, 0), at(100.0)}, {well(0, 11), at(103.5)}, {well(7, 0), at(97.25)}, {well(7, 11), at(108.0)}};
    const auto model = FocusInfoInterpolator::chooseModel(micrometres(controls));
    ASSERT_TRUE(isA<ThinPlateModel>(model));
    const auto interpolation = createInterpolator(controls);
    for (const auto& [w, focus] : controls) {
        EXPECT_NEAR(model->valueAt(w), focus.z * 1e6, 1e-9);
        EXPECT_NEAR(interpolation->focusFor(w).z, focus.z, 1e-15);
    }

    // SciPy through the same doubled well coordinates.
    std::vector<std::array<double, 3>> points;
    for (const auto& [w, focus] : controls)
        points.push_back({2.0 * w.x().value(), 2.0 * w.y().value(), focus.z * 1e6});
    std::vector<WellAddress> wells;
    std::vector<std::array<double, 2>> queries;
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 12; ++y) {
            wells.push_back(well(x, y));
            queries.push_back({2.0 * x, 2.0 * y});
        }
    }
    const std::vector<double> expected = acquisition::fixtures::scipyThinPlateSpline(points, queries);
    ASSERT_EQ(expected.size(), wells.size());
    for (size_t i = 0; i < wells.size(); ++i) {
        SCOPED_TRACE(wells[i].wellName());
        EXPECT_NEAR(model->valueAt(wells[i]), expected[i], 1e-9);
        EXPECT_TRUE(interpolation->covers(wells[i]));
    }
    // Row I lies beyond the corners.
    EXPECT_EQ(interpolation->focusFor(well(8, 3)).z, 0.0);
    EXPECT_FALSE(interpolation->covers(well(8, 3)));
}

TEST(InterpolatorsTest, SpotModelsComeFromTheWellsWithSpots)
{
    // Heights at three wells off one line (thin plate); spots at A1 and C3 only (a line).
    const std::map<WellAddress, FocusInfo> controls{
        {well(0, 0), at(100.0, 10.0, 20.0)}, {well(2, 2), at(101.0, 14.0, 28.0)}, {well(0, 6), at(102.0)}};
    EXPECT_TRUE(isA<ThinPlateModel>(FocusInfoInterpolator::chooseModel(micrometres(controls))));
    const auto interpolation = createInterpolator(controls);
    const FocusInfo b2 = interpolation->focusFor(well(1, 1));
    ASSERT_TRUE(b2.spotCenter.has_value());
    EXPECT_NEAR(b2.spotCenter->first, 12.0, 1e-12);
    EXPECT_NEAR(b2.spotCenter->second, 24.0, 1e-12);

    // No spot anywhere: none interpolated. A spot at one well: (0, 0) everywhere else.
    EXPECT_FALSE(createInterpolator({{well(0, 0), at(1)}, {well(0, 3), at(2)}})->focusFor(well(0, 1)).spotCenter);
    const auto single = createInterpolator({{well(0, 0), at(1, 5.0, 6.0)}, {well(0, 3), at(2)}});
    EXPECT_EQ(single->focusFor(well(0, 1)).spotCenter, std::make_optional(std::make_pair(0.0, 0.0)));
    EXPECT_EQ(single->focusFor(well(0, 0)).spotCenter, std::make_optional(std::make_pair(5.0, 6.0)));
}

TEST(InterpolatorsTest, ModelsThatCannotBeBuilt)
{
    test::expectLoggedThrow<RuntimeError>([] { createInterpolator({}); }, "Z interpolator must be defined");
    test::expectLoggedThrow<RuntimeError>(
        [] {
            ThinPlateModel model({{well(0, 0), 1.0}});
        },
        "Not enough points for the Thin Plate interpolation model: 1");
}

} // namespace
} // namespace zv
