/*
 * Checks the blob encodings byte by byte, in both directions, and the refusal of damaged input.
 * Small helpers build frames, raw byte strings and headers whose parts can be made to disagree,
 * and the tests pass them through the encoders and decoders. Qt's own reader and a stored mask
 * file act as independent references for the format. The decoding limits are process-wide, so the
 * test that changes them has to put them back before others run. A final test covers the
 * rebuilding of a location from its columns.
 */
#include "sqlite3/statement/Utils.h"

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>
#include <memory/UnmanagedConstArray.h>

#include <QFile>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

namespace zv::storage::statement {
namespace {

using zv::test::expectLoggedThrow;
using zv::test::messageOf;

// Takes ints so that values such as 0xff can be listed without a narrowing error. The cast keeps
// the low eight bits.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int value : values)
        bytes.append(static_cast<char>(value));
    return bytes;
}

QByteArray fixture(const std::string& name)
{
    QFile file(QString::fromStdString(std::string(RECORD_STORE_TEST_DATA_DIR) + "/" + name));
    // A failed open does not stop the test. readAll then gives an empty array, and the comparisons
    // that follow fail as well.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

FluoAnnotations sampleFluoAnnotations()
{
    const Location location(WellAddress(1, 2, "B3"), Position(Distance(1e-6), Distance(-2.5e-6), Distance(3e-4)), 4,
                            "location", "Location");
    return FluoAnnotations(
        FluoParameters(FluoChannel::GFP, 2, FluoParameters::Seconds(0.25), 40, 60, DistanceMicrometres(1.5)),
        annotations::Annotations(annotations::Annotations::Seconds(12.5), location, 17, 3));
}

// Pixels count up from 1 and wrap at 256, so a 3 x 2 frame holds 1 to 6 and a shifted or reordered
// pixel shows up in a comparison.
FluoFrame fluoFrame(int first, int second)
{
    const auto count = static_cast<std::size_t>(first) * static_cast<std::size_t>(second);
    auto pixels = std::make_unique<unsigned char[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = static_cast<unsigned char>(i + 1);
    return FluoFrame({first, second}, std::move(pixels), sampleFluoAnnotations());
}

/// The little-endian header of a fluorescence image blob followed by pixel bytes.
QByteArray fluoBytes(std::int32_t first, std::int32_t second, int pixelBytes)
{
    // pixelBytes is not checked against the extents. This is what lets the tests announce 3 x 2
    // pixels and deliver 5 or 7.
    QByteArray bytes(8, '\0');
    std::memcpy(bytes.data(), &first, 4);
    std::memcpy(bytes.data() + 4, &second, 4);
    bytes.append(QByteArray(pixelBytes, '\x07'));
    return bytes;
}

TEST(FluoImageBlobTest, ThreeByTwoFrameIsItsExtentsThenItsPixels)
{
    const FluoFrame frame = fluoFrame(3, 2);
    const QByteArray blob = encodeFluoImage(frame);
    // Eight header bytes with the extents 3 and 2, low byte first, then the 3 * 2 = 6 pixels: 14
    // bytes in all.
    const QByteArray expected = bytesOf({0x03, 0, 0, 0, 0x02, 0, 0, 0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(uncompress(blob), expected);
    // Qt's own reader reads the same bytes.
    EXPECT_EQ(qUncompress(blob), expected);
}

TEST(FluoImageBlobTest, DecodesBackToTheSameFrameAndAnnotations)
{
    const FluoFrame frame = fluoFrame(5, 7);
    const FluoFrame back = decodeFluoImage(encodeFluoImage(frame), encodeAnnotations(frame.annotations()));
    EXPECT_EQ(back.dims(), frame.dims());
    // 35 is 5 * 7, the full pixel count of the frame.
    EXPECT_TRUE(std::equal(back.data(), back.data() + 35, frame.data()));
    EXPECT_EQ(propertyToByteArray(back.annotations()), propertyToByteArray(frame.annotations()));
    EXPECT_EQ(back.annotations().params().fluoChannel(), FluoChannel::GFP);
    EXPECT_TRUE(back == frame);
}

TEST(MaskBlobTest, FixtureOfTwelveBytesHoldsTheLabels)
{
    const QByteArray blob = fixture("mask_h2_w3.blob");
    const QByteArray raw = bytesOf({0x01, 0, 0x02, 0, 0x03, 0, 0x04, 0, 0x05, 0, 0x34, 0x12});
    EXPECT_EQ(uncompress(blob), raw);

    // The last label has two different bytes, 0x12 and 0x34, so a swapped byte order would be
    // noticed. The encoded mask is compared after uncompressing, because the compressed bytes may
    // differ between zlib builds and levels while the content is the same.
    const std::array<unsigned short, 6> labels{1, 2, 3, 4, 5, 0x1234};
    const memory::UnmanagedConstArray<unsigned short, 2> view({2, 3}, labels.data());
    EXPECT_EQ(uncompress(encodeMask(view)), raw);
    EXPECT_EQ(qUncompress(encodeMask(view)), raw);
}

TEST(MaskBlobTest, ExtentsOfTheSameCountDecodeAndOthersAreRefused)
{
    const QByteArray blob = fixture("mask_h2_w3.blob");
    // The blob holds 12 bytes, which is 6 labels of 2 bytes. 2x3 and 3x2 both need 6 and are
    // accepted, as the blob carries no extents that could tell them apart. 2x4 needs 16 bytes and
    // 1x5 needs 10, so a blob is refused for being too long as well as too short.
    const struct
    {
        std::int64_t height;
        std::int64_t width;
        std::string refusal;
    } cases[] = {{2, 3, ""},
                 {3, 2, ""},
                 {2, 4, "Incompatible size 12 for provided h x w = 2x4"},
                 {1, 5, "Incompatible size 12 for provided h x w = 1x5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + "x" + std::to_string(c.width));
        if (!c.refusal.empty()) {
            // decodeMask takes the width before the height, while the shape, the message and this
            // table put the height first.
            expectLoggedThrow<LogicError>([&] { decodeMask(blob.constData(), int(blob.size()), c.width, c.height); },
                                          c.refusal);
            continue;
        }
        const auto mask = decodeMask(blob.constData(), int(blob.size()), c.width, c.height);
        EXPECT_EQ(mask->shape(), (MaskArray::Shape{std::size_t(c.height), std::size_t(c.width)}));
        EXPECT_EQ(mask->data()[0], 1);
        // Index 5 is the last label in either shape, since the labels are laid out without gaps.
        EXPECT_EQ(mask->data()[5], 0x1234);
    }
}

TEST(MaskBlobTest, ZeroExtentIsAnEmptyArrayBeforeTheSizeTest)
{
    const QByteArray blob = fixture("mask_h2_w3.blob");
    // An extent of zero does not match the 12 bytes either. Getting this message instead of the
    // size message shows that the test for empty arrays comes first.
    for (const auto& [height, width] : {std::pair<std::int64_t, std::int64_t>{0, 3}, {2, 0}}) {
        EXPECT_EQ(messageOf<std::logic_error>([&] { decodeMask(blob.constData(), int(blob.size()), width, height); }),
                  "Empty arrays are not supported");
    }
}

TEST(BlobLimitsTest, DefaultsAreTheDocumentedOnes)
{
    // The limits are process-wide, so this also fails if a test that ran earlier in the process
    // left its own values behind.
    EXPECT_EQ(blobLimits().maxExtent, 65536);
    EXPECT_EQ(blobLimits().maxUncompressedBytes, std::int64_t(1) << 30);
}

/// Each case must be refused with zv::RuntimeError "Corrupt blob: ..." and never read past its bytes.
struct CorruptCase
{
    // Shown in the failure trace, as the cases share one loop and one check.
    std::string name;
    std::function<void()> decode;
};

TEST(CorruptBlobTest, DamagedBlobsAreRefused)
{
    const QByteArray annotations = encodeAnnotations(sampleFluoAnnotations());
    const QByteArray goodImage = encodeFluoImage(fluoFrame(3, 2));
    const QByteArray mask = fixture("mask_h2_w3.blob");
    // The returned function copies the image and the annotations. Most table entries pass
    // temporaries that are gone when the loop calls it, so capturing by reference would leave it
    // with dangling data. maskOf copies its blob for the same reason and takes the pointer when
    // called.
    const auto fluo = [&](const QByteArray& image) { return [=] { decodeFluoImage(image, annotations); }; };
    const auto maskOf = [](const QByteArray& blob, std::int64_t h, std::int64_t w) {
        return [=] { decodeMask(blob.constData(), int(blob.size()), w, h); };
    };
    // The good image uncompresses to 14 bytes, so announced lengths of 20 and 10 are both wrong.
    // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would make four pixel bytes look
    // sufficient. The mask length 0x40000001 is one above the limit of 2^30. Extents -2 and -3
    // multiply to 6, the true label count, so each extent has to be checked by itself and not just
    // the product.
    const std::vector<CorruptCase> cases = {
        {"empty image", fluo(QByteArray())},
        {"three bytes", fluo(bytesOf({0, 0, 1}))},
        {"truncated stream", fluo(goodImage.left(goodImage.size() - 3))},
        {"garbage after the length", fluo(bytesOf({0, 0, 0, 20, 1, 2, 3, 4, 5, 6, 7, 8}))},
        {"length above the limit", fluo(bytesOf({0x7f, 0xff, 0xff, 0xff, 0x78, 0x9c, 0x03, 0x00}))},
        {"length larger than the stream", fluo(bytesOf({0, 0, 0, 20}) + goodImage.mid(4))},
        {"length smaller than the stream", fluo(bytesOf({0, 0, 0, 10}) + goodImage.mid(4))},
        {"image shorter than its header", fluo(compress(bytesOf({3, 0, 0})))},
        {"negative extent", fluo(compress(fluoBytes(-3, 2, 6)))},
        {"zero extent", fluo(compress(fluoBytes(0, 2, 0)))},
        {"extent above the limit", fluo(compress(fluoBytes(70000, 1, 0)))},
        {"extents whose product overflows 32 bits", fluo(compress(fluoBytes(65536, 65536, 4)))},
        {"fewer pixels than the extents", fluo(compress(fluoBytes(3, 2, 5)))},
        {"annotations not compressed", [&] { decodeFluoImage(goodImage, QByteArray("{}")); }},
        {"annotations that are no group",
         [&] { decodeFluoAnnotations(compress(propertyToByteArray(NumericProperty<int>(3, "n", "N")))); }},
        {"plane annotations truncated", [&] { decodeRIPlane(annotations.left(annotations.size() / 2)); }},
        {"mask truncated", maskOf(mask.left(mask.size() - 2), 2, 3)},
        {"mask garbage", maskOf(bytesOf({0, 0, 0, 12, 9, 9, 9, 9, 9}), 2, 3)},
        {"mask length above the limit", maskOf(bytesOf({0x40, 0, 0, 1, 0x78, 0x9c}), 2, 3)},
        {"mask with a negative extent", maskOf(mask, -2, -3)},
        {"mask with an extent above the limit", maskOf(mask, 1, 100000)},
        {"mask without data", [] { decodeMask(nullptr, 12, 3, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = messageOf<RuntimeError>(c.decode);
        // rfind with start position 0 can match at the beginning only, so this tests for the
        // prefix.
        EXPECT_EQ(message.rfind("Corrupt blob: ", 0), 0u) << message;
    }
}

TEST(CorruptBlobTest, RefusalsNameWhatWasWrong)
{
    const QByteArray annotations = encodeAnnotations(sampleFluoAnnotations());
    // The extents call for 3 * 2 = 6 pixel bytes and the blob has 5.
    expectLoggedThrow<RuntimeError>([&] { decodeFluoImage(compress(fluoBytes(3, 2, 5)), annotations); },
                                    "Corrupt blob: fluorescence image of 3 x 2 holds only 5 pixel bytes");
    expectLoggedThrow<RuntimeError>([&] { decodeFluoImage(compress(fluoBytes(-3, 2, 6)), annotations); },
                                    "Corrupt blob: fluorescence image extents -3 x 2 outside 1 to 65536");
    // The input has one byte after the length, yet the refusal is about the length. The announced
    // size is thus judged before the stream is read, and so before a buffer of that size is
    // needed.
    expectLoggedThrow<RuntimeError>(
        [] {
            uncompress(bytesOf({0x7f, 0xff, 0xff, 0xff, 0x78}));
        },
        "Corrupt blob: uncompressed length 2147483647 above the limit of 1073741824 bytes");
    // Extra pixel bytes after the announced extents are tolerated, as the reader never needs them.
    EXPECT_EQ(decodeFluoImage(compress(fluoBytes(3, 2, 7)), annotations).dims(), (FluoFrame::Dimensions{3, 2}));
}

TEST(CorruptBlobTest, LimitsAreSettings)
{
    // Both messages are collected first and the limits restored before anything is checked or
    // decoded again.
    const BlobLimits defaults = blobLimits();
    const QByteArray annotations = encodeAnnotations(sampleFluoAnnotations());
    const QByteArray image = encodeFluoImage(fluoFrame(30, 20));
    // The first extent, 30, is above 20, while the second is exactly 20 and still allowed.
    setBlobLimits({20, defaults.maxUncompressedBytes});
    const std::string extent = messageOf<RuntimeError>([&] { decodeFluoImage(image, annotations); });
    // The image uncompresses to 8 header bytes and 30 * 20 = 600 pixels, 608 in all. With a limit
    // of 100 it is refused before its extents are looked at.
    setBlobLimits({defaults.maxExtent, 100});
    const std::string length = messageOf<RuntimeError>([&] { decodeFluoImage(image, annotations); });
    setBlobLimits(defaults);
    EXPECT_EQ(extent, "Corrupt blob: fluorescence image extents 30 x 20 outside 1 to 20");
    EXPECT_EQ(length, "Corrupt blob: uncompressed length 608 above the limit of 100 bytes");
    EXPECT_EQ(decodeFluoImage(image, annotations).dims(), (FluoFrame::Dimensions{30, 20}));
}

TEST(CompressTest, EmptyAndLargeInputsRoundTrip)
{
    // Empty input is valid and comes back empty. This differs from an empty blob, which
    // decodeFluoImage refuses as corrupt.
    EXPECT_TRUE(uncompress(compress(QByteArray())).isEmpty());
    QByteArray large(1 << 20, '\0');
    // The low byte of i * 7 repeats every 256 positions, and i >> 9 changes the pattern every 512,
    // so the megabyte is not one short sequence repeated throughout.
    for (int i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7) ^ (i >> 9));
    // The level affects the size and speed of compression, not the format, so the reader does not
    // need to know it.
    EXPECT_EQ(uncompress(compress(large, 1)), large);
    EXPECT_EQ(qUncompress(compress(large)), large);
}

TEST(LocationColumnsTest, RowBecomesAnUnnamedWellLocation)
{
    // The arguments are the id, the well column and row, the offsets in metres (1.5 mm and -0.2
    // mm) and the number within the well.
    const LocationInfo info = locationInfoFromColumns(12, 3, 4, 1.5e-3, -2e-4, 9);
    EXPECT_EQ(info.locationId, LocationId(12));
    EXPECT_EQ(info.location.well().x().value(), 3);
    EXPECT_EQ(info.location.well().y().value(), 4);
    EXPECT_DOUBLE_EQ(info.location.centerOffset().coord(Axis::X).count(), 1.5e-3);
    EXPECT_DOUBLE_EQ(info.location.centerOffset().coord(Axis::Y).count(), -2e-4);
    // No column supplies Z. It is set to zero and not computed, so exact comparison is fine.
    EXPECT_EQ(info.location.centerOffset().coord(Axis::Z).count(), 0.0);
    EXPECT_EQ(info.location.numberWithinWell().value(), 9);
    // A row carries no names, so the location gets these fixed ones.
    EXPECT_EQ(info.location.name(), "location");
    EXPECT_EQ(info.location.displayName(), "Location");
}

} // namespace
} // namespace zv::storage::statement
