/*
 * Checks FrameDataCropper, which cuts the same border from volumes, fluorescence images and
 * preview images, given the frame's dimensions and a border ratio. The offset on each side is the
 * extent times the ratio, rounded, and slices are never removed. Most tests fill a frame with
 * values that tell their position, crop it and compare with the source at the shifted index.
 * cropField does the same for a fluorescence page of another pixel size and is compared with an
 * independent sampling. Areas that don't fit must be refused with one fixed message, thrown and
 * logged.
 */
#include <framestore/processing/FrameDataCropper.h>

#include "AnnotationTestRecords.h"

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>

namespace zv::framedata {
namespace {

const std::string OUTSIDE = "Cropping area falls out of the original data dimensions";

// Element (z, y, x) holds z * 1e6 + y * 1e3 + x: every value says where it came from.
template <typename Volume>
Volume numberedVolume(int depth, int height, int width)
{
    // The cast comes first so that the whole product is computed in std::size_t rather than int.
    const std::size_t count = static_cast<std::size_t>(depth) * height * width;
    std::unique_ptr<float[]> data(new float[count]);
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                data[(static_cast<std::size_t>(z) * height + y) * width + x] =
                    static_cast<float>(z * 1000000 + y * 1000 + x);
    // Values stay exact as long as they are below 2^24, the limit up to which a float holds each
    // integer: element (9, 99, 199) of the largest volume used here is 9099199. The record is the
    // same sample for both kinds of volume.
    return Volume({depth, height, width}, std::move(data), test::sampleRIVol());
}

FluoImage numberedFluoImage(int height, int width)
{
    std::unique_ptr<unsigned char[]> data(new unsigned char[static_cast<std::size_t>(height) * width]);
    // 7 and 251 share no divisor, so 251 consecutive pixels all differ and a crop shifted by a few
    // pixels is noticed. Pixel 36 holds 252 % 251 = 1.
    for (int i = 0; i < height * width; ++i)
        data[i] = static_cast<unsigned char>(i * 7 % 251);
    return FluoImage({height, width}, std::move(data),
                     FluoAnnotations(test::sampleFluoParameters(), test::sampleBase()));
}

// Runs crop and expects the refusal both as a std::runtime_error with the exact text and as a line
// at error level. An exception of another type is not caught here and fails the test through
// gtest.
template <typename F>
void expectRefused(F&& crop)
{
    test::LogCapture log;
    try {
        crop();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), OUTSIDE.c_str());
    }
    EXPECT_TRUE(log.contains(OUTSIDE, spdlog::level::err));
}

TEST(FrameDataCropper, CropsNonSquareVolumeSymmetrically)
{
    const FrameDataCropper cropper({10, 100, 200}, 0.1);
    // dimsAfterCrop gives columns before rows, the reverse of dims(): 200 - 2 * 20 = 160 columns
    // and 100 - 2 * 10 = 80 rows.
    EXPECT_EQ(cropper.dimsAfterCrop(), (std::array<int, 2>{160, 80}));

    const RIVol volume = numberedVolume<RIVol>(10, 100, 200);
    const RIVol cropped = cropper.crop(volume);
    ASSERT_EQ(cropped.dims(), (std::array<int, 3>{10, 80, 160}));
    EXPECT_EQ(cropped.type(), FrameDataType::RIVolume);
    for (int z = 0; z < 10; ++z) {
        SCOPED_TRACE(z);
        // Output (0, 0) is input (row 10, column 20) of the same slice.
        EXPECT_EQ(cropped.data()[static_cast<std::size_t>(z) * 80 * 160], volume.data()[(z * 100 + 10) * 200 + 20]);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 160; ++x)
                ASSERT_EQ(cropped.data()[(static_cast<std::size_t>(z) * 80 + y) * 160 + x],
                          volume.data()[(static_cast<std::size_t>(z) * 100 + y + 10) * 200 + x + 20]);
    }
}

TEST(FrameDataCropper, OffsetsRoundHalvesAwayFromZero)
{
    // The second array is again columns, then rows. 0.0625 is a power of two, so the halves are
    // exact in floating point and really test the rounding. For 512 pixels the offset is 32 and
    // 448 remain.
    const std::vector<std::pair<std::array<int, 3>, std::array<int, 2>>> cases{
        {{96, 512, 512}, {448, 448}},
        {{1, 8, 8}, {6, 6}},     // 0.5 pixel becomes 1
        {{1, 24, 40}, {34, 20}}, // 2.5 -> 3 and 1.5 -> 2
    };
    for (const auto& [dims, after] : cases) {
        SCOPED_TRACE(testing::Message() << dims[1] << " x " << dims[2]);
        EXPECT_EQ(FrameDataCropper(dims, 0.0625).dimsAfterCrop(), after);
    }
    const RIVol small = FrameDataCropper({1, 8, 8}, 0.0625).crop(numberedVolume<RIVol>(1, 8, 8));
    EXPECT_EQ(small.dims(), (std::array<int, 3>{1, 6, 6}));
    // 1001 is the number of row 1, column 1, so the half pixel was rounded up on both axes.
    EXPECT_EQ(small.data()[0], 1001.0f);
}

