/*
 * Checks the image functions on tiny masks and planes whose results can be worked out by hand.
 * Masks are indexed by row and then column, whereas QImage takes x before y, so most inputs are
 * deliberately not square and a swapped axis shows up. Expected colours are computed with the same
 * float arithmetic and truncation that the results need, because the comparisons are exact.
 */
#include "data_ops/ImageManip.h"
#include "data_ops/testing/SegBuilder.h"

#include <storage/utils/ImageConversions.h>
#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <QColor>
#include <QImage>

#include <cmath>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zv::data_ops::image_manip {
namespace {

using testing::locationAt;
using testing::maskOf;

Mask filled(std::size_t rows, std::size_t columns, unsigned short value = 0)
{
    Mask mask({rows, columns});
    std::fill_n(mask.data(), mask.count(), value);
    return mask;
}

// Row-major lookup: in a mask 24 columns wide, row 5, column 6 is element 5 * 24 + 6 = 126.
// Neither index is checked against the shape.
unsigned short at(const Mask& mask, std::size_t row, std::size_t column)
{
    return mask.data()[row * mask.shape()[1] + column];
}

TEST(ColorMask, LabelsTakeTheirColourIndices)
{
    // Label 0 stays background and the others cycle through the three colours as (label - 1) % 3 +
    // 1, so 4 gives 1. Label 256 also gives 1; cut down to one byte it would have turned into
    // background.
    const Mask mask = maskOf(2, 3, {0, 1, 2, 3, 4, 256});
    const QImage image = colorMask(mask, {"FF0000", "00FF00", "0000FF"}, false);
    ASSERT_EQ(image.format(), QImage::Format_Indexed8);
    EXPECT_EQ(image.width(), 3);
    EXPECT_EQ(image.height(), 2);
    const std::vector<int> expected{0, 1, 2, 3, 1, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(image.pixelIndex(i % 3, i / 3), expected[i]) << i;
    // Three colours plus the background at index 0 make four table entries.
    ASSERT_EQ(image.colorCount(), 4);
    EXPECT_EQ(image.color(0), qRgba(0, 0, 0, 0xB3));
    EXPECT_EQ(image.color(1), qRgba(255, 0, 0, 0xB3));
    EXPECT_EQ(image.color(3), qRgba(0, 0, 255, 0xB3));

    // The flag affects the background entry alone: its alpha drops from 0xB3 to 0.
    const QImage transparent = colorMask(mask, {"FF0000"}, true);
    EXPECT_EQ(transparent.color(0), qRgba(0, 0, 0, 0));
}

TEST(ColorMask, AnEmptyListTakesTheBuiltInPaletteWithItsBlackBackground)
{
    // The built-in table has eight entries including the background, which leaves seven label
    // colours: label 7 is the last with its own, and label 8 gives (8 - 1) % 7 + 1 = 1. The
    // background keeps alpha 0xB3 here even though the flag is true.
    const Mask mask = maskOf(1, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    const QImage image = colorMask(mask, {}, true);
    ASSERT_EQ(image.colorCount(), 8);
    EXPECT_EQ(image.color(0), qRgba(0, 0, 0, 0xB3));
    EXPECT_EQ(image.color(1), qRgba(0xE6, 0x19, 0x4B, 0xB3));
    EXPECT_EQ(image.pixelIndex(7, 0), 7);
    EXPECT_EQ(image.pixelIndex(8, 0), 1); // label 8 wraps to the first colour
}

TEST(ColorMask, ANonSquareMaskIsDrawnUpright)
{
    // The label 2 is element 5, which is row 2, column 1 of a mask two columns wide, and so pixel
    // (1, 2) of the image.
    const Mask mask = maskOf(3, 2, {1, 0, 0, 0, 0, 2});
    const QImage image = colorMask(mask, {"FF0000", "00FF00"}, false);
    EXPECT_EQ(image.width(), 2);
    EXPECT_EQ(image.height(), 3);
    EXPECT_EQ(image.pixelIndex(0, 0), 1);
    EXPECT_EQ(image.pixelIndex(1, 2), 2);
}

TEST(BuildContour, ASquareKeepsARingTwoPixelsWide)
{
    Mask mask = filled(20, 24);
    for (std::size_t r = 5; r < 15; ++r)
        for (std::size_t c = 6; c < 16; ++c)
            mask.data()[r * 24 + c] = 9;
    const Mask contour = buildContour(mask);
    EXPECT_EQ(contour.shape(), mask.shape());
    for (std::size_t r = 0; r < 20; ++r)
        for (std::size_t c = 0; c < 24; ++c) {
            // The square covers rows 5 to 14 and columns 6 to 15; taking two pixels off each side
            // leaves rows 7 to 12 and columns 8 to 13, which must be cleared. Of 100 pixels, 36 go
            // and 64 remain with their label 9.
            const bool inSquare = r >= 5 && r < 15 && c >= 6 && c < 16;
            const bool inner = r >= 7 && r < 13 && c >= 8 && c < 14;
            EXPECT_EQ(at(contour, r, c), inSquare && !inner ? 9 : 0) << r << "," << c;
        }
}

TEST(BuildContour, TheImageEdgeIsNoBorder)
{
    // A square in the top-left corner: no contour along the two image edges it touches.
    Mask mask = filled(16, 16);
    for (std::size_t r = 0; r < 10; ++r)
        for (std::size_t c = 0; c < 10; ++c)
            mask.data()[r * 16 + c] = 4;
    const Mask contour = buildContour(mask);
    // Pixels on the image edge count as interior unless they are near a side that faces
    // background. So (0, 5) is cleared, while (0, 8) stays because it lies within two pixels of
    // the right side at column 9.
    EXPECT_EQ(at(contour, 0, 0), 0);
    EXPECT_EQ(at(contour, 0, 5), 0);
    EXPECT_EQ(at(contour, 5, 0), 0);
    EXPECT_EQ(at(contour, 7, 7), 0);
    EXPECT_EQ(at(contour, 0, 8), 4);
    EXPECT_EQ(at(contour, 9, 0), 4);
    EXPECT_EQ(at(contour, 9, 9), 4);
}

TEST(FilterMask, OnlyTheGivenLabelsStay)
{
    const auto mask = std::make_shared<const Mask>(maskOf(2, 3, {1, 2, 3, 3, 7, 0}));
    const auto kept = filterMask(mask, {3, 7});
    EXPECT_EQ(std::vector<unsigned short>(kept->data(), kept->data() + 6),
              (std::vector<unsigned short>{0, 0, 3, 3, 7, 0}));
    // An empty list means that no label is kept, not that filtering is off; the shape is still
    // that of the input.
    const auto none = filterMask(mask, {});
    EXPECT_EQ(none->shape(), mask->shape());
    EXPECT_TRUE(std::all_of(none->data(), none->data() + 6, [](unsigned short v) { return v == 0; }));
}

TEST(CreateOverlay, ABackgroundOnlyMaskGivesTheGreyProjection)
{
    const auto plane = testing::riPlane(4, 5, locationAt(1, 1, 1), 0, 1.33f, 0.002f, 1.33, 1.40);
    const QImage overlay = createOverlay(plane, filled(4, 5), {});
    const QImage grey = storage::asQImage(plane);
    ASSERT_EQ(overlay.size(), grey.size());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            // With no labels the overlay must be opaque grey, so the one grey value is expected in
            // all three channels.
            const int v = qGray(grey.pixel(x, y));
            EXPECT_EQ(overlay.pixel(x, y), qRgba(v, v, v, 255)) << x << "," << y;
        }
    // An object pixel adds its faint colour: red FF at alpha 0x36.
    Mask one = filled(4, 5);
    one.data()[0] = 1;
    const QImage coloured = createOverlay(plane, one, {"FF0000"});
    const int v = qGray(grey.pixel(0, 0));
    // The alpha 0x36 is 54, so full red adds 255 * 54 / 255 = 54 to the grey value, capped at 255.
    // Green has no share in FF0000 and stays at the grey value.
    EXPECT_EQ(qRed(coloured.pixel(0, 0)), std::min(255, static_cast<int>(255.0f * (54.0f / 255.0f) + v)));
    EXPECT_EQ(qGreen(coloured.pixel(0, 0)), v);
}

// The messages give width before height, the reverse of the constructor arguments: a mask of 3
// rows and 2 columns reads (2,3), and the plane of 4 rows and 5 columns reads (5,4).
TEST(SizeChecks, MismatchesAreReportedWithBothSizes)
{
    const auto plane = testing::riPlane(4, 5, locationAt(1, 1, 1), 0);
    zv::test::expectLoggedThrow<RuntimeError>([&] { createOverlay(plane, filled(3, 2), {}); },
                                              "Mask(2,3) and MIP(5,4) size mismatch");
    const auto fluo = testing::fluoImage(2, 3, locationAt(1, 1, 1), 0, FluoChannel::DAPI);
    zv::test::expectLoggedThrow<RuntimeError>([&] { createFluoOverlay(plane, {fluo}); },
                                              "Fluo(3,2) and MIP(5,4) size mismatch");
}

TEST(ColorFluoImage, ValuesTakeTheChannelColourAndZeroIsTransparent)
{
    const auto fluo = testing::fluoImage(1, 3, locationAt(1, 1, 1), 0, FluoChannel::DAPI, 0);
    const QImage image = colorFluoImage(fluo);
    const QColor color(QString::fromStdString(fluoChannelColor(FluoChannel::DAPI)));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(2, 0)), 255);
    // The pixel value scales the channel colour, and the cast drops the fraction: value 2 with a
    // red part of 128 would give 1.
    EXPECT_EQ(qRed(image.pixel(2, 0)), static_cast<int>(2.0f * (color.red() / 255.0f)));
    const auto plane = testing::riPlane(1, 3, locationAt(1, 1, 1), 0);
    const QImage overlay = createFluoOverlay(plane, {fluo});
    EXPECT_EQ(overlay.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(overlay.size(), QSize(3, 1));
}

TEST(AddMaskContour, TheContourIsDrawnOverTheImage)
{
    Mask mask = filled(8, 8);
    for (std::size_t r = 2; r < 6; ++r)
        for (std::size_t c = 2; c < 6; ++c)
            mask.data()[r * 8 + c] = 1;
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 0, 255));
    addMaskContour(image, mask, {"FFFFFF"});
    // The corner of the square belongs to the contour, so it must no longer be black. Its exact
    // colour is left open, and the pixel outside the square must be untouched.
    EXPECT_NE(image.pixel(2, 2), qRgba(0, 0, 0, 255));
    EXPECT_EQ(image.pixel(0, 0), qRgba(0, 0, 0, 255));
}

