/*
 * Checks the conversions between refractive-index planes, 8-bit camera frames, QImages, PNG bytes
 * and base64 text. The helpers at the top build inputs whose pixel values follow from their
 * position, so a swapped axis, a shifted row or a wrong stride shows up as a wrong value. Planes
 * go one way, to a grey and an ARGB image, while frames and encoded images are also converted back
 * and compared with their source. Failures come in two kinds, and the tests fix which is which: a
 * logged exception, or an empty result, in some cases with a log entry. No state passes from one
 * test to another.
 */
#include <storage/testing/VolArchiveFixtures.h>

#include <storage/utils/ImageConversions.h>

#include <framestore/annotations/RIPlane.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <QBuffer>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using zv::storage::ExportImageFormat;

/// A plane of rows x columns holding values row after row, with the given RI range.
zv::framedata::RIPlane riPlane(int rows, int columns, const std::vector<float>& values, double minimum, double maximum)
{
    // The plane takes ownership of a heap array, so the values are copied out of the vector first.
    // Nothing here compares values.size() with rows * columns; the caller has to pass matching
    // numbers.
    auto data = std::make_unique<float[]>(values.size());
    std::copy(values.begin(), values.end(), data.get());
    const zv::annotations::RIVol volume(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), 1, "water",
        zv::RIType(1.33), zv::RIType(minimum), zv::RIType(maximum), false, false, 90, 100.0,
        zv::test::baseAt(zv::test::Seconds(1.0)));
    return zv::framedata::RIPlane({rows, columns}, std::move(data), zv::annotations::RIPlane(volume, 0));
}

zv::framedata::FluoImage fluoFrame(int rows, int columns)
{
    auto frame = zv::test::fluoImage(zv::test::Seconds(1.0), zv::FluoChannel::GFP);
    auto data = std::make_unique<unsigned char[]>(static_cast<std::size_t>(rows * columns));
    // Distinct values up to 85 pixels, after which the cast wraps: i = 84 gives 253, i = 85 gives
    // 256, stored as 0. The 4 x 8 frame used below ends at 94.
    for (int i = 0; i < rows * columns; ++i)
        data[i] = static_cast<unsigned char>(3 * i + 1);
    return zv::framedata::FluoImage({rows, columns}, std::move(data), frame.annotations());
}

// Takes width before height, whereas the frame helpers take rows before columns. Pixels are
// written through scanLine because QImage pads rows to a multiple of four bytes. Pixel x = 4, y =
// 2 holds 34 + 20 = 54.
QImage greyImage(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = static_cast<uchar>(17 * y + 5 * x);
    return image;
}

TEST(ImageConversions, AnUnknownFormatIsRefusedByEveryFunctionThatTakesOne)
{
    const auto unknown = static_cast<ExportImageFormat>(1);
    const QImage image = greyImage(4, 3);
    const std::string message = "Unknown image format: 1";
    zv::test::expectLoggedThrow<zv::LogicError>([&] { zv::storage::toByteArray(image, unknown, 80); }, message);
    zv::test::expectLoggedThrow<zv::LogicError>([&] { zv::storage::toQImage(QByteArray("x"), unknown); }, message);
    zv::test::expectLoggedThrow<zv::LogicError>([&] { zv::storage::QImageToBase64(image, unknown, 80); }, message);
    // "eA==" is the base64 form of "x", so both decoding functions are given the same payload.
    zv::test::expectLoggedThrow<zv::LogicError>([&] { zv::storage::base64ToQImage(QByteArray("eA=="), unknown); },
                                                message);
}

