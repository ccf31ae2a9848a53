#include "DefinitionsTestHelpers.h"

#include <definitions/acquisition/GridScan.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv::acquisition {
namespace {

using test::messageOf;

LocalTranslationVectors vectorsMm(double xx, double xy, double yx, double yy)
{
    return {Size2DProperty(Distance(xx * 1e-3), Distance(xy * 1e-3), "local_translation_vector_x", ""),
            Size2DProperty(Distance(yx * 1e-3), Distance(yy * 1e-3), "local_translation_vector_y", "")};
}

void expectTile(const Size2DProperty& tile, const std::string& name, double xMm, double yMm)
{
    SCOPED_TRACE(name);
    EXPECT_EQ(tile.name(), name);
    EXPECT_NEAR(tile.width().value().count(), xMm * 1e-3, 1e-15);
    EXPECT_NEAR(tile.height().value().count(), yMm * 1e-3, 1e-15);
}

TEST(GridScanTest, ThreeColumnsTwoRowsRasterCentredOnTheLocation)
{
    const GridScan grid = GridScan::generateGridscan(3, 2, vectorsMm(1, 0, 0, -1));
    ASSERT_EQ(grid.size(), 6u);
    expectTile(grid[0], "pos_0x0", -1, 0.5);
    expectTile(grid[1], "pos_0x1", 0, 0.5);
    expectTile(grid[2], "pos_0x2", 1, 0.5);
    expectTile(grid[3], "pos_1x0", -1, -0.5);
    expectTile(grid[4], "pos_1x1", 0, -0.5);
    expectTile(grid[5], "pos_1x2", 1, -0.5);
    EXPECT_EQ(grid.name(), "gridscan");

    const auto [width, height] = grid.computeDimensions();
    EXPECT_NEAR(width.count(), 2e-3, 1e-15);
    EXPECT_NEAR(height.count(), 1e-3, 1e-15);
    expectTile(grid.computeLeftTopPoint(), "LeftTopPoint", -1, 0.5);
}

TEST(GridScanTest, SingleTileSitsOnTheLocation)
{
    const GridScan grid = GridScan::generateGridscan(1, 1, vectorsMm(3, 4, 5, 6));
    ASSERT_EQ(grid.size(), 1u);
    expectTile(grid[0], "pos_0x0", 0, 0);
    expectTile(grid.computeLeftTopPoint(), "pos_0x0", 0, 0);
    EXPECT_EQ(grid.computeDimensions(), std::make_pair(Distance(0), Distance(0)));
    EXPECT_TRUE(GridScan::generateGridscan(0, 5, vectorsMm(1, 0, 0, 1)).empty());
}

TEST(GridScanTest, PositionLimit)
{
    EXPECT_EQ(GridScan::generateGridscan(32, 32, vectorsMm(1, 0, 0, 1)).size(), 1024u);
    test::LogCapture log;
    for (const auto& [columns, rows] : std::vector<std::pair<unsigned, unsigned>>{{41, 25}, {65536, 65536}, {1025, 1}}) {
        SCOPED_TRACE(columns);
        EXPECT_EQ(messageOf<RuntimeError>([&] { GridScan::generateGridscan(columns, rows, vectorsMm(1, 0, 0, 1)); }),
                  "Maximum gridscan positions is 1024");
    }
    EXPECT_TRUE(log.contains("Maximum gridscan positions is 1024", spdlog::level::err));
}

TEST(GridScanTest, EmptyGridHasNoLeftTopPoint)
{
    EXPECT_EQ(messageOf<RuntimeError>([] { GridScan().computeLeftTopPoint(); }),
              "Cannot retrieve the left top point of an empty gridscan");
}

TEST(GridScanTest, CopiesAreIndependentAndReadBackEqual)
{
    const GridScan source = GridScan::generateGridscan(2, 2, vectorsMm(1, 0, 0, 1));
    GridScan copy(source);
    copy[0].width().setValue(Distance(1.0));
    GridScan assigned;
    assigned = source;
    assigned[1].height().setValue(Distance(1.0));
    auto clone = std::dynamic_pointer_cast<GridScan>(source.clone());
    (*clone)[2].width().setValue(Distance(1.0));
    EXPECT_EQ(source, GridScan::generateGridscan(2, 2, vectorsMm(1, 0, 0, 1)));
    EXPECT_EQ(GridScan(*test::throughJson(source)), source);
}

TEST(GridScanTest, StoredChildThatIsNoSizeIsRefused)
{
    const GroupProperty stored({std::make_shared<NumericProperty<int>>(1, "pos_0x0", "")}, "gridscan", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { GridScan grid(stored); }), "Couldn't convert gridscan");
}

} // namespace
} // namespace zv::acquisition
