/*
 * Encodes MIP frames into an image blob and an annotation blob and checks that decoding restores
 * the sample bits, the shape and the annotations. The helpers build one nested set of annotations
 * and frames full of unusual floats, which the tests then pass through encodeMip and decodeMip.
 * Other tests feed damaged or oversized blobs and expect a RuntimeError. The preview tests do the
 * same for the PNG picture that is stored with the annotations of a plane.
 */
#include "sqlite3/statement/Utils.h"

#include <memory/UnmanagedArray.h>
#include <memory/UnmanagedConstArray.h>
#include <storage/utils/FloatArrayCompression.h>
#include <storage/utils/ImageConversions.h>
#include <testsupport/Expect.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace zv::storage::statement {
namespace {

using zv::test::messageOf;

annotations::Annotations sampleBase()
{
    const Location location(WellAddress(1, 2, "B3"), Position(Distance(1e-6), Distance(-2.5e-6), Distance(3e-4)), 4,
                            "location", "Location");
    return annotations::Annotations(annotations::Annotations::Seconds(12.5), location, 17, 3);
}

// Nests three levels: the base annotations go into the volume and the volume into the plane. A
// round trip that kept only the base would lose the refractive-index range and the plane index 3
// that tests read back.
annotations::RIPlane samplePlane()
{
    const annotations::RIVol volume(annotations::RIVol::VoxelSize(Distance(1.5e-7), Distance(1.5e-7), Distance(2e-7)),
                                    96, "water", RIType(1.333), RIType(1.33), RIType(1.42), false, true, 95, 120.5,
                                    sampleBase());
    return annotations::RIPlane(volume, 3);
}

/// Rows x columns samples with the awkward values first: NaN, signed zeros, subnormals, infinities.
MipFrame mipFrame(int rows, int columns)
{
    // Each factor is widened before the multiplication, so the product is not computed in int.
    const std::size_t count = std::size_t(rows) * std::size_t(columns);
    auto samples = std::make_unique<float[]>(count);
    const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                             -0.0f,
                             0.0f,
                             std::numeric_limits<float>::denorm_min(),
                             -std::numeric_limits<float>::denorm_min() * 3,
                             std::numeric_limits<float>::min() / 2,
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::max()};
    // The nine special values fill the first places, then ordinary ones alternate around 1.33:
    // index 9 gives about 1.339 and index 10 about 1.32. A frame needs at least nine samples to
    // contain every special value, and 5 x 7 has 35.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = i < std::size(special) ? special[i] : 1.33f + 0.001f * float(i) * (i % 2 ? 1.0f : -1.0f);
    return MipFrame({rows, columns}, std::move(samples), samplePlane());
}

TEST(MipBlobTest, SamplesComeBackBitForBitWithTheirShapeAndAnnotations)
{
    const MipFrame frame = mipFrame(5, 7);
    const auto [image, annotations] = encodeMip(frame);
    const MipFrame back = decodeMip(image, annotations);
    ASSERT_EQ(back.dims(), frame.dims());
    // Compares bytes because the == operator would reject equal NaNs and accept 0.0 in place of
    // -0.0.
    EXPECT_EQ(std::memcmp(back.data(), frame.data(), 35 * sizeof(float)), 0);
    EXPECT_TRUE(std::isnan(back.data()[0]));
    EXPECT_TRUE(std::signbit(back.data()[1]));
    EXPECT_EQ(propertyToByteArray(back.annotations()), propertyToByteArray(frame.annotations()));
    EXPECT_EQ(back.annotations().z().value(), 3);
}

TEST(MipBlobTest, SamplesThatDoNotCompressStillEncode)
{
    // Random bit patterns (NaN payloads included) come out longer than four bytes per value.
    for (const auto& [rows, columns] : {std::pair{1, 1}, std::pair{3, 5}, std::pair{64, 64}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(columns));
        const std::size_t count = std::size_t(rows) * std::size_t(columns);
        auto samples = std::make_unique<float[]>(count);
        // The fixed seed gives the same bits in every run and starts again for each shape, so a
        // failure can be repeated.
        std::mt19937 random(11);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t bits = random();
            // Copies the bit pattern unchanged; an assignment would convert the integer to a float
            // value instead.
            std::memcpy(&samples[i], &bits, sizeof bits);
        }
        const MipFrame frame({rows, columns}, std::move(samples), samplePlane());
        const auto [image, annotations] = encodeMip(frame);
        const MipFrame back = decodeMip(image, annotations);
        ASSERT_EQ(back.dims(), frame.dims());
        EXPECT_EQ(std::memcmp(back.data(), frame.data(), count * sizeof(float)), 0);
    }
}

TEST(MipBlobTest, StreamDimensionsAreColumnsThenRows)
{
    const auto [image, annotations] = encodeMip(mipFrame(5, 7));
    // A view of the bytes of image without a copy, so image has to outlive it.
    const memory::UnmanagedConstArray<unsigned char, 1> bytes({std::size_t(image.size())},
                                                              reinterpret_cast<const unsigned char*>(image.data()));
    // The frame has 5 rows and 7 columns, and the stream says 7, 5, 1, 1. The decoder swaps them
    // back, as the shape {5, 7} below shows; code that reads the stream directly has to do this
    // itself.
    EXPECT_EQ(storage::compressedDimensions(bytes), (storage::ArrayDimensions{7, 5, 1, 1}));
    const auto [samples, shape] = decompressFloatArray(image);
    EXPECT_EQ(shape, (std::array<std::size_t, 2>{5, 7}));
}