TEST(ImageConversions, RiValuesMapLinearlyToGreyAndSaturateOutsideTheRange)
{
    // The grey is (value - minimum) * 255 / (maximum - minimum), cut down to an integer rather
    // than rounded: 1.365 lies halfway between 1.33 and 1.40, which gives 127.5 and so 127.
    struct Case
    {
        float value;
        int grey;
    };
    // 1.41 and 1.32 lie outside the range: they saturate instead of wrapping to 35 and 220.
    const std::vector<Case> cases{{1.33f, 0}, {1.365f, 127}, {1.40f, 255}, {1.41f, 255},
                                  {1.32f, 0}, {9.0f, 255},   {-3.0f, 0}};
    std::vector<float> values;
    for (const Case& c : cases)
        values.push_back(c.value);
    // The eighth value completes the 2 x 4 plane and lands at x = 3, y = 1. NaN passes unchanged
    // through an ordinary clamp, as its comparisons are false, so its grey has to be fixed
    // separately.
    values.push_back(std::numeric_limits<float>::quiet_NaN());
    const auto plane = riPlane(2, 4, values, 1.33, 1.40);
    const QImage grey = zv::storage::asQImage(plane);
    const QImage argb = zv::storage::asQImageARGB(plane, 255);
    ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
    ASSERT_EQ(argb.format(), QImage::Format_ARGB32);
    ASSERT_EQ(grey.width(), 4);
    ASSERT_EQ(grey.height(), 2);
    // Case i sits at column i % 4 of row i / 4: 9.0 is case 5, found at x = 1, y = 1. The loop
    // stops before the NaN pixel.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].value);
        const int x = static_cast<int>(i % 4);
        const int y = static_cast<int>(i / 4);
        EXPECT_EQ(grey.constScanLine(y)[x], cases[i].grey);
        const QRgb pixel = argb.pixel(x, y);
        EXPECT_EQ(qAlpha(pixel), 255);
        EXPECT_EQ(qRed(pixel), cases[i].grey);
        EXPECT_EQ(qGreen(pixel), cases[i].grey);
        EXPECT_EQ(qBlue(pixel), cases[i].grey);
    }
    EXPECT_EQ(grey.constScanLine(1)[3], 0) << "NaN";
}

TEST(ImageConversions, LargePlanesGiveTheSameGreyOnEveryRow)
{
    // Rows shorter and longer than the converted chunks, and a plane large enough to be shared
    // among threads.
    const std::vector<std::pair<int, int>> sizes{{300, 301}, {3, 1100}, {1100, 2000}};
    for (const auto& [rows, columns] : sizes) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(columns));
        std::vector<float> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
        // Values run diagonally from 1.30 to about 1.4995, past both ends of the range 1.33 to
        // 1.45, so long rows contain saturated and linear parts. Neighbouring rows differ by a
        // shift of one pixel, which exposes a row written in the wrong place.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                values[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(x)] =
                    1.30f + 0.0005f * static_cast<float>((x + y) % 400);
        const auto plane = riPlane(rows, columns, values, 1.33, 1.45);
        const QImage grey = zv::storage::asQImage(plane);
        const QImage argb = zv::storage::asQImageARGB(plane, 200);
        // Kept in float like the input: the result is truncated, so a different precision could
        // move a value near a whole number to the next grey. Here the scale is about 2125, and
        // 1.375 gives 95.6, hence 95.
        const float scale = 255.0f / (1.45f - 1.33f);
        // Tall planes are sampled at every 37th row to keep the test short; the 3-row plane is
        // checked completely.
        for (int y = 0; y<rows; y += rows> 100 ? 37 : 1) {
            SCOPED_TRACE(y);
            const auto* argbRow = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < columns; ++x) {
                const float value = values[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns)
                                           + static_cast<std::size_t>(x)];
                const int expected = static_cast<int>(std::clamp((value - 1.33f) * scale, 0.0f, 255.0f));
                ASSERT_EQ(grey.constScanLine(y)[x], expected) << x;
                // Format_ARGB32 stores one QRgb per pixel, so a row can be read as an array of
                // them. The colours equal the grey even at alpha 200, which means they are not
                // premultiplied.
                ASSERT_EQ(argbRow[x], qRgba(expected, expected, expected, 200)) << x;
            }
        }
    }
}

