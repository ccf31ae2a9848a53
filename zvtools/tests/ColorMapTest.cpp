/*
 * Checks colour maps as tables of 256 entries, each a position followed by red, green and blue in
 * 0..1. points() exposes the table, which is interpolated when a map is built from control points;
 * transfer looks up a byte or a double in it, and invert gives a partner map linked back to its
 * source. The built-in maps are shared static objects, so identity is compared by pointer.
 */
#include <zvtools/ColorMap.h>
#include <zvtools/Exception.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using zv::ColorMap;

namespace {

using Rgb = std::array<double, 3>;
using Bytes = std::array<unsigned char, 3>;

const ColorMap* const BUILT_IN[] = {&ColorMap::GRAYSCALE, &ColorMap::BLACK_BODY, &ColorMap::COOL_TO_WARM,
                                    &ColorMap::KINDLMANN, &ColorMap::MAGMA};

} // namespace

// Entry i sits at i/256, not i/255, so the last position is 0.99609375 and 1.0 is never reached.
// These quotients are exact in a double, which allows EXPECT_EQ.
TEST(ColorMapTest, EveryMapHas256EntriesAtEvenPositionsAndBlackBackground)
{
    for (const ColorMap* map : BUILT_IN) {
        const auto points = map->points();
        ASSERT_EQ(points.size(), 256u);
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_EQ(points[i][0], static_cast<double>(i) / 256.0);
        EXPECT_EQ(map->background(), (Rgb{0, 0, 0}));
    }
}

TEST(ColorMapTest, GrayscaleIsTheIdentity)
{
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        const auto c = static_cast<unsigned char>(i);
        EXPECT_EQ(ColorMap::GRAYSCALE.transfer(c), (Bytes{c, c, c}));
        EXPECT_EQ(ColorMap::GRAYSCALE.points()[i][1], i / 256.0);
    }
    const auto last = ColorMap::GRAYSCALE.points()[255];
    EXPECT_EQ(last, (std::array<double, 4>{0.99609375, 0.99609375, 0.99609375, 0.99609375}));
}

// A byte is the colour times 256, truncated: 0.013866 * 256 = 3.55 gives 3, and 0.987053 * 256 =
// 252.69 gives 252, where a factor of 255 would give 251.
TEST(ColorMapTest, MagmaIsThePublishedTable)
{
    const auto points = ColorMap::MAGMA.points();
    EXPECT_EQ(points[0], (std::array<double, 4>{0.0, 0.001462, 0.000466, 0.013866}));
    EXPECT_EQ(points[128], (std::array<double, 4>{0.5, 0.716387, 0.214982, 0.475290}));
    EXPECT_EQ(points[255], (std::array<double, 4>{255.0 / 256.0, 0.987053, 0.991438, 0.749504}));
    // Without the cast, the int would convert equally well to unsigned char and to double, and the
    // call would be ambiguous.
    EXPECT_EQ(ColorMap::MAGMA.transfer(static_cast<unsigned char>(0)), (Bytes{0, 0, 3}));
    EXPECT_EQ(ColorMap::MAGMA.transfer(static_cast<unsigned char>(255)), (Bytes{252, 253, 191}));
}

TEST(ColorMapTest, ControlPointMapsReachTheirEndColours)
{
    const auto first = [](const ColorMap& m) { return m.points().front(); };
    EXPECT_EQ(first(ColorMap::COOL_TO_WARM), (std::array<double, 4>{0.0, 0.334791, 0.283084, 0.756495}));
    EXPECT_EQ(first(ColorMap::BLACK_BODY), (std::array<double, 4>{0.0, 0.0, 0.0, 0.0}));
    // The last entry lies between control points 14 and 15.
    const double s = 255.0 / 256.0;
    // Share of the way from point 14 to point 15, with points spaced 1/15 apart: 255/256 * 15 - 14
    // = 0.9414, so the expected red is about 0.9996.
    const double t = (s - 14.0 / 15.0) / (1.0 - 14.0 / 15.0);
    const auto last = ColorMap::KINDLMANN.points()[255];
    EXPECT_NEAR(last[1], 0.993765 + (1.0 - 0.993765) * t, 1e-12);
    EXPECT_NEAR(last[2], 0.906566 + (1.0 - 0.906566) * t, 1e-12);
    EXPECT_NEAR(last[3], 0.869111 + (1.0 - 0.869111) * t, 1e-12);
}

TEST(ColorMapTest, ControlPointOrderDoesNotMatter)
{
    const ColorMap sorted({{0.0, 0, 0, 0}, {0.3, 0.2, 0.9, 0.1}, {1.0, 1, 1, 1}}, {0, 0, 0});
    const ColorMap shuffled({{1.0, 1, 1, 1}, {0.0, 0, 0, 0}, {0.3, 0.2, 0.9, 0.1}}, {0, 0, 0});
    EXPECT_EQ(sorted.points(), shuffled.points());
}