TEST(MipBlobTest, FrameWithoutSamplesIsRefused)
{
    // An empty frame is a mistake of the caller and raises a std::logic_error, while damaged bytes
    // raise a RuntimeError.
    EXPECT_EQ(messageOf<std::logic_error>([] { encodeMip(MipFrame()); }), "Empty arrays are not supported");
}

TEST(MipBlobTest, DamagedImagesAreRefused)
{
    const MipFrame frame = mipFrame(5, 7);
    const auto [image, annotations] = encodeMip(frame);
    // A stream of a volume, not an image.
    std::vector<float> volume(3 * 2 * 2, 1.5f);
    // Room for 12 floats of 4 bytes plus 32 spare bytes, 80 in all. compressArray writes into this
    // buffer through the view, and truncate then cuts it to the length that the call returned.
    QByteArray volumeStream(4 * 12 + 32, '\0');
    memory::UnmanagedArray<unsigned char, 1> output({std::size_t(volumeStream.size())},
                                                    reinterpret_cast<unsigned char*>(volumeStream.data()));
    volumeStream.truncate(qsizetype(storage::compressArray(volume.data(), {3, 2, 2, 1}, output, 0)));

    // All cases are decoded with the intact annotations, so the refusal has to come from the image
    // bytes.
    const struct
    {
        std::string name;
        QByteArray blob;
    } cases[] = {
        {"empty", QByteArray()},
        {"one byte", QByteArray(1, 'f')},
        {"header only", image.left(12)},
        {"truncated samples", image.left(image.size() - 10)},
        {"garbage", QByteArray(64, '\x5a')},
        {"a volume", volumeStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(decodeMip(c.blob, annotations), RuntimeError);
    }
    // This stream is well formed, and it is the third extent of 2 that makes it a volume. The
    // exact message shows that it is refused for its shape and not as unreadable data.
    EXPECT_EQ(messageOf<RuntimeError>([&] { decodeMip(volumeStream, annotations); }),
              "Corrupt blob: float array of 3 x 2 x 2 x 1 is not an image");
}

TEST(MipBlobTest, ExtentsAndSizeAboveTheLimitsAreRefusedBeforeAllocation)
{
    // The limits are set through free functions and stay in force after the test, so the defaults
    // are kept here and put back before the messages are compared.
    const BlobLimits defaults = blobLimits();
    const auto [image, annotations] = encodeMip(mipFrame(5, 7));
    // Lowers one limit at a time. With a maximum extent of 6 the 7 columns are too many; with 100
    // bytes the 35 values, at 4 bytes each, need 140.
    setBlobLimits({6, defaults.maxUncompressedBytes});
    const std::string extent = messageOf<RuntimeError>([&] { decodeMip(image, annotations); });
    setBlobLimits({defaults.maxExtent, 100});
    const std::string size = messageOf<RuntimeError>([&] { decodeMip(image, annotations); });
    setBlobLimits(defaults);
    EXPECT_EQ(extent, "Corrupt blob: float array extents 5 x 7 outside 1 to 6");
    EXPECT_EQ(size, "Corrupt blob: float array of 35 values above the limit of 100 bytes");
}

TEST(MipPreviewTest, PictureAndTheWholeAnnotationsComeBack)
{
    QImage picture(4, 3, QImage::Format_Grayscale8);
    // Each pixel gets its own gray value, from 0 at (0,0) to 3 * 60 + 2 = 182 at (3,2), so a
    // swapped axis or a shifted row would show.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            picture.setPixel(x, y, qRgb(x * 60 + y, x * 60 + y, x * 60 + y));
    const QByteArray png = storage::toByteArray(picture, storage::ExportImageFormat::PNG, -1);
    const auto [back, base] = decodeMipPreview(png, encodeAnnotations(samplePlane()));
    ASSERT_EQ(back.size(), picture.size());
    // The comparison can be exact because PNG is lossless and qGray of three equal channels
    // returns that channel.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(qGray(back.pixel(x, y)), x * 60 + y);
    // The returned annotations serialize to the same bytes as the whole plane, so the volume can
    // be rebuilt from them below.
    EXPECT_EQ(propertyToByteArray(base).toStdString(), propertyToByteArray(samplePlane()).toStdString());
    // What the analysis reads of a representative: the plane's refractive-index range.
    const annotations::RIVol volume(base);
    EXPECT_DOUBLE_EQ(volume.minRIValue().value(), samplePlane().minRIValue().value());
    EXPECT_DOUBLE_EQ(volume.maxRIValue().value(), samplePlane().maxRIValue().value());
}

TEST(MipPreviewTest, BytesThatAreNoPictureAreRefused)
{
    // The annotations are valid here, so the ten bytes of text are the cause of the refusal.
    zv::test::expectLoggedThrow<RuntimeError>(
        [] { decodeMipPreview(QByteArray("no picture"), encodeAnnotations(samplePlane())); },
        "Corrupt blob: MIP preview of 10 bytes is no PNG picture");
}

} // namespace
} // namespace zv::storage::statement