TEST(FrameDataCropper, ZeroRatioReturnsSharedCopies)
{
    const FrameDataCropper cropper({4, 16, 16}, 0.0);
    const RIVol volume = numberedVolume<RIVol>(4, 16, 16);
    const RIVol same = cropper.crop(volume);
    // Equal pointers: with nothing to cut, the result shares the source's buffer instead of
    // copying it. Writing to the elements of one would therefore change the other.
    EXPECT_EQ(same.data(), volume.data());
    EXPECT_EQ(same.annotations(), volume.annotations());
    const FluoImage image = numberedFluoImage(16, 16);
    EXPECT_EQ(cropper.crop(image).data(), image.data());
}

TEST(FrameDataCropper, VolumeRecordTakesTheCroppedRange)
{
    std::unique_ptr<float[]> data(new float[2 * 20 * 20]);
    std::fill_n(data.get(), 2 * 20 * 20, 1.5f);
    // Index 400 + 5 * 20 + 7 is slice 1, row 5, column 7. With an offset of 2, rows and columns 2
    // to 17 are kept, so this is the cropped minimum. The two outliers sit in the first and the
    // last corner of slice 0 and must not reach the record.
    data[400 + 5 * 20 + 7] = -0.2f; // inside the crop area
    data[0] = -9.0f;                // in the border, cropped away
    data[20 * 20 - 1] = 9.0f;       // likewise
    const RIVol volume({2, 20, 20}, std::move(data), test::sampleRIVol());

    const RIVol cropped = FrameDataCropper({2, 20, 20}, 0.1).crop(volume);
    EXPECT_EQ(cropped.annotations().minRIValue().value(), RIType(-0.2f));
    EXPECT_EQ(cropped.annotations().maxRIValue().value(), RIType(1.5));
    // Everything else of the record is kept.
    EXPECT_EQ(cropped.annotations().mountingMediumName().value(), "water");
    // The depth comes from the sample record and stays 96 although this volume has two slices: the
    // crop does not derive it from the dimensions.
    EXPECT_EQ(cropped.annotations().depth().value(), 96);
    // The new range goes into the cropped volume's own record. The source keeps its 1.33.
    EXPECT_EQ(volume.annotations().minRIValue().value(), RIType(1.33));
}

TEST(FrameDataCropper, ImaginaryVolumesKeepTheirKind)
{
    const ImagRIVol cropped = FrameDataCropper({3, 10, 10}, 0.2).crop(numberedVolume<ImagRIVol>(3, 10, 10));
    EXPECT_EQ(cropped.type(), FrameDataType::ImagRIVolume);
    EXPECT_EQ(cropped.dims(), (std::array<int, 3>{3, 6, 6}));
    // The offset is 10 * 0.2 = 2, so the first kept element is row 2, column 2 of slice 0. The
    // last is row 7, column 7 of slice 2, numbered 2007007, which is the maximum below.
    EXPECT_EQ(cropped.data()[0], 2002.0f);
    EXPECT_EQ(cropped.annotations().minRIValue().value(), RIType(2002.0));
    EXPECT_EQ(cropped.annotations().maxRIValue().value(), RIType(2007007.0));
}

TEST(FrameDataCropper, CropsFluorescenceImagesAndKeepsTheirRecord)
{
    const FluoImage image = numberedFluoImage(40, 60);
    // The cropper is set up for 96 slices, but a flat image is matched by its rows and columns
    // alone. The offsets are 4 rows and 6 columns, which leaves 32 x 48.
    const FluoImage cropped = FrameDataCropper({96, 40, 60}, 0.1).crop(image);
    ASSERT_EQ(cropped.dims(), (std::array<int, 2>{32, 48}));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            ASSERT_EQ(cropped.data()[y * 48 + x], image.data()[(y + 4) * 60 + x + 6]);
    // Unlike the volumes, whose value range is taken anew, a fluorescence image keeps its record
    // unchanged.
    EXPECT_EQ(cropped.annotations(), image.annotations());
}