// Entry 128 lies at 128/256 = 0.5, exactly on the middle point, so no neighbour is blended in. Its
// red of 1.0 would scale to 256; the byte has to stop at 255.
TEST(ColorMapTest, MiddleControlPointIsHitExactly)
{
    const ColorMap map({{0.0, 0, 0, 0}, {0.5, 1, 0, 0}, {1.0, 0, 0, 0}}, {0.25, 0.5, 1});
    EXPECT_EQ(map.points()[128], (std::array<double, 4>{0.5, 1, 0, 0}));
    EXPECT_EQ(map.transfer(static_cast<unsigned char>(128)), (Bytes{255, 0, 0}));
    EXPECT_EQ(map.background(), (Rgb{0.25, 0.5, 1}));
}

// The control points must reach the last sample at 255/256 = 0.99609375, but need not reach 1.0:
// 0.99 falls short and is refused. A refusal both logs at error level and throws LogicError with
// the same text.
TEST(ColorMapTest, PointsThatEndBeforeTheLastSampleAreRejected)
{
    struct Case
    {
        const char* what;
        std::vector<std::array<double, 4>> points;
        bool valid;
    };
    const Case cases[] = {
        {"last point at 0.99", {{0.0, 0, 0, 0}, {0.99, 1, 1, 1}}, false},
        {"last point at 255/256", {{0.0, 0, 0, 0}, {0.99609375, 1, 1, 1}}, true},
        {"one point", {{0.0, 0, 0, 0}}, false},
        {"no points", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zv::test::LogCapture log;
        if (c.valid) {
            EXPECT_NO_THROW(ColorMap(c.points, {0, 0, 0}));
            continue;
        }
        try {
            ColorMap map(c.points, {0, 0, 0});
            ADD_FAILURE() << "no exception";
        } catch (const zv::LogicError& e) {
            EXPECT_STREQ(e.what(), "Invalid input points");
        }
        EXPECT_TRUE(log.contains("Tools", spdlog::level::err));
        EXPECT_TRUE(log.contains("ColorMap:", spdlog::level::err));
        EXPECT_TRUE(log.contains(" Invalid input points", spdlog::level::err));
    }
}

// Entry i takes the colour of entry 255 - i while positions stay in ascending order; only the
// background is complemented, 0 becoming 1. Entry 0 is therefore 0.99609375 and not 1. A second
// call returns the same object.
TEST(ColorMapTest, InvertReversesEntriesAndComplementsBackground)
{
    const ColorMap* inverse = ColorMap::GRAYSCALE.invert();
    const auto points = inverse->points();
    EXPECT_EQ(points[0], (std::array<double, 4>{0.0, 0.99609375, 0.99609375, 0.99609375}));
    EXPECT_EQ(points[255], (std::array<double, 4>{0.99609375, 0, 0, 0}));
    EXPECT_EQ(inverse->background(), (Rgb{1, 1, 1}));
    EXPECT_EQ(ColorMap::GRAYSCALE.invert(), inverse);
}

// The inverse keeps a link to its source, so inverting back yields the same pointer and not an
// equal copy.
TEST(ColorMapTest, InvertingTwiceGivesTheSourceMap)
{
    for (const ColorMap* map : BUILT_IN)
        EXPECT_EQ(map->invert()->invert(), map);

    // A map of our own: its inverse dies with it, and the inverse never frees the source.
    auto* own = new ColorMap({{0.0, 0.1, 0.2, 0.3}, {1.0, 0.9, 0.8, 0.7}}, {0.2, 0.4, 0.6});
    const ColorMap* inverse = own->invert();
    EXPECT_EQ(inverse->invert(), own);
    EXPECT_EQ(inverse->invert()->invert(), inverse);
    EXPECT_EQ(inverse->background()[1], 0.6);
    delete own;
}

// The index is the value times 255, truncated: 0.5 gives 127.5 and so 127, 0.999 gives 254.7 and
// so 254. Value 0.5 thus picks the entry just before 128, the one whose position is 0.5.
TEST(ColorMapTest, TransferOfValuesPicksTheEntryWithoutInterpolation)
{
    const auto entry = [](int i) {
        const auto p = ColorMap::MAGMA.points()[i];
        return Rgb{p[1], p[2], p[3]};
    };
    struct Case
    {
        double value;
        int index;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {{0.0, 0},
                          {0.5, 127},
                          {1.0, 255},
                          {0.999, 254},
                          // outside 0..1 the value is clamped; NaN takes the first entry
                          {-0.5, 0},
                          {1.5, 255},
                          {-inf, 0},
                          {inf, 255},
                          {nan, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ColorMap::MAGMA.transfer(c.value), entry(c.index));
    }
}