TEST(ImageConversions, AnEmptyRiRangeGivesAUniformImageAndAWarning)
{
    // With minimum equal to maximum the scale would divide by zero, so this range needs a path of
    // its own.
    const auto plane = riPlane(2, 3, {1.f, 2.f, 3.f, 4.f, 5.f, 6.f}, 1.35, 1.35);
    zv::test::LogCapture log;
    const QImage grey = zv::storage::asQImage(plane);
    const QImage argb = zv::storage::asQImageARGB(plane, 0);
    // One warning from each of the two conversions. The capture has to exist before they run.
    EXPECT_EQ(log.matching("Returning image filled with random value because minRIValue == maxRIValue.").size(), 2u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(grey.constScanLine(y)[x], 0);
            // The pixel is opaque black although the alpha argument was 0: on this path the
            // argument has no effect.
            EXPECT_EQ(argb.pixel(x, y), qRgba(0, 0, 0, 255));
        }
}

TEST(ImageConversions, ARiRangeWithMinimumAboveMaximumIsRefused)
{
    // Built outside the lambdas, so the expected exceptions can come from the conversions but not
    // from constructing the plane.
    const auto plane = riPlane(1, 2, {1.f, 2.f}, 1.4, 1.33);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { zv::storage::asQImage(plane); },
                                                  "Min 1.4 is not lower than < max 1.33");
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { zv::storage::asQImageARGB(plane, 255); },
                                                  "Min 1.4 is not lower than < max 1.33");
}

TEST(ImageConversions, TheArgbAlphaIsTheLowByteOfTheArgument)
{
    // 300 is 256 + 44, so 44 remains in the low byte. The plane is a temporary that is gone before
    // the pixels are read, so the image must hold its own pixels.
    const QImage argb = zv::storage::asQImageARGB(riPlane(1, 3, {1.33f, 1.36f, 1.40f}, 1.33, 1.40), 300);
    ASSERT_EQ(argb.bytesPerLine(), 12);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(qAlpha(argb.pixel(x, 0)), 44);
}

TEST(ImageConversions, EightBitFramesAreShownWithoutCopyAndComeBackFromImages)
{
    const auto frame = fluoFrame(4, 8);
    const QImage view = zv::storage::asQImage(frame);
    EXPECT_EQ(view.width(), 8);
    EXPECT_EQ(view.height(), 4);
    EXPECT_EQ(view.format(), QImage::Format_Grayscale8);
    // Equal pointers prove that the image borrows the frame's buffer. The frame must therefore
    // outlive the view.
    EXPECT_EQ(view.constBits(), frame.data());

    const QImage image = greyImage(8, 4);
    const auto back = zv::storage::asFluoImage({image, frame.annotations()});
    EXPECT_EQ(back.dims(), (std::array<int, 2>{4, 8}));
    // Frame rows are packed without gaps, so row y starts at 8 * y, while the image is addressed
    // through its own scan lines.
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(std::memcmp(back.data() + 8 * y, image.constScanLine(y), 8), 0) << y;
    EXPECT_EQ(back.annotations().params().fluoChannel(), frame.annotations().params().fluoChannel());

    const QImage again = zv::storage::asQImage(back);
    EXPECT_EQ(again, image);

    const auto whiteLight = zv::framedata::WhiteLight({4, 8}, std::make_unique<unsigned char[]>(32),
                                                      zv::test::baseAt(zv::test::Seconds(2.0)));
    EXPECT_EQ(zv::storage::asQImage(whiteLight).constBits(), whiteLight.data());
}