TEST(FrameDataCropper, CropsPreviewImages)
{
    QImage preview(512, 512, QImage::Format_RGB32);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            preview.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    const QImage cropped = FrameDataCropper({96, 512, 512}, 0.0625).crop(preview);
    ASSERT_EQ(cropped.size(), QSize(448, 448));
    EXPECT_EQ(cropped.pixel(0, 0), preview.pixel(32, 32));
    // QImage takes x before y. The last kept pixel is 447 + 32 = 479 on both axes.
    EXPECT_EQ(cropped.pixel(447, 447), preview.pixel(479, 479));
}

TEST(FrameDataCropper, RefusesAreasOutsideTheFrame)
{
    // The area needs pixels 32 to 479 on both axes. A 256 x 256 image is too small both ways; the
    // 256 x 512 slices of the volume are too short in rows only, so each axis has to be checked.
    const FrameDataCropper cropper({96, 512, 512}, 0.0625);
    expectRefused([&] { cropper.crop(numberedFluoImage(256, 256)); });
    expectRefused([&] { cropper.crop(numberedVolume<RIVol>(2, 256, 512)); });
    // A ratio of -0.1 gives 16 * -0.1 = -1.6, rounded to -2: the area would begin before the first
    // pixel.
    expectRefused([&] { FrameDataCropper({1, 16, 16}, -0.1).crop(numberedVolume<RIVol>(1, 16, 16)); });
}

TEST(FrameDataCropper, RefusesRatiosThatLeaveNoArea)
{
    for (double ratio : {0.5, 0.6, 1.0}) {
        SCOPED_TRACE(ratio);
        // Built outside expectRefused, so the constructor must accept these ratios and the refusal
        // must come from crop. Of 16 pixels, ratio 0.5 leaves 16 - 2 * 8 = 0, and 0.6 leaves 16 -
        // 2 * 10 = -4.
        const FrameDataCropper cropper({2, 16, 16}, ratio);
        expectRefused([&] { cropper.crop(numberedVolume<RIVol>(2, 16, 16)); });
        expectRefused([&] { cropper.crop(numberedVolume<ImagRIVol>(2, 16, 16)); });
        expectRefused([&] { cropper.crop(numberedFluoImage(16, 16)); });
        expectRefused([&] { cropper.crop(QImage(16, 16, QImage::Format_RGB32)); });
    }
}

// The page's mean over the area of output pixel (i, j), by sampling S x S points of the area,
// each read from the page pixel it falls on: the placement the cropper documents (both images
// centred on one point, column c at c - columns / 2, row r at rows / 2 - 1 - r towards +y).
double sampledMean(const FluoImage& page, const std::array<int, 3>& dims, int offsetX, int offsetY,
                   const std::array<double, 2>& step, int i, int j)
{
    // 96 x 96 points approximate the mean without using the cropper's own arithmetic. The caller
    // allows a difference of 3 grey levels for that.
    constexpr int S = 96;
    const int rows = page.dims()[0];
    const int columns = page.dims()[1];
    double sum = 0.0;
    int count = 0;
    for (int a = 0; a < S; ++a) {
        for (int b = 0; b < S; ++b) {
            // Distance from the field's centre in field pixels, with the samples spread over half
            // a pixel to either side. For the bench case, output column 0 lies at 0 + 4 - 32 =
            // -28, and the page column at its middle is 256 - 28 * 4 = 144.
            const double x = (j + offsetX - dims[2] / 2) + (a + 0.5) / S - 0.5;
            // Rows count downwards while y points up, hence the reversed signs. In the bench case
            // output row 0 lies at y = 32 - 1 - 0 - 4 = 27, which is page row 256 - 1 - 27 * 4 =
            // 147.
            const double y = (dims[1] / 2 - 1 - i - offsetY) - ((b + 0.5) / S - 0.5);
            const int c = static_cast<int>(std::floor(columns / 2 + x * step[0] + 0.5));
            const int r = static_cast<int>(std::floor(rows / 2 - 1 - y * step[1] + 0.5));
            // Samples beside the page are left out rather than counted as zero, so an output pixel
            // at the page's edge has the mean of its covered part.
            if (r < 0 || c < 0 || r >= rows || c >= columns)
                continue;
            sum += page.data()[static_cast<std::size_t>(r) * columns + c];
            ++count;
        }
    }
    return count == 0 ? 0.0 : sum / count;
}

