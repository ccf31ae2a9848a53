/*
 * Checks how a raster of tile offsets is generated, copied and stored, and how the two step
 * vectors behind such a raster are derived from the camera settings. One vector leads from column
 * to column, the other from row to row, and the tiles are centred on the location they belong to.
 * Offsets are held as Size2DProperty values in metres, so a width or height may be negative. A
 * generated grid also remembers its cell size, which copies keep but the stored form does not.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv::acquisition {
namespace {

using test::messageOf;

// The first pair is the step to the next column, the second the step to the next row, each as x
// and y in millimetres. A negative yy makes later rows lie at smaller y.
LocalTranslationVectors vectorsMm(double xx, double xy, double yx, double yy)
{
    return {Size2DProperty(Distance(xx * 1e-3), Distance(xy * 1e-3), "local_translation_vector_x", ""),
            Size2DProperty(Distance(yx * 1e-3), Distance(yy * 1e-3), "local_translation_vector_y", "")};
}

// Width and height stand for the tile's x and y offset from the location, not for its extent.
void expectTile(const Size2DProperty& tile, const std::string& name, double xMm, double yMm)
{
    SCOPED_TRACE(name);
    EXPECT_EQ(tile.name(), name);
    EXPECT_NEAR(tile.width().value().count(), xMm * 1e-3, 1e-15);
    EXPECT_NEAR(tile.height().value().count(), yMm * 1e-3, 1e-15);
}

// Tiles run row by row and are named row first: pos_1x2 is the second row, third column. Centring
// puts column c at (c - 1) * 1 mm and row r at (r - 0.5) * -1 mm, so the first tile is at (-1,
// 0.5).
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

    // Dimensions span the tile offsets alone, without the tiles' own size: three columns 1 mm
    // apart give 2 mm, two rows give 1 mm.
    const auto [width, height] = grid.computeDimensions();
    EXPECT_NEAR(width.count(), 2e-3, 1e-15);
    EXPECT_NEAR(height.count(), 1e-3, 1e-15);
    expectTile(grid.computeLeftTopPoint(), "LeftTopPoint", -1, 0.5);
}

// With one tile the step vectors have no effect, whatever their values. The left top point is then
// the tile under its own name, not "LeftTopPoint". Zero columns are no error and give an empty
// grid.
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
    // 41 x 25 is 1025, one above the limit. 65536 x 65536 is 2 to the power of 32, which wraps to
    // 0 in 32-bit unsigned arithmetic, so the check must not rely on such a product.
    for (const auto& [columns, rows] :
         std::vector<std::pair<unsigned, unsigned>>{{41, 25}, {65536, 65536}, {1025, 1}}) {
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

// A different tile is altered in each kind of copy, so whichever one shares its children with the
// source can be told from the mismatch.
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
    // Compared with a freshly generated grid, because one copied from the source would say nothing
    // about whether the source had changed.
    EXPECT_EQ(source, GridScan::generateGridscan(2, 2, vectorsMm(1, 0, 0, 1)));
    // Equality covers the tiles but not the cell: this source has a cell 1 mm wide, while a grid
    // read from JSON has a cell width of 0.
    EXPECT_EQ(GridScan(*test::throughJson(source)), source);
}

TEST(GridScanTest, GeneratedGridCarriesItsCellThroughCopies)
{
    // The cell is the step of the sum of both vectors: x across, the negated y down.
    const GridScan generated = GridScan::generateGridscan(3, 2, vectorsMm(0.2, 0.01, 0.02, -0.1));
    // In millimetres, the x parts add up to 0.2 + 0.02 = 0.22, and the y parts to 0.01 - 0.1 =
    // -0.09, negated to 0.09.
    EXPECT_NEAR(generated.cellWidth(), 0.22e-3, 1e-15);
    EXPECT_NEAR(generated.cellHeight(), 0.09e-3, 1e-15);
    EXPECT_EQ(GridScan().cellWidth(), 0.0);
    EXPECT_EQ(GridScan().cellHeight(), 0.0);

    GridScan assigned;
    assigned = generated;
    const auto clone = std::dynamic_pointer_cast<GridScan>(generated.clone());
    const ParametrizedArea area("Area", generated, 1, FluoParametersList(), WellAddress(0, 0, ""),
                                WellAddress(1, 1, ""), ParametrizedArea::UserAnnotations());
    const ParametrizedArea areaCopy(area);
    // Covers assignment, clone, the grid held by an area and the grid in a copy of that area. The
    // pointers are borrowed from locals that outlive the loop.
    for (const GridScan* grid :
         std::vector<const GridScan*>{&assigned, clone.get(), &area.gridscan(), &areaCopy.gridscan()}) {
        EXPECT_EQ(grid->cellWidth(), generated.cellWidth());
        EXPECT_EQ(grid->cellHeight(), generated.cellHeight());
    }
    // The stored form holds the tiles alone.
    EXPECT_EQ(GridScan(*test::throughJson(generated)).cellWidth(), 0.0);
}

// The child's name is a proper tile name, so it is the type, a number where a size is expected,
// that causes the refusal.
TEST(GridScanTest, StoredChildThatIsNoSizeIsRefused)
{
    const GroupProperty stored({std::make_shared<NumericProperty<int>>(1, "pos_0x0", "")}, "gridscan", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { GridScan grid(stored); }), "Couldn't convert gridscan");
}

} // namespace
} // namespace zv::acquisition

#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/IAlgorithmSettings.h>

namespace zv::acquisition {
namespace {

/// Pixel 5.5 um, magnification 50, hologram 1024 x 1024, apodization as given.
AlgorithmSettings cameraSettings(double apodization)
{
    // Starts from the defaults so that settings not named here have values. The reference below
    // points into this local object, so the setters change what is returned.
    AlgorithmSettings settings = createAlgorithmSettings(AlgorithmSettingsType::Defaults)->settings();
    auto& data = settings.reconstructionData;
    data.cameraPixelSize().width().setValue(Distance(5.5e-6));
    data.cameraPixelSize().height().setValue(Distance(5.5e-6));
    data.magnification().setValue(50.0);
    data.hologramDimensions().x().setValue(1024);
    data.hologramDimensions().y().setValue(1024);
    settings.reconstructionSettings.apodization().setValue(apodization);
    return settings;
}

// Zero vectors ask for derived axes. One pixel covers 5.5 um / 50 = 0.11 um, so 1024 pixels give
// 112.64 um. An overlap of 0.5 halves the step to 56.32 um, and so does an apodization of 0.25,
// which fits a quarter being lost at each edge. The y step is negative, so rows go down.
TEST(LocalTranslationTest, DerivedAxesGiveTheUsableField)
{
    struct Case
    {
        double overlap;
        double apodization;
        double stepUm;
    };
    for (const auto& c : std::vector<Case>{{0.0, 0.0, 112.64}, {0.5, 0.0, 56.32}, {0.0, 0.25, 56.32}}) {
        SCOPED_TRACE(c.overlap);
        const auto v = getLocalTranslation(Vec2D(0, 0), Vec2D(0, 0), c.overlap, cameraSettings(c.apodization));
        EXPECT_EQ(v.vectorX.name(), "local_translation_vector_x");
        EXPECT_EQ(v.vectorY.name(), "local_translation_vector_y");
        EXPECT_NEAR(v.vectorX.width().value().count(), c.stepUm * 1e-6, 1e-12);
        EXPECT_EQ(v.vectorX.height().value().count(), 0.0);
        EXPECT_EQ(v.vectorY.width().value().count(), 0.0);
        EXPECT_NEAR(v.vectorY.height().value().count(), -c.stepUm * 1e-6, 1e-12);
    }
}

TEST(LocalTranslationTest, GivenAxisIsKept)
{
    const auto v = getLocalTranslation(Vec2D(0.1, 0.02), Vec2D(0, 0), 0.0, cameraSettings(0.0));
    EXPECT_NEAR(v.vectorX.width().value().count(), 0.1 * 1024 * 1e-6, 1e-12);
    EXPECT_NEAR(v.vectorX.height().value().count(), 0.02 * 1024 * 1e-6, 1e-12);
    EXPECT_NEAR(v.vectorY.height().value().count(), -112.64e-6, 1e-12);
}

// The range includes 0, used by the tests above, but excludes 1, at which neighbouring tiles would
// coincide and the step would shrink to nothing.
TEST(LocalTranslationTest, OverlapOutsideTheRangeIsRefused)
{
    EXPECT_EQ(test::messageOf<RuntimeError>([] { getLocalTranslation(Vec2D(), Vec2D(), 1.0, cameraSettings(0)); }),
              "Overlap must be between 0 and 1 - was 1.000000");
    EXPECT_EQ(test::messageOf<RuntimeError>([] { getLocalTranslation(Vec2D(), Vec2D(), -0.1, cameraSettings(0)); }),
              "Overlap must be between 0 and 1 - was -0.100000");
}

} // namespace
} // namespace zv::acquisition
