#include "AcquisitionTestData.h"

#include "interpolation/GridscanFocusInterpolator.h"

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zv::acquisition {
namespace {

using fixtures::offsetMm;
using fixtures::vectorsMm;

FocusInfo focusAt(double zMicrometres)
{
    FocusInfo focus;
    focus.z = zMicrometres * 1e-6;
    return focus;
}

std::vector<Distance> micrometres(const std::vector<double>& values)
{
    std::vector<Distance> heights;
    for (double value : values)
        heights.emplace_back(value * 1e-6);
    return heights;
}

double umAt(const GridscanFocusInterpolator& interpolator, const Size2DProperty& position)
{
    return interpolator.absoluteZ(position).count() * 1e6;
}

void expectPoint(const Size2DProperty& point, double xMm, double yMm)
{
    EXPECT_EQ(point.name(), "Autofocus_Point");
    EXPECT_NEAR(point.width().value().count(), xMm * 1e-3, 1e-12);
    EXPECT_NEAR(point.height().value().count(), yMm * 1e-3, 1e-12);
}

TEST(GridscanFocusInterpolatorTest, GridsOfNoOrOnePositionHaveOnePoint)
{
    const GridscanFocusInterpolator empty(GridScan(), focusAt(42.0), AutofocusState::SOFTWARE_AUTOFOCUS);
    ASSERT_EQ(empty.focusLocations().size(), 1u);
    expectPoint(empty.focusLocations()[0], 0, 0);

    const GridScan one(std::vector<Size2DProperty>{Size2DProperty(Distance(0.3e-3), Distance(-0.2e-3), "pos_0x0", "")});
    const GridscanFocusInterpolator single(one, focusAt(42.0), AutofocusState::HARDWARE_AUTOFOCUS);
    ASSERT_EQ(single.focusLocations().size(), 1u);
    EXPECT_EQ(single.focusLocations()[0].name(), "pos_0x0");

    for (const GridscanFocusInterpolator* interpolator : {&empty, &single}) {
        for (const Size2DProperty& at : {offsetMm(0, 0), offsetMm(5, -3), offsetMm(-0.3, 0.2)})
            EXPECT_NEAR(umAt(*interpolator, at), 42.0, 1e-9);
    }
}

TEST(GridscanFocusInterpolatorTest, SoftwareLayoutOfOneMillimetreByFourTenths)
{
    // 11 x 5 tiles 0.1 mm apart: 1 mm by 0.4 mm, cells of 0.1 mm. Four columns (1.1 / 0.3) and
    // two rows (0.5 / 0.3), the second row walked back.
    const GridScan grid = GridScan::generateGridscan(11, 5, vectorsMm(0.1, 0.1));
    GridscanFocusInterpolator interpolator(grid, focusAt(10.0), AutofocusState::SOFTWARE_AUTOFOCUS);
    const GridScan points = interpolator.focusLocations();
    ASSERT_EQ(points.size(), 8u);
    const double third = 1.0 / 3;
    const std::vector<std::pair<double, double>> expected{
        {-0.5, 0.2}, {-0.5 + third, 0.2}, {0.5 - third, 0.2},   {0.5, 0.2},
        {0.5, -0.2}, {0.5 - third, -0.2}, {-0.5 + third, -0.2}, {-0.5, -0.2}};
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        expectPoint(points[k], expected[k].first, expected[k].second);
    }
    EXPECT_NEAR(points.cellWidth(), third * 1e-3, 1e-15);
    EXPECT_NEAR(points.cellHeight(), 0.4e-3, 1e-15);

    // Measured heights land on their points, in measuring order.
    const std::vector<double> heights{10, 11, 12, 13, 20, 21, 22, 23};
    interpolator.storeMeasuredData(micrometres(heights));
    for (size_t k = 0; k < heights.size(); ++k)
        EXPECT_NEAR(umAt(interpolator, points[k]), heights[k], 1e-9);
    // Between the rows the polynomial is linear.
    EXPECT_NEAR(umAt(interpolator, offsetMm(0.5, 0.0)), (13 + 20) / 2.0, 1e-9);
}

TEST(GridscanFocusInterpolatorTest, NarrowGridHasOneColumnInTheMiddle)
{
    // 2 x 4 tiles: 0.05 mm wide plus a cell of 0.05 mm (one column), 0.3 mm high plus a cell of
    // 0.1 mm (two rows).
    const GridScan grid = GridScan::generateGridscan(2, 4, vectorsMm(0.05, 0.1));
    GridscanFocusInterpolator interpolator(grid, focusAt(0.0), AutofocusState::SOFTWARE_AUTOFOCUS);
    const GridScan points = interpolator.focusLocations();
    ASSERT_EQ(points.size(), 2u);
    expectPoint(points[0], 0.0, 0.15);
    expectPoint(points[1], 0.0, -0.15);
    for (const Size2DProperty& tile : grid)
        EXPECT_EQ(interpolator.convertToAutofocusIndex(tile).second, 0.0);
    EXPECT_NEAR(interpolator.convertToAutofocusIndex(grid[grid.size() - 1]).first, 1.0, 1e-12);
}

TEST(GridscanFocusInterpolatorTest, FewerMeasurementsChangeTheFirstPointsOnly)
{
    GridscanFocusInterpolator interpolator(GridScan::generateGridscan(11, 5, vectorsMm(0.1, 0.1)), focusAt(10.0),
                                           AutofocusState::SOFTWARE_AUTOFOCUS);
    interpolator.storeMeasuredData(micrometres({1, 2, 3}));
    const GridScan points = interpolator.focusLocations();
    const std::vector<double> expected{1, 2, 3, 10, 10, 10, 10, 10};
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(umAt(interpolator, points[k]), expected[k], 1e-9);
}

TEST(GridscanFocusInterpolatorTest, HardwareSquareGridMeasuresEveryTile)
{
    const GridScan grid = GridScan::generateGridscan(3, 3, vectorsMm(0.12, 0.12));
    GridscanFocusInterpolator interpolator(grid, focusAt(50.0), AutofocusState::HARDWARE_AUTOFOCUS);
    const GridScan points = interpolator.focusLocations();
    ASSERT_EQ(points.size(), 9u);
    for (size_t k = 0; k < grid.size(); ++k)
        EXPECT_EQ(points[k], grid[k]);

    const std::vector<double> heights{50, 51, 53, 49, 52, 55, 47, 50, 54};
    interpolator.storeMeasuredData(micrometres(heights));
    for (size_t k = 0; k < grid.size(); ++k) {
        SCOPED_TRACE(grid[k].name());
        EXPECT_NEAR(umAt(interpolator, grid[k]), heights[k], 1e-9);
        const auto [row, column] = interpolator.convertToAutofocusIndex(grid[k]);
        EXPECT_NEAR(row, static_cast<double>(k / 3), 1e-12);
        EXPECT_NEAR(column, static_cast<double>(k % 3), 1e-12);
    }
}

TEST(GridscanFocusInterpolatorTest, HardwareGridThatIsNoSquareGetsTheSoftwareLayout)
{
    // Two tiles 0.3 mm apart: no square of them, so two software points, one per tile here.
    const GridScan two = GridScan::generateGridscan(2, 1, vectorsMm(0.3, 0.3));
    GridscanFocusInterpolator interpolator(two, focusAt(20.0), AutofocusState::HARDWARE_AUTOFOCUS);
    const GridScan points = interpolator.focusLocations();
    ASSERT_EQ(points.size(), 2u);
    expectPoint(points[0], -0.15, 0.0);
    expectPoint(points[1], 0.15, 0.0);
    interpolator.storeMeasuredData(micrometres({20, 24}));
    EXPECT_NEAR(umAt(interpolator, offsetMm(0.0, 0.0)), 22.0, 1e-9);
    EXPECT_TRUE(std::isfinite(umAt(interpolator, offsetMm(0.0, 0.4))));

    zv::test::expectLoggedThrow<RuntimeError>(
        [&] {
            interpolator.storeMeasuredData(micrometres({1, 2, 3}));
        },
        "Too many measurements to store: 3, expected 2");
    // The refused heights changed nothing.
    EXPECT_NEAR(umAt(interpolator, points[1]), 24.0, 1e-9);

    // Five tiles in a row: the software layout's three points.
    const GridscanFocusInterpolator five(GridScan::generateGridscan(5, 1, vectorsMm(0.15, 0.15)), focusAt(20.0),
                                         AutofocusState::HARDWARE_AUTOFOCUS);
    EXPECT_EQ(five.focusLocations().size(), 3u);
    EXPECT_EQ(five.focusLocations()[0].name(), "Autofocus_Point");
}

TEST(GridscanFocusInterpolatorTest, BeyondThePointsTheHeightIsExtrapolated)
{
    // A 2 x 2 hardware grid 0.1 mm apart, rising by 1 um per column.
    GridscanFocusInterpolator interpolator(GridScan::generateGridscan(2, 2, vectorsMm(0.1, 0.1)), focusAt(0.0),
                                           AutofocusState::HARDWARE_AUTOFOCUS);
    interpolator.storeMeasuredData(micrometres({0, 1, 0, 1}));
    EXPECT_NEAR(umAt(interpolator, offsetMm(0.25, 0.05)), 3.0, 1e-9);
    EXPECT_NEAR(umAt(interpolator, offsetMm(-0.45, -2.0)), -4.0, 1e-9);
}

TEST(GridscanFocusInterpolatorTest, TileIndicesNeedTheCellOfTheGrid)
{
    // Built from a grid that is gone by the time the tile indices are asked for.
    const GridscanFocusInterpolator interpolator(GridScan::generateGridscan(3, 2, vectorsMm(0.2, 0.1)), focusAt(0.0),
                                                 AutofocusState::SOFTWARE_AUTOFOCUS);
    const GridScan generated = GridScan::generateGridscan(3, 2, vectorsMm(0.2, 0.1));
    for (size_t k = 0; k < generated.size(); ++k) {
        const auto [row, column] = interpolator.convertToGridscanIndex(generated[k]);
        EXPECT_NEAR(row, static_cast<double>(k / 3), 1e-12);
        EXPECT_NEAR(column, static_cast<double>(k % 3), 1e-12);
    }

    // The same tiles read back without their cell.
    const GridScan bare(std::vector<Size2DProperty>{generated[0], generated[1], generated[2], generated[3],
                                                    generated[4], generated[5]});
    const GridscanFocusInterpolator withoutCell(bare, focusAt(0.0), AutofocusState::SOFTWARE_AUTOFOCUS);
    zv::test::expectLoggedThrow<LogicError>(
        [&] { withoutCell.convertToGridscanIndex(offsetMm(0, 0)); },
        "This function should not be called because the autofocus grid was created with a gridscan whose x or y "
        "dimension is equal to 1.");
}

TEST(GridscanFocusInterpolatorTest, SpotCentreOfTheInitialFocus)
{
    FocusInfo focus = focusAt(1.0);
    EXPECT_FALSE(GridscanFocusInterpolator(GridScan(), focus, AutofocusState::NO_AUTOFOCUS).spotCenter());
    focus.spotCenter = std::make_pair(612.5, 480.0);
    const auto spot = GridscanFocusInterpolator(GridScan(), focus, AutofocusState::NO_AUTOFOCUS).spotCenter();
    ASSERT_TRUE(spot.has_value());
    EXPECT_EQ((*spot)[0], 612.5);
    EXPECT_EQ((*spot)[1], 480.0);
}

} // namespace
} // namespace zv::acquisition