TEST(FrameDataCropper, TheFieldOfTheVolumesIsFoundOnAFluorescencePageOfAnotherPixel)
{
    struct Case
    {
        const char* name;
        std::array<int, 3> dims;
        double ratio;
        std::array<int, 2> page; // rows, columns
        // Page pixels per field pixel, along the columns first and then along the rows, so the
        // order is opposite to that of page.
        std::array<double, 2> step;
    };
    // A page twice the holograms' field at a quarter of the voxel (the bench's), a non-square one
    // at another scale on each axis, and a page smaller than the field (its border left dark).
    for (const Case& c : {Case{"bench", {8, 64, 64}, 0.0625, {512, 512}, {4.0, 4.0}},
                          Case{"asymmetric", {4, 24, 20}, 0.1, {150, 110}, {2.5, 1.5}},
                          Case{"small page", {4, 32, 32}, 0.0625, {40, 48}, {2.0, 2.0}}}) {
        SCOPED_TRACE(c.name);
        const FrameDataCropper cropper(c.dims, c.ratio);
        // Must repeat the cropper's rounding, as sampledMean works from whole-pixel offsets. For
        // the asymmetric case both are 2, from 20 * 0.1 and 24 * 0.1 = 2.4.
        const int offsetX = static_cast<int>(std::round(c.dims[2] * c.ratio));
        const int offsetY = static_cast<int>(std::round(c.dims[1] * c.ratio));
        const FluoImage page = numberedFluoImage(c.page[0], c.page[1]);
        const FluoImage field = cropper.cropField(page, c.step);
        const std::array<int, 2> size = cropper.dimsAfterCrop();
        ASSERT_EQ(field.dims(), (std::array<int, 2>{size[1], size[0]}));
        EXPECT_EQ(field.annotations(), page.annotations());
        int dark = 0;
        for (int i = 0; i < size[1]; ++i) {
            for (int j = 0; j < size[0]; ++j) {
                const double expected = sampledMean(page, c.dims, offsetX, offsetY, c.step, i, j);
                const int found = field.data()[static_cast<std::size_t>(i) * size[0] + j];
                ASSERT_NEAR(found, expected, 3.0) << "row " << i << ", column " << j;
                // Counts pixels that lie wholly beside the page and came out as zero.
                dark += found == 0 && expected == 0.0;
            }
        }
        // The small page has 40 rows and 48 columns, but a field of 28 x 28 pixels at step 2 needs
        // 56 each way, so a border stays dark. The other two pages cover their whole field and
        // must have no dark pixel.
        EXPECT_EQ(dark > 0, std::string(c.name) == "small page");
    }
}

TEST(FrameDataCropper, AFluorescencePageOfTheVolumesPixelAndSizeIsCroppedAsItIs)
{
    const FrameDataCropper cropper({96, 512, 512}, 0.0625);
    const FluoImage page = numberedFluoImage(512, 512);
    const FluoImage cropped = cropper.crop(page);
    const FluoImage field = cropper.cropField(page, {1.0, 1.0});
    // With step 1 and equal size, cropField must give exactly the elements of the plain crop, with
    // no tolerance for resampling.
    ASSERT_EQ(field.dims(), cropped.dims());
    EXPECT_TRUE(std::equal(field.data(), field.data() + 448 * 448, cropped.data()));
    // The same pixel on a larger page: the same area around its centre.
    const FluoImage larger = numberedFluoImage(514, 516);
    // The larger page adds (514 - 512) / 2 = 1 row and (516 - 512) / 2 = 2 columns before the
    // field, so the offsets 32 and 32 become 33 and 34. The loop steps of 37 and 41 check a
    // scattered selection of pixels.
    const FluoImage moved = cropper.cropField(larger, {1.0, 1.0});
    ASSERT_EQ(moved.dims(), (std::array<int, 2>{448, 448}));
    for (int y = 0; y < 448; y += 37)
        for (int x = 0; x < 448; x += 41)
            ASSERT_EQ(moved.data()[y * 448 + x], larger.data()[(y + 33) * 516 + x + 34]) << y << ", " << x;
}

TEST(FrameDataCropper, RefusesAFluorescencePixelThatIsNoSize)
{
    const FrameDataCropper cropper({8, 64, 64}, 0.0625);
    const FluoImage page = numberedFluoImage(64, 64);
    // Zero, negative, NaN and infinite steps, placed on either axis. NaN fails each ordered
    // comparison, so a test of the form step <= 0 alone would let it through.
    for (const std::array<double, 2>& step :
         {std::array<double, 2>{0.0, 1.0}, std::array<double, 2>{1.0, -2.0}, std::array<double, 2>{std::nan(""), 1.0},
          std::array<double, 2>{1.0, HUGE_VAL}}) {
        SCOPED_TRACE(step[0]);
        expectRefused([&] { cropper.cropField(page, step); });
    }
    // A valid step does not excuse a ratio that leaves no area.
    expectRefused([&] { FrameDataCropper({2, 16, 16}, 0.5).cropField(page, {2.0, 2.0}); });
}

} // namespace
} // namespace zv::framedata