TEST(ImageConversions, ImagesWithPaddedRowsOrInColourBecomeGreyFramesRowByRow)
{
    const auto annotations = fluoFrame(1, 1).annotations();
    const QImage padded = greyImage(5, 3);
    // Guards the premise of the test: five-byte rows occupy eight bytes in the image. Copying the
    // image as one block would put row 1 at byte 8 of the frame instead of byte 5.
    ASSERT_GT(padded.bytesPerLine(), 5);
    const auto frame = zv::storage::asFluoImage({padded, annotations});
    ASSERT_EQ(frame.dims(), (std::array<int, 2>{3, 5}));
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(frame.data() + 5 * y, padded.constScanLine(y), 5), 0) << y;

    QImage colour(2, 2, QImage::Format_RGB32);
    // Equal channels give the same grey whatever weights the colour conversion uses.
    colour.fill(QColor(200, 200, 200));
    const auto fromColour = zv::storage::asFluoImage({colour, annotations});
    ASSERT_EQ(fromColour.dims(), (std::array<int, 2>{2, 2}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fromColour.data()[i], 200);
}

TEST(ImageConversions, AnnotationsWithoutFluorescenceParametersGiveAnEmptyFrame)
{
    zv::test::LogCapture log;
    const auto frame = zv::storage::asFluoImage({greyImage(3, 2), zv::test::baseAt(zv::test::Seconds(1.0))});
    // This failure is reported by an error in the log and a frame with null data and zero
    // dimensions, not by an exception, so callers have to test the result.
    EXPECT_EQ(frame.data(), nullptr);
    EXPECT_EQ(frame.dims(), (std::array<int, 2>{0, 0}));
    EXPECT_TRUE(
        log.contains("Cannot convert image preview to fluoImage, returning invalid fluo image", spdlog::level::err));
}

TEST(ImageConversions, PngBytesAndBase64TextRoundTripAndOpenCvReadsThem)
{
    const QImage image = greyImage(7, 5);
    // PNG is lossless, so the quality may change the size of the bytes but not the decoded pixels.
    for (int quality : {80, 100}) {
        SCOPED_TRACE(quality);
        const QByteArray png = zv::storage::toByteArray(image, ExportImageFormat::PNG, quality);
        ASSERT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(zv::storage::toQImage(png, ExportImageFormat::PNG), image);

        const std::vector<uchar> encoded(png.begin(), png.end());
        // IMREAD_UNCHANGED keeps the stored channels; the default flag would expand grey to three
        // channels and hide whether the file really is 8-bit grey.
        const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(decoded.type(), CV_8UC1);
        ASSERT_EQ(decoded.cols, 7);
        ASSERT_EQ(decoded.rows, 5);
        for (int y = 0; y < 5; ++y)
            EXPECT_EQ(std::memcmp(decoded.ptr(y), image.constScanLine(y), 7), 0) << y;

        const QByteArray text = zv::storage::QImageToBase64(image, ExportImageFormat::PNG, quality);
        // The text must be exactly the base64 of what toByteArray returns for the same arguments,
        // so the two functions have to encode alike.
        EXPECT_EQ(text, png.toBase64());
        EXPECT_EQ(zv::storage::base64ToQImage(text, ExportImageFormat::PNG), image);
    }
}

TEST(ImageConversions, BytesThatAreNoImageDecodeToANullImage)
{
    // Undecodable bytes, empty input included, yield a null image without throwing, unlike an
    // unknown format. Callers check isNull().
    EXPECT_TRUE(zv::storage::toQImage(QByteArray(), ExportImageFormat::PNG).isNull());
    EXPECT_TRUE(zv::storage::toQImage(QByteArray("not a png"), ExportImageFormat::PNG).isNull());
    EXPECT_TRUE(zv::storage::base64ToQImage(QByteArray("!!not base64 of a png??"), ExportImageFormat::PNG).isNull());
}

TEST(ImageConversions, AnImageThatDoesNotEncodeGivesAnEmptyArrayAndAnError)
{
    zv::test::LogCapture log;
    // A null QImage has no pixels to encode. The empty array is the caller's sign of failure, and
    // the log gives the size and the format.
    EXPECT_TRUE(zv::storage::toByteArray(QImage(), ExportImageFormat::PNG, 80).isEmpty());
    EXPECT_TRUE(log.contains("Could not encode a 0x0 image as PNG", spdlog::level::err));
}

} // namespace