// The number of values must equal rows * columns. They are copied into a new array because
// WhiteLight takes over ownership of its pixels.
framedata::WhiteLight whiteLight(const std::vector<unsigned char>& values, int rows, int columns)
{
    auto pixels = std::make_unique<unsigned char[]>(values.size());
    std::copy(values.begin(), values.end(), pixels.get());
    return framedata::WhiteLight(
        {rows, columns}, std::move(pixels),
        annotations::Annotations(annotations::Annotations::Seconds(1), locationAt(1, 1, 1), 3, 2));
}

TEST(ImproveWhiteLightContrast, ANarrowRangeStaysAWideOneIsStretched)
{
    // Percentiles 2 and 98 of 0..100 and 100..102.
    std::vector<unsigned char> narrow(100);
    // Integer division gives three steps: 100 for i up to 33, 101 up to 66 and 102 from 67 on.
    for (int i = 0; i < 100; ++i)
        narrow[i] = static_cast<unsigned char>(100 + (i * 3) / 100);
    const auto unchanged = improveWhiteLightContrast(whiteLight(narrow, 10, 10));
    EXPECT_TRUE(std::equal(narrow.begin(), narrow.end(), unchanged.data()));
    // The annotations must travel with the pixels; 2 is the last argument given to them in
    // whiteLight.
    EXPECT_EQ(unchanged.annotations().cycleNumber().value(), 2);

    // A uniform image has equal low and high percentiles, so stretching it would divide by a range
    // of zero.
    const std::vector<unsigned char> uniform(64, 77);
    const auto same = improveWhiteLightContrast(whiteLight(uniform, 8, 8));
    EXPECT_TRUE(std::equal(uniform.begin(), uniform.end(), same.data()));

    // With 101 values from 0 to 100 the percentiles 2 and 98 fall exactly on elements, so no
    // interpolation blurs the limits.
    std::vector<unsigned char> wide(101);
    for (int i = 0; i <= 100; ++i)
        wide[i] = static_cast<unsigned char>(i);
    const auto stretched = improveWhiteLightContrast(whiteLight(wide, 1, 101));
    // low 2, high 98: 2 -> 0, 98 -> 255, 50 -> (48 * 255 / 96).
    EXPECT_EQ(stretched.data()[0], 0);
    EXPECT_EQ(stretched.data()[2], 0);
    // 48 * 255 / 96 is 127.5, which the cast cuts to 127. Values below the low limit end at 0 and
    // values above the high one at 255.
    EXPECT_EQ(stretched.data()[50], static_cast<unsigned char>(48 * (255.0 / 96)));
    EXPECT_EQ(stretched.data()[100], 255);
}

TEST(PercentileOfSorted, EdgesAndInterpolation)
{
    // NaN compares unequal to itself, so the empty case needs isnan rather than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(percentileOfSorted({}, 50)));
    EXPECT_EQ(percentileOfSorted({7}, 2), 7);
    EXPECT_EQ(percentileOfSorted({1, 2, 9}, 100), 9);
    // The position is 0.25 * (2 - 1) = 0.25 of the way from 0 to 10, hence 2.5.
    EXPECT_DOUBLE_EQ(percentileOfSorted({0, 10}, 25), 2.5);
}

} // namespace
} // namespace zv::data_ops::image_manip
