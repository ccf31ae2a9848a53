/*
 * Checks how overlapping microscope tiles are joined into one image, by linear blending and by
 * plain cropping. Small cases compare against numbers worked out by hand; random tiles are
 * compared byte for byte with a NumPy script that receives the same tiles through a raw file. The
 * grid tells which tile belongs in which cell, and the tests pass that mapping to the script
 * explicitly. Warnings and errors are observed through a log capture that has to be created before
 * the stitching call.
 */
#include <data_ops/StitchLinearBlending.h>
#include <data_ops/StitchNaive.h>
#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <fstream>

#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace zv::data_ops {
namespace {

using testing::rasterGrid;
using testing::unplacedGrid;

// Every tile carries the same location, so the placement in these tests comes from the grid
// argument and the order of the tiles.
const Location PLACE = testing::locationAt(1, 2, 1);

// Builds an 8-bit tile whose pixels come from a function of row and column, stored row by row.
framedata::FluoImage fluoTile(int rows, int columns, const std::function<unsigned char(int, int)>& pixel)
{
    framedata::FluoImage image = testing::fluoImage(rows, columns, PLACE, 0, FluoChannel::GFP);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            image.data()[r * columns + c] = pixel(r, c);
    return image;
}

framedata::RIPlane riTile(int rows, int columns, const std::function<float(int, int)>& pixel)
{
    framedata::RIPlane plane = testing::riPlane(rows, columns, PLACE, 0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            plane.data()[r * columns + c] = pixel(r, c);
    return plane;
}

// The raw pixel bytes in row order, without dimensions. Comparing them demands bit-identical
// floats, which is stricter than comparing with a tolerance.
template <class Frame>
std::string bytesOf(const Frame& frame)
{
    const std::size_t count = static_cast<std::size_t>(frame.dims()[0]) * frame.dims()[1];
    return std::string(reinterpret_cast<const char*>(frame.data()), count * sizeof(*frame.data()));
}

/// The blend of the tiles as NumPy computes it; cells gives the tile of each cell.
template <class Frame>
std::string numpyBlend(const std::vector<Frame>& tiles, std::size_t nx, std::size_t ny, double overlap,
                       const std::vector<int>& cells)
{
    // The folder and both raw files vanish on return, so the result is read into the string first.
    const zv::test::TemporaryDir folder;
    const auto source = folder.path() / "tiles.raw";
    const auto target = folder.path() / "blend.raw";
    {
        // The inner block closes the stream, which flushes the tiles to disk before the script
        // opens the file.
        std::ofstream out(source, std::ios::binary);
        for (const Frame& tile : tiles)
            out << bytesOf(tile);
    }
    // The size is taken from the first tile and applies to all: the list must not be empty and the
    // tiles must be equally large, since the raw file holds no sizes of its own.
    const int h = tiles[0].dims()[0];
    const int w = tiles[0].dims()[1];
    std::string cellList;
    for (const int cell : cells)
        cellList += (cellList.empty() ? "" : ",") + std::to_string(cell);
    // The pixel type follows from the element size: one byte is passed as u8, anything else as f4.
    const bool eightBit = sizeof(*tiles[0].data()) == 1;
    const auto outcome =
        zv::test::runProgram({ZV_PYTHON, ZV_DATA_OPS_TEST_DATA "/linear_blend.py", eightBit ? "u8" : "f4",
                              source.string(), std::to_string(h), std::to_string(w), std::to_string(tiles.size()),
                              std::to_string(nx), std::to_string(ny), std::to_string(static_cast<int>(w * overlap)),
                              std::to_string(static_cast<int>(h * overlap)), cellList, target.string()});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    // If the script wrote nothing, the string is empty and the caller's comparison fails too.
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixed seed gives the same tiles on each run, so a mismatch can be repeated. The cast keeps
// the low 8 bits of each random number.
std::vector<framedata::FluoImage> randomFluoTiles(std::size_t count, int rows, int columns, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<framedata::FluoImage> tiles;
    for (std::size_t i = 0; i < count; ++i)
        tiles.push_back(fluoTile(rows, columns, [&random](int, int) { return static_cast<unsigned char>(random()); }));
    return tiles;
}

std::vector<framedata::RIPlane> randomRiTiles(std::size_t count, int rows, int columns, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> values(1.33f, 1.40f);
    std::vector<framedata::RIPlane> tiles;
    for (std::size_t i = 0; i < count; ++i)
        tiles.push_back(riTile(rows, columns, [&](int, int) { return values(random); }));
    return tiles;
}

// Returns a text in either case, so a call that unexpectedly succeeds shows up as \"no exception\"
// in the failed comparison.
std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST(BlendAxis, WeightsStepDownAcrossTheOverlap)
{
    // Two tiles of 10 pixels overlapping by 3 advance by 7 and cover 2 * 7 + 3 = 17 pixels.
    const BlendAxis axis(10, 3, 2);
    EXPECT_EQ(axis.length(), 17u);
    // For output pixel p, k is the tile, u the position in it, v the position in the next tile or
    // -1 outside an overlap, and w the weight of tile k. Pixels 7 to 9 still count as tile 0 and
    // get 3/4, 2/4 and 1/4, so neither tile's share reaches zero inside the overlap. Pixel 10 is
    // position 3 of tile 1.
    const struct
    {
        std::uint64_t p;
        std::uint64_t k;
        std::int64_t u;
        std::int64_t v;
        float w;
    } cases[] = {{6, 0, 6, -1, 1.0f}, {7, 0, 7, 0, 0.75f},  {8, 0, 8, 1, 0.5f},
                 {9, 0, 9, 2, 0.25f}, {10, 1, 3, -1, 1.0f}, {16, 1, 9, -1, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        const AxisSample sample = axis.sample(c.p);
        EXPECT_EQ(sample.k, c.k);
        EXPECT_EQ(sample.u, c.u);
        EXPECT_EQ(sample.v, c.v);
        EXPECT_EQ(sample.w, c.w);
    }
    // The last valid pixel is 16; the length itself is already refused.
    EXPECT_EQ(messageOf([&] { axis.sample(17); }), "Pixel out of range!");
}

TEST(BlendAxis, RefusesZeroParametersAndWideOverlaps)
{
    EXPECT_EQ(messageOf([] { BlendAxis(0, 0, 3); }), "A '0' parameter does not make sense: 0, 3");
    EXPECT_EQ(messageOf([] { BlendAxis(10, 0, 0); }), "A '0' parameter does not make sense: 10, 0");
    EXPECT_EQ(messageOf([] { BlendAxis(10, 6, 2); }), "Overlap of more than half the image is not supported");
    // Exactly half is still accepted: 5 of 10 passes where 6 does not.
    EXPECT_NO_THROW(BlendAxis(10, 5, 2));
}

TEST(StitchLinearBlending, NineTilesOfSide1024GiveTheGridSizeWithoutWarning)
{
    const zv::test::LogCapture log;
    // The sum of row and column wraps at 256 through the cast. An overlap of 128 gives a step of
    // 896 and a side of 3 * 896 + 128 = 2816.
    const std::vector<framedata::FluoImage> tiles(
        9, fluoTile(1024, 1024, [](int r, int c) { return static_cast<unsigned char>(r + c); }));
    const framedata::FluoImage blended = stitchLinearBlending(rasterGrid(3, 3), tiles, 0.125);
    EXPECT_EQ(blended.dims(), (std::array<int, 2>{2816, 2816}));
    const framedata::FluoImage naive = stitchNaive(rasterGrid(3, 3), tiles, 0.125);
    EXPECT_EQ(naive.dims(), (std::array<int, 2>{2816, 2816}));
    EXPECT_FALSE(log.contains("no guarantee made"));
}

TEST(StitchLinearBlending, NoOverlapAbutsTheTilesWithTheMultiplicityWarning)
{
    const zv::test::LogCapture log;
    std::vector<framedata::RIPlane> tiles;
    for (int i = 0; i < 6; ++i)
        tiles.push_back(riTile(16, 32, [i](int r, int c) { return 1.3f + 0.01f * i + 0.0001f * (r * 32 + c); }));
    const framedata::RIPlane plane = stitchLinearBlending(rasterGrid(3, 2), tiles, 0.0);
    ASSERT_EQ(plane.dims(), (std::array<int, 2>{32, 96}));
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 96; ++x) {
            // Three tiles per row, each 32 wide and 16 high: x = 40, y = 20 lies in tile 1 + 3 * 1
            // = 4, at row 4 and column 8. Without an overlap every pixel must be an exact copy.
            const int tile = x / 32 + 3 * (y / 16);
            ASSERT_EQ(plane.data()[y * 96 + x], tiles[tile].data()[(y % 16) * 32 + x % 32]) << y << " " << x;
        }
    }
    EXPECT_TRUE(
        log.contains("Multiplicity of 16 not respected, no guarantee made! 3 x 2, overlap 0", spdlog::level::warn));
}

TEST(StitchLinearBlending, ConstantTilesStayConstant)
{
    const std::vector<framedata::FluoImage> eight(9, fluoTile(32, 32, [](int, int) { return 200; }));
    const framedata::FluoImage image = stitchLinearBlending(rasterGrid(3, 3), eight, 0.25);
    // An overlap of 8 gives a side of 3 * 24 + 8 = 80. The count is used again for the float
    // result, whose tiles have the same size.
    const std::size_t count = static_cast<std::size_t>(image.dims()[0]) * image.dims()[1];
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(image.data()[i], 200) << i;
    const std::vector<framedata::RIPlane> ri(9, riTile(32, 32, [](int, int) { return 1.37f; }));
    const framedata::RIPlane plane = stitchLinearBlending(rasterGrid(3, 3), ri, 0.25);
    // Weighted float sums may be off in the last digits, hence the tolerance; the 8-bit result is
    // rounded and must be exact.
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_NEAR(plane.data()[i], 1.37f, 1e-6f) << i;
}

TEST(StitchLinearBlending, AHalfWayEightBitBlendRoundsAwayFromZero)
{
    // Two tiles without positions are stacked; row 8 lies halfway in the overlap of 3 rows.
    const std::vector<framedata::FluoImage> tiles{fluoTile(10, 16, [](int, int) { return 255; }),
                                                  fluoTile(10, 16, [](int, int) { return 0; })};
    const framedata::FluoImage image = stitchLinearBlending(unplacedGrid(2), tiles, 0.3);
    ASSERT_EQ(image.dims(), (std::array<int, 2>{17, 16}));
    // The upper tile's weights 0.75, 0.5 and 0.25 applied to 255 give 191.25, 127.5 and 63.75.
    // Cutting off the fraction would yield 127 and 63 in the last two rows.
    EXPECT_EQ(image.data()[7 * 16], 191);
    EXPECT_EQ(image.data()[8 * 16], 128);
    EXPECT_EQ(image.data()[9 * 16], 64);
}

TEST(StitchLinearBlending, TilesWithoutPositionsFillFloorSqrtColumnsWithTheNonSquareWarning)
{
    // The column count is the square root rounded down: 6 tiles give 2 columns and 3 rows. With an
    // overlap of 2 and a step of 14 that makes 44 rows by 30 columns.
    const struct
    {
        int tiles;
        int columns;
        int rows;
    } cases[] = {{2, 1, 2}, {6, 2, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tiles);
        const zv::test::LogCapture log;
        const auto tiles = randomFluoTiles(static_cast<std::size_t>(c.tiles), 16, 16, 7);
        const framedata::FluoImage image = stitchLinearBlending(unplacedGrid(c.tiles), tiles, 0.125);
        EXPECT_EQ(image.dims(), (std::array<int, 2>{c.rows * 14 + 2, c.columns * 14 + 2}));
        EXPECT_TRUE(log.contains("Non-square gridscan, no guarantee made! " + std::to_string(c.columns) + " x "
                                     + std::to_string(c.rows),
                                 spdlog::level::warn));
        // Without positions the tiles fill the cells row by row in their given order, so cell i
        // holds tile i.
        std::vector<int> cells;
        for (int i = 0; i < c.tiles; ++i)
            cells.push_back(i);
        EXPECT_EQ(bytesOf(image), numpyBlend(tiles, c.columns, c.rows, 0.125, cells));
    }
}

TEST(StitchLinearBlending, AGridScanRecordPlacesEveryTileAtItsOffset)
{
    for (const bool serpentine : {false, true}) {
        SCOPED_TRACE(serpentine);
        const zv::test::LogCapture log;
        const auto tiles = randomRiTiles(12, 32, 48, serpentine ? 5 : 6);
        const framedata::RIPlane plane = stitchLinearBlending(rasterGrid(4, 3, serpentine), tiles, 0.125);
        // Tiles of 32 x 48 overlap by 4 rows and 6 columns, so the steps are 28 and 42 and the
        // result is 88 x 174. Unequal sides reveal any mix-up of rows and columns.
        EXPECT_EQ(plane.dims(), (std::array<int, 2>{3 * 28 + 4, 4 * 42 + 6}));
        // The tile of each cell, from the visiting order.
        std::vector<int> cells(12);
        // In a serpentine scan the odd rows run from right to left: tile 4, the first of row 1,
        // lands in cell 3 + 4 = 7.
        for (int row = 0; row < 3; ++row)
            for (int i = 0; i < 4; ++i)
                cells[(serpentine && row % 2 == 1 ? 3 - i : i) + 4 * row] = i + 4 * row;
        EXPECT_EQ(bytesOf(plane), numpyBlend(tiles, 4, 3, 0.125, cells));
        // A 4 x 3 grid is not square either, but with recorded positions no layout is guessed and
        // the warning must stay away.
        EXPECT_FALSE(log.contains("Non-square gridscan"));
    }
}

TEST(StitchLinearBlending, RandomTilesMatchTheNumPyBlend)
{
    const auto eight = randomFluoTiles(9, 64, 64, 11);
    EXPECT_EQ(bytesOf(stitchLinearBlending(rasterGrid(3, 3), eight, 0.125)),
              numpyBlend(eight, 3, 3, 0.125, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
    const auto ri = randomRiTiles(9, 64, 64, 12);
    EXPECT_EQ(bytesOf(stitchLinearBlending(rasterGrid(3, 3), ri, 0.125)),
              numpyBlend(ri, 3, 3, 0.125, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(StitchLinearBlending, ParallelRowsEqualTheSequentialResult)
{
#if defined(_OPENMP)
    const auto tiles = randomRiTiles(9, 96, 80, 13);
    // The thread count is global to the process. It is put back before the comparison, so later
    // tests run with the former setting even if this one fails.
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::string sequential = bytesOf(stitchLinearBlending(rasterGrid(3, 3), tiles, 0.125));
    // Asking for at least 4 threads makes the second run parallel even where the default is 1.
    omp_set_num_threads(std::max(4, before));
    const std::string parallel = bytesOf(stitchLinearBlending(rasterGrid(3, 3), tiles, 0.125));
    omp_set_num_threads(before);
    EXPECT_EQ(sequential, parallel);
#else
    GTEST_SKIP() << "built without OpenMP";
#endif
}

TEST(StitchLinearBlending, TheRefractiveIndexResultCarriesItsRange)
{
    std::vector<framedata::RIPlane> tiles;
    for (int i = 0; i < 4; ++i)
        tiles.push_back(riTile(16, 16, [i](int r, int c) {
            // The background stays between 1.335 and 1.339, so the single 1.40 in tile 1 is the
            // maximum and the 1.33 set in tile 2 is the minimum.
            return (i == 1 && r == 3 && c == 4) ? 1.40f : 1.335f + 0.001f * static_cast<float>(r % 5);
        }));
    // Both extremes away from every overlap, where no blend touches them.
    tiles[2].data()[5 * 16 + 5] = 1.33f;
    const framedata::RIPlane plane = stitchLinearBlending(rasterGrid(2, 2), tiles, 0.125);
    // The range is stored as double while pixels are float, so the expected value is the widened
    // 1.33f, which differs from the double 1.33.
    EXPECT_EQ(plane.annotations().minRIValue().value().value, static_cast<double>(1.33f));
    EXPECT_EQ(plane.annotations().maxRIValue().value().value, static_cast<double>(1.40f));
    const framedata::RIPlane naive = stitchNaive(rasterGrid(2, 2), tiles, 0.125);
    EXPECT_EQ(naive.annotations().maxRIValue().value().value, static_cast<double>(1.40f));
}

TEST(StitchLinearBlending, RefusedInputsGiveTheirTexts)
{
    const std::string prefix = "Some assumptions are not fulfilled. Cannot continue! - ";
    // Most texts share the prefix and name the numbers that do not fit: 5 tiles give 2 columns and
    // 2 rows, which hold only 4. Overlap 0.6 is refused with the text of BlendAxis, as 9 of 16
    // pixels is more than half. In the size messages images count from 0 and rows come first.
    const struct
    {
        std::string name;
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {"no tiles", [] { stitchLinearBlending(acquisition::GridScan(), std::vector<framedata::FluoImage>{}, 0.125); },
         prefix + "0 images, 0 gridscans"},
        {"fewer tiles than positions",
         [] { stitchLinearBlending(unplacedGrid(4), randomFluoTiles(3, 16, 16, 1), 0.125); },
         prefix + "3 images, 4 gridscans"},
        {"one tile", [] { stitchLinearBlending(unplacedGrid(1), randomFluoTiles(1, 16, 16, 1), 0.125); },
         prefix + "1 images, 1 gridscans = 1 x 1"},
        {"five tiles", [] { stitchLinearBlending(unplacedGrid(5), randomFluoTiles(5, 16, 16, 1), 0.125); },
         prefix + "5 images, 5 gridscans = 2 x 2"},
        {"overlap 0.6", [] { stitchLinearBlending(rasterGrid(2, 2), randomFluoTiles(4, 16, 16, 1), 0.6); },
         "Overlap of more than half the image is not supported"},
        {"mismatched sizes",
         [] {
             auto tiles = randomRiTiles(4, 16, 16, 1);
             tiles[2] = riTile(16, 8, [](int, int) { return 1.33f; });
             stitchLinearBlending(rasterGrid(2, 2), tiles, 0.125);
         },
         prefix + "image 2 is 16 x 8, the first image 16 x 16"},
        {"mismatched sizes, naive",
         [] {
             auto tiles = randomFluoTiles(4, 16, 16, 1);
             tiles[3] = fluoTile(20, 16, [](int, int) { return 1; });
             stitchNaive(rasterGrid(2, 2), tiles, 0.125);
         },
         prefix + "image 3 is 20 x 16, the first image 16 x 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const zv::test::LogCapture log;
        EXPECT_EQ(messageOf(c.call), c.text);
        // Only texts starting with the prefix are also checked for the exception type and an error
        // in the log. The call is made a second time for that, so each case builds its inputs
        // inside its lambda.
        if (c.text.rfind(prefix, 0) == 0) {
            EXPECT_THROW(c.call(), RuntimeError);
            EXPECT_TRUE(log.contains(c.text, spdlog::level::err));
        }
    }
}

TEST(StitchNaive, CropsHalfOfEveryOverlap)
{
    const auto tiles = randomFluoTiles(4, 16, 16, 3);
    // The overlap is 4 pixels, and each tile gives up 2 of them at the inner seam: 14 + 14 = 28
    // per side.
    const framedata::FluoImage image = stitchNaive(rasterGrid(2, 2), tiles, 0.25);
    ASSERT_EQ(image.dims(), (std::array<int, 2>{28, 28}));
    // Column 0 keeps source columns 0..13 of the left tiles, column 1 source columns 2..15.
    EXPECT_EQ(image.data()[0], tiles[0].data()[0]);
    // Output column 14 is the first one taken from the right tile, whose columns 0 and 1 were
    // cropped. The row check below works the same way, and the last pixel maps to 27 - 14 + 2 =
    // 15.
    EXPECT_EQ(image.data()[14], tiles[1].data()[2]);
    EXPECT_EQ(image.data()[14 * 28], tiles[2].data()[2 * 16]);
    EXPECT_EQ(image.data()[27 * 28 + 27], tiles[3].data()[15 * 16 + 15]);
}

} // namespace
} // namespace zv::data_ops
