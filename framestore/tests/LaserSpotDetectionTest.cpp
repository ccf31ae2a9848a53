/*
 * Tests the laser spot detector on synthetic 8-bit images whose right answer can be worked out by
 * hand. Image paints rectangles and gaussianSpot a smooth blob, and the detector receives them as
 * a view that does not own the pixels. Both entry points return an optional spot and can fill a
 * SpotDetectionInfo; detectLaserSpotAndMask adds a mask of the chosen object. Tests that expect
 * exact centres or means pass NO_BLUR, so smoothing cannot spread the painted values.
 */
#include <framestore/processing/LaserSpotDetection.h>

#include "AnnotationTestRecords.h"
#include "processing/GaussianKernelSize.h"

#include <memory/UnmanagedConstArray.h>
#include <testsupport/LogCapture.h>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zv::framedata {
namespace {

#if defined(__SANITIZE_THREAD__)
// OpenCV hands its loops to TBB workers that synchronise inside an uninstrumented library; on
// the calling thread the detector sees every access of the detection itself.
const bool openCvOnCallingThread = (cv::setNumThreads(0), true);
#endif

// An 8-bit image, rows by columns, black unless painted.
struct Image
{
    // In the initialiser list the names mean the parameters, so the pixel count does not depend on
    // the order of the members.
    Image(std::size_t rows, std::size_t columns) : rows(rows), columns(columns), pixels(rows * columns, 0) {}

    // The rectangle must lie inside the image, as there is no bounds check. Storage is row-major:
    // row 7, column 11 of a 30-column image is index 7 * 30 + 11 = 221.
    void fill(std::size_t top, std::size_t left, std::size_t height, std::size_t width, unsigned char value)
    {
        for (std::size_t r = top; r < top + height; ++r)
            for (std::size_t c = left; c < left + width; ++c)
                pixels[r * columns + c] = value;
    }

    // The view points into pixels, so the Image must outlive it and the vector must not be resized
    // meanwhile.
    memory::UnmanagedConstArray<unsigned char, 2, 0> view() const { return {{rows, columns}, pixels.data()}; }

    std::size_t rows;
    std::size_t columns;
    std::vector<unsigned char> pixels;
};

// Pixel centres lie on whole coordinates, with x along columns and y along rows. The peak must not
// exceed 255, or the cast to unsigned char no longer holds it. With sigma 40 and peak 220, a pixel
// 40 away gets 220 * exp(-0.5), rounded to 133.
Image gaussianSpot(double centreX, double centreY, double sigma, double peak)
{
    Image image(400, 400);
    for (std::size_t r = 0; r < image.rows; ++r) {
        for (std::size_t c = 0; c < image.columns; ++c) {
            const double dx = static_cast<double>(c) - centreX;
            const double dy = static_cast<double>(r) - centreY;
            image.pixels[r * image.columns + c] =
                static_cast<unsigned char>(std::lround(peak * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma))));
        }
    }
    return image;
}

// A sigma of 0 leads to a kernel of size 1, as KernelSizesFollowSigma checks.
constexpr std::array<double, 2> NO_BLUR{0.0, 0.0};

TEST(LaserSpotDetection, FindsGaussianSpotAtSubPixelCentre)
{
    // The centroid of a thresholded disc moves in steps of whole boundary pixels; a wide spot
    // keeps that error well below a tenth of a pixel.
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{
             {201.3, 180.7}, {190.25, 170.5}, {210.8, 173.1}, {195.45, 188.15}, {199.9, 177.35}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        const Image image = gaussianSpot(x, y, 40.0, 220.0);
        SpotDetectionInfo info{};
        // The last argument asks for the 99th percentile; with false that field is NaN, as checked
        // below.
        const auto spot = detectLaserSpot(image.view(), {2.0, 2.0}, 40.0, 100.0, &info, false);
        ASSERT_TRUE(spot.has_value());
        EXPECT_NEAR(spot->x, x, 0.05);
        EXPECT_NEAR(spot->y, y, 0.05);
        EXPECT_EQ(info.numberOfObjects, 1);
        EXPECT_GT(info.otsuThreshold, 0.0);
        EXPECT_GT(spot->diameter, 0.0);
        EXPECT_TRUE(std::isnan(spot->intensityPercentile99));
    }
}

TEST(LaserSpotDetection, UniformImageHasNoObject)
{
    // Black, dim, mid-grey and saturated, with and without smoothing; criteria that would accept
    // any object the detector found.
    for (const unsigned char value : {0, 1, 10, 128, 255}) {
        for (const auto& blur : {NO_BLUR, std::array<double, 2>{1.5, 1.5}}) {
            SCOPED_TRACE(testing::Message() << "value " << int(value) << ", blur " << blur[0]);
            Image image(32, 48);
            image.fill(0, 0, 32, 48, value);
            // Detection yields neither of these negative values, so the checks below show that
            // both fields are written even when nothing is found.
            SpotDetectionInfo info{-1.0, -1};
            const auto [spot, mask] = detectLaserSpotAndMask(image.view(), blur, 1.0, 0.0, &info, true);
            EXPECT_FALSE(spot.has_value());
            EXPECT_EQ(info.numberOfObjects, 0);
            EXPECT_GE(info.otsuThreshold, 0.0);
            // With no object the mask still has the size of the image and is all zero, so callers
            // need not treat it as a special case.
            ASSERT_EQ(mask.rows, 32);
            ASSERT_EQ(mask.cols, 48);
            EXPECT_EQ(mask.type(), CV_8UC1);
            EXPECT_EQ(cv::countNonZero(mask), 0);
            EXPECT_FALSE(detectLaserSpot(image.view(), blur, 1.0, 0.0, nullptr, false).has_value());
        }
    }
}

TEST(LaserSpotDetection, SinglePixelIsItsOwnCentre)
{
    Image image(20, 30);
    // Painted at row 7, column 11, hence x is 11 and y is 7 below; mask.at takes the row first.
    image.fill(7, 11, 1, 1, 255);
    SpotDetectionInfo info{};
    const auto [spot, mask] = detectLaserSpotAndMask(image.view(), NO_BLUR, 40.0, 100.0, &info, true);
    ASSERT_TRUE(spot.has_value());
    EXPECT_EQ(info.numberOfObjects, 1);
    EXPECT_DOUBLE_EQ(spot->x, 11.0);
    EXPECT_DOUBLE_EQ(spot->y, 7.0);
    EXPECT_DOUBLE_EQ(spot->meanSpotIntensity, 255.0);
    EXPECT_DOUBLE_EQ(spot->intensityPercentile99, 255.0);
    EXPECT_EQ(mask.at<unsigned char>(7, 11), 255);
    EXPECT_EQ(cv::countNonZero(mask), 1);
}

TEST(LaserSpotDetection, LargestObjectWinsAndTiesKeepTheFirst)
{
    Image image(40, 40);
    image.fill(2, 2, 3, 3, 200);   // small, first in row-major order
    // Both large squares have 36 pixels. This one starts at row 20 and the other at row 30, so a
    // row-major scan meets this one first.
    image.fill(20, 25, 6, 6, 200); // tie with the next one, met earlier
    image.fill(30, 2, 6, 6, 200);
    SpotDetectionInfo info{};
    const auto [spot, mask] = detectLaserSpotAndMask(image.view(), NO_BLUR, 40.0, 100.0, &info, false);
    ASSERT_TRUE(spot.has_value());
    EXPECT_EQ(info.numberOfObjects, 3);
    // Columns 25 to 30 average 27.5 and rows 20 to 25 average 22.5, which tells this square from
    // its rival.
    EXPECT_DOUBLE_EQ(spot->x, 27.5);
    EXPECT_DOUBLE_EQ(spot->y, 22.5);
    EXPECT_EQ(cv::countNonZero(mask), 36);
    EXPECT_EQ(mask.at<unsigned char>(20, 25), 255);
    EXPECT_EQ(mask.at<unsigned char>(30, 2), 0);
    // The diameter is that of a disc of equal area: 36 pixels give about 6.77.
    EXPECT_NEAR(spot->diameter, 2.0 * std::sqrt(36.0 / std::numbers::pi), 1e-12);
}

TEST(LaserSpotDetection, DimGhostSpotsAreRejected)
{
    // A 9 x 9 spot has diameter 10.155; with m_i 100 and m_d 40 it needs a mean of 74.61.
    struct Case
    {
        std::size_t side;
        unsigned char value;
        double m_d;
        double m_i;
        bool accepted;
    };
    // The figures fit a lower bound on the mean of m_i * (1 - diameter / m_d): 100 * (1 - 10.155 /
    // 40) = 74.61 lies between 74 and 75. A side of 36 has diameter 40.62, which makes the bound
    // negative.
    const std::vector<Case> cases{
        {9, 74, 40.0, 100.0, false},
        {9, 75, 40.0, 100.0, true},
        {36, 1, 40.0, 100.0, true}, // diameter above m_d: any brightness
        {9, 1, 0.0, 100.0, true},   // m_d 0: criterion minus infinity
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " px at " << int(c.value) << ", m_d " << c.m_d);
        Image image(48, 48);
        // The largest square, 36 pixels from row 4 and column 6, ends at row 39 and column 41,
        // still inside the 48 x 48 image.
        image.fill(4, 6, c.side, c.side, c.value);
        // Created before the call, since it can only capture what is logged while it exists.
        test::LogCapture log;
        const auto [spot, mask] = detectLaserSpotAndMask(image.view(), NO_BLUR, c.m_d, c.m_i, nullptr, false);
        EXPECT_EQ(spot.has_value(), c.accepted);
        // The mask shows the chosen object either way.
        EXPECT_EQ(cv::countNonZero(mask), static_cast<int>(c.side * c.side));
        // The measured object is logged whether or not it passes; just one of the two verdict
        // lines below may follow.
        EXPECT_TRUE(log.contains("Object detected: diameter=", spdlog::level::debug));
        EXPECT_EQ(log.contains("No spot detected: #of objects 1", spdlog::level::debug), !c.accepted);
        EXPECT_EQ(log.contains("Spot detected: center=", spdlog::level::debug), c.accepted);
    }
}

TEST(LaserSpotDetection, PercentileOnlyWhenAsked)
{
    Image uniform(30, 30);
    uniform.fill(10, 10, 5, 5, 200);
    EXPECT_DOUBLE_EQ(detectLaserSpot(uniform.view(), NO_BLUR, 40.0, 100.0, nullptr, true)->intensityPercentile99,
                     200.0);
    EXPECT_TRUE(
        std::isnan(detectLaserSpot(uniform.view(), NO_BLUR, 40.0, 100.0, nullptr, false)->intensityPercentile99));

    // Values 101..200: position 98.01 between 199 and 200.
    Image ramp(60, 60);
    // Fills a 10 x 10 block from row 20, column 20, in row-major order. For i = 37 that is row 23,
    // column 27, with value 138.
    for (std::size_t i = 0; i < 100; ++i)
        ramp.pixels[(20 + i / 10) * 60 + 20 + i % 10] = static_cast<unsigned char>(101 + i);
    const auto spot = detectLaserSpot(ramp.view(), NO_BLUR, 40.0, 100.0, nullptr, true);
    ASSERT_TRUE(spot.has_value());
    // Interpolated between neighbours in sorted order: 199 + 0.01 * (200 - 199) = 199.01.
    EXPECT_NEAR(spot->intensityPercentile99, 199.01, 1e-9);
    // The mean of 101 to 200 is 150.5 only if all 100 pixels belong to the object, so the
    // threshold has to fall below 101.
    EXPECT_DOUBLE_EQ(spot->meanSpotIntensity, 150.5);
}

TEST(LaserSpotDetection, KernelSizesFollowSigma)
{
    // The sizes are odd, as OpenCV needs for a Gaussian kernel, and fit 2 * floor(2 * sigma) + 1:
    // 1.5 gives 7, while 0.3 gives 1.
    const std::vector<std::pair<double, int>> cases{{2.0, 9}, {1.5, 7}, {0.0, 1}, {1.0, 5}, {0.3, 1}};
    for (const auto& [sigma, size] : cases) {
        SCOPED_TRACE(sigma);
        EXPECT_EQ(detail::gaussianKernelSize(sigma), size);
    }
}

TEST(LaserSpotDetection, ReadsHardwareAutofocusFrames)
{
    Image image(24, 32);
    image.fill(10, 20, 4, 2, 180);
    std::unique_ptr<unsigned char[]> pixels(new unsigned char[image.pixels.size()]);
    std::copy(image.pixels.begin(), image.pixels.end(), pixels.get());
    const HardwareAutofocus frame({24, 32}, std::move(pixels),
                                  annotations::HardwareAutofocus(1.0, 0.0, 0.0, 1, test::sampleBase()));
    SpotDetectionInfo info{};
    const auto spot = detectLaserSpot(frame, NO_BLUR, 40.0, 100.0, &info, true);
    ASSERT_TRUE(spot.has_value());
    // Columns 20 and 21 give 20.5 and rows 10 to 13 give 11.5, so a swap of the frame's {rows,
    // columns} would show.
    EXPECT_DOUBLE_EQ(spot->x, 20.5);
    EXPECT_DOUBLE_EQ(spot->y, 11.5);
    EXPECT_DOUBLE_EQ(spot->intensityPercentile99, 180.0);
    EXPECT_EQ(info.numberOfObjects, 1);
}

TEST(LaserSpotDetection, EmptyArraysAreRefused)
{
    // The second frame has a non-null pointer from new[0] and five columns but no rows, so the
    // refusal must rest on the extents, not on a null buffer.
    for (const HardwareAutofocus& frame :
         {HardwareAutofocus(),
          HardwareAutofocus({0, 5}, std::unique_ptr<unsigned char[]>(new unsigned char[0]),
                            annotations::HardwareAutofocus(1.0, 0.0, 0.0, 1, test::sampleBase()))}) {
        try {
            detectLaserSpot(frame, NO_BLUR, 40.0, 100.0, nullptr, false);
            // Reached only if the call returns. The explicit try block allows the message to be
            // compared as well as the type.
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Empty arrays are not supported");
        }
    }

    try {
        const Image empty(0, 0);
        detectLaserSpot(empty.view(), NO_BLUR, 40.0, 100.0, nullptr, false);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Empty arrays are not supported");
    }
}

} // namespace
} // namespace zv::framedata
