/*
 * Pins down how float and float2 frames are quantised to 8 or 16-bit TIFF codes and restored. The
 * writer maps the frame's minimum to code 0 and its maximum to the highest code, and keeps both
 * floats in a private tag that the reader needs to turn codes back into values. Some tests only
 * compare values after a round trip through read(); others write the bytes to a temporary
 * directory and inspect tags and rows with libtiff, or decode them with OpenCV as a foreign reader
 * would. The last template argument selects JPEG compression for 8-bit float files when it is 1.
 */
#include <framestore/serialization/SerializeTiff.h>
#include <framestore/serialization/SerializerNBitsTiff.h>
#include <framestore/serialization/tiffutils.h>

#include <testsupport/Expect.h>
#include "TiffReading.h"

#include <zvtools/Exception.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace zv::framedata {
namespace {

// T and N cannot be deduced and must be named by the caller. The bare array from unserialize()
// goes straight into a unique_ptr, so a failing assertion that leaves the test early still frees
// it.
template <typename T, std::size_t N, typename S>
std::tuple<std::unique_ptr<T[]>, std::array<int, N>> read(const S& serializer, const QByteArray& bytes)
{
    auto [data, dims] = serializer.unserialize(bytes);
    return {std::unique_ptr<T[]>(data), dims};
}

std::vector<float> randomFloats(std::size_t count, float low, float high, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(low, high);
    std::vector<float> values(count);
    for (float& v : values)
        v = dist(rng);
    return values;
}

/// The rounding of the single-precision decoding formula near the largest magnitude.
double singlePrecisionSlack(float low, float high)
{
    // Decoding scales a code by the range and then adds the minimum, so its rounding error follows
    // the largest magnitude rather than the step. For values from -3 to 7 this gives about
    // 0.0000033, small beside a 16-bit step of about 0.00015.
    return 4.0 * std::numeric_limits<float>::epsilon() * std::max(std::abs(low), std::abs(high));
}

TEST(SerializeNBitsTiff, EightBitCodesOfZeroHalfAndOne)
{
    // Codes are rounded down: 0.5 * 255 = 127.5 is stored as 127 and comes back as 127/255, about
    // 0.498. The two ends of the range are restored exactly.
    const std::vector<float> frame{0.0f, 0.5f, 1.0f};
    const QByteArray bytes = SerializeNBitsTiff<float, 2, 8, 0>().serialize(frame.data(), {1, 3});

    test::TemporaryDir dir;
    {
        const test::TiffFile file(test::writeBytes(dir, "codes.tiff", bytes));
        EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_BITSPERSAMPLE), 8);
        EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_SAMPLEFORMAT), SAMPLEFORMAT_UINT);
        EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_COMPRESSION), COMPRESSION_NONE);
        EXPECT_EQ(file.rows(), (std::vector<std::vector<unsigned char>>{{0, 127, 255}}));
        // libtiff returns a pointer into its own directory data, so the range must be read while
        // the file is open and must not be freed.
        float* range = nullptr;
        ASSERT_TRUE(TIFFGetField(file.get(), tiffutils::MIN_MAX_TAG, &range));
        EXPECT_EQ(range[0], 0.0f);
        EXPECT_EQ(range[1], 1.0f);
    }
    const cv::Mat image = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
    // IMREAD_UNCHANGED keeps depth and channel count, so this shows that an ordinary reader sees a
    // plain 8-bit grey image.
    ASSERT_EQ(image.type(), CV_8UC1);
    EXPECT_EQ(image.at<uchar>(0, 1), 127);

    auto [values, dims] = read<float, 2>(SerializeNBitsTiff<float, 2, 8, 0>(), bytes);
    EXPECT_EQ(dims, (std::array<int, 2>{1, 3}));
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[1], 127.0f / 255.0f);
    EXPECT_EQ(values[2], 1.0f);
}

TEST(SerializeNBitsTiff, ConstantFrameWarnsOnBothSidesAndKeepsItsValue)
{
    // Minimum and maximum coincide, so the range has no width to scale by. All codes must then be
    // 0, and decoding yields the minimum itself, which is why 2.5 returns exactly.
    const std::vector<float> frame(6, 2.5f);
    QByteArray bytes;
    {
        // The capture ends with this block, so the writer's warning is counted apart from the
        // reader's, which is worded differently.
        test::LogCapture log;
        bytes = SerializeNBitsTiff<float, 2, 16, 0>().serialize(frame.data(), {2, 3});
        ASSERT_EQ(log.matching("Input has no dynamics (min,max) = (2.5, 2.5)").size(), 1u);
        EXPECT_TRUE(log.contains("SerializerNBitsTiff:", spdlog::level::warn));
    }
    test::TemporaryDir dir;
    {
        const test::TiffFile file(test::writeBytes(dir, "constant.tiff", bytes));
        // rows() gives bytes, two for each 16-bit code. A check for zero therefore holds whatever
        // the byte order.
        for (const auto& row : file.rows())
            EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](unsigned char b) { return b == 0; }));
    }
    test::LogCapture log;
    auto [values, dims] = read<float, 2>(SerializeNBitsTiff<float, 2, 16, 0>(), bytes);
    EXPECT_EQ(log.matching("Input data has no dynamics (min,max) = 2.5, 2.5).").size(), 1u);
    EXPECT_TRUE(std::all_of(values.get(), values.get() + 6, [](float v) { return v == 2.5f; }));
}

TEST(SerializeNBitsTiff, SixteenBitCodesSpanTheRange)
{
    // The minimum -4 and the maximum 12 both sit in column 0, one in each row, so the two pixels
    // checked below reveal the row order as well as the end codes.
    const std::vector<float> frame{-4.0f, 1.0f, 12.0f, 0.0f};
    const QByteArray bytes = SerializeNBitsTiff<float, 2, 16, 0>().serialize(frame.data(), {2, 2});
    const cv::Mat image = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.type(), CV_16UC1);
    // Bottom-up: the file's first row is the frame's second.
    EXPECT_EQ(image.at<unsigned short>(1, 0), 0);
    EXPECT_EQ(image.at<unsigned short>(0, 0), 65535);
}

TEST(SerializeNBitsTiff, RandomValuesComeBackWithinOneStep)
{
    const std::vector<float> frame = randomFloats(3 * 40 * 50, -3.0f, 7.0f, 11);
    const auto [low, high] = std::minmax_element(frame.begin(), frame.end());
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        std::unique_ptr<float[]> values;
        // The bit count is a template argument, so the loop variable can only choose between two
        // instantiations.
        if (bits == 8) {
            const SerializeNBitsTiff<float, 3, 8, 0> serializer;
            values = std::get<0>(read<float, 3>(serializer, serializer.serialize(frame.data(), {3, 40, 50})));
        } else {
            const SerializeNBitsTiff<float, 3, 16, 0> serializer;
            values = std::get<0>(read<float, 3>(serializer, serializer.serialize(frame.data(), {3, 40, 50})));
        }
        // With values close to -3 and 7 the step is about 0.039 for 8 bits and 0.00015 for 16
        // bits.
        const double step = (static_cast<double>(*high) - *low) / (std::pow(2.0, bits) - 1.0);
        double worst = 0;
        for (std::size_t i = 0; i < frame.size(); ++i) {
            const double error = static_cast<double>(frame[i]) - values[i];
            worst = std::max(worst, std::abs(error));
            // The lower edge of the value's step.
            EXPECT_GE(error, -1e-5) << i;
        }
        EXPECT_LT(worst, step + singlePrecisionSlack(*low, *high));
    }
}

TEST(SerializeNBitsTiff, ComplexPartsOfEitherSignComeBackWithinOneStep)
{
    const std::vector<float> parts = randomFloats(2 * 2 * 16 * 16, -2.0f, 3.0f, 5);
    std::vector<float2> frame(parts.size() / 2);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = float2{parts[2 * i], parts[2 * i + 1]};
    // The range runs over real and imaginary parts together, not over moduli. A modulus is never
    // negative, so a range of moduli would leave the negative parts below its minimum.
    const auto [low, high] = std::minmax_element(parts.begin(), parts.end());

    for (const int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        QByteArray bytes;
        std::unique_ptr<float2[]> values;
        if (bits == 8) {
            const SerializeNBitsTiff<float2, 3, 8, 0> serializer;
            bytes = serializer.serialize(frame.data(), {2, 16, 16});
            values = std::get<0>(read<float2, 3>(serializer, bytes));
        } else {
            const SerializeNBitsTiff<float2, 3, 16, 0> serializer;
            bytes = serializer.serialize(frame.data(), {2, 16, 16});
            values = std::get<0>(read<float2, 3>(serializer, bytes));
        }
        test::TemporaryDir dir;
        const test::TiffFile file(test::writeBytes(dir, "complex.tiff", bytes));
        EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_SAMPLEFORMAT), SAMPLEFORMAT_COMPLEXINT);
        // One complex sample holds both codes, so the tag reads 16 for 8-bit codes and 32 for
        // 16-bit codes.
        EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_BITSPERSAMPLE), 2 * bits);
        float* range = nullptr;
        ASSERT_TRUE(TIFFGetField(file.get(), tiffutils::MIN_MAX_TAG, &range));
        // Exact equality is intended: the range is kept as unrounded floats, and x and y share it.
        EXPECT_EQ(range[0], *low);
        EXPECT_EQ(range[1], *high);

        const double step = (static_cast<double>(*high) - *low) / (std::pow(2.0, bits) - 1.0);
        const double bound = step + singlePrecisionSlack(*low, *high);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            ASSERT_LT(std::abs(static_cast<double>(frame[i].x) - values[i].x), bound) << i;
            ASSERT_LT(std::abs(static_cast<double>(frame[i].y) - values[i].y), bound) << i;
        }
    }
}

TEST(SerializeNBitsTiff, ComplexFilesOfTheModulusRangeReadAsBefore)
{
    // Files written over the range of the moduli {1, 2}: (-1.5, 0) was stored as codes (130, 1).
    const std::vector<std::complex<unsigned char>> codes{{130, 1}};
    tiffutils::QByteArrayStreamWrapper wrapper;
    {
        tiffutils::TiffHandle handle = tiffutils::TiffHandle::openForWriting(wrapper);
        tiffutils::setPrivateQuorbelMinMaxTag(handle.get(), {1.0f, 2.0f});
        tiffutils::put<std::complex<unsigned char>, 2>()(handle.get(), codes.data(), {1, 1},
                                                         tiffutils::Compression::None, true);
        // Close before wrapper.data() is used: libtiff may hold back pixel data and the directory
        // until then.
        handle.close();
    }
    auto [values, dims] = read<float2, 2>(SerializeNBitsTiff<float2, 2, 8, 0>(), wrapper.data());
    // The reader applies its usual linear formula with minimum 1 and width 1, giving about 1.51
    // and 1.004. The expected values use the same single-precision steps, which allows an exact
    // comparison.
    EXPECT_EQ(values[0].x, (130.0f / 255.0f) * 1.0f + 1.0f);
    EXPECT_EQ(values[0].y, (1.0f / 255.0f) * 1.0f + 1.0f);
}

TEST(SerializeNBitsTiff, ComplexFrameOfEqualPartsReadsBackExactly)
{
    // The parts are equal, so the range over them has zero width even though the modulus differs
    // from 0.75. Each part decodes to the minimum without error.
    const std::vector<float2> frame(4, float2{0.75f, 0.75f});
    const SerializeNBitsTiff<float2, 2, 8, 0> serializer;
    auto [values, dims] = read<float2, 2>(serializer, serializer.serialize(frame.data(), {2, 2}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(values[i].x, 0.75f);
        EXPECT_EQ(values[i].y, 0.75f);
    }
}

TEST(SerializeNBitsTiff, StackHasTheRangeOnItsFirstPageOnly)
{
    const std::vector<float> frame = randomFloats(4 * 3 * 5, 0.0f, 1.0f, 3);
    const QByteArray bytes = SerializeNBitsTiff<float, 3, 8, 0>().serialize(frame.data(), {4, 3, 5});
    test::TemporaryDir dir;
    const auto path = test::writeBytes(dir, "stack.tiff", bytes);
    const test::TiffFile file(path);
    EXPECT_EQ(TIFFNumberOfDirectories(file.get()), 4);
    EXPECT_TRUE(file.has(tiffutils::MIN_MAX_TAG));
    // The file opens on its first page, so has() above looked at that one. TIFFReadDirectory moves
    // to the next page and returns 0 after the last, so the loop visits the other three.
    while (TIFFReadDirectory(file.get()))
        EXPECT_FALSE(file.has(tiffutils::MIN_MAX_TAG));
    EXPECT_EQ(cv::imcount(path.string(), cv::IMREAD_UNCHANGED), 4u);
}

TEST(SerializeNBitsTiff, JpegVariantReadsThroughThePlainReader)
{
    // A smooth pattern between about 1.28 and 1.38 suits JPEG, which allows the tight bound of 4
    // steps, about 0.0016, at the end. Columns repeat every 40 values, while the row index i / 40
    // runs on from 0 to 63 across both pages.
    std::vector<float> frame(2 * 32 * 40);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] =
            1.33f + 0.05f * std::sin(static_cast<float>(i % 40) / 6.0f) * std::cos(static_cast<float>(i / 40) / 9.0f);
    const SerializeNBitsTiff<float, 3, 8, 1> jpeg;
    EXPECT_EQ(jpeg.format(), SerializeFormat::TIFF8);
    const QByteArray bytes = jpeg.serialize(frame.data(), {2, 32, 40});

    test::TemporaryDir dir;
    {
        const test::TiffFile file(test::writeBytes(dir, "jpeg.tiff", bytes));
        EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_COMPRESSION), COMPRESSION_JPEG);
    }
    auto [viaJpeg, jpegDims] = read<float, 3>(jpeg, bytes);
    auto [viaPlain, plainDims] = read<float, 3>(SerializeNBitsTiff<float, 3, 8, 0>(), bytes);
    EXPECT_EQ(jpegDims, (std::array<int, 3>{2, 32, 40}));
    EXPECT_EQ(plainDims, jpegDims);
    // Both readers must agree exactly. The JPEG argument matters for writing only, since the
    // file's compression tag tells libtiff how to decode.
    EXPECT_TRUE(std::equal(viaJpeg.get(), viaJpeg.get() + frame.size(), viaPlain.get()));
    const auto [low, high] = std::minmax_element(frame.begin(), frame.end());
    const float step = (*high - *low) / 255.0f;
    for (std::size_t i = 0; i < frame.size(); ++i)
        ASSERT_NEAR(viaJpeg[i], frame[i], 4 * step) << i;
}

TEST(SerializeNBitsTiff, JpegVariantTakesFramesSmallerThanItsBlocks)
{
    // JPEG works on 8x8 blocks: the first two frames lie inside one block, and 9x7 spills into a
    // second one vertically. The 1x1 frame also has equal minimum and maximum. Only the dimensions
    // are compared, as noise this small says little about JPEG accuracy.
    for (const auto& dims : {std::array<int, 2>{1, 1}, std::array<int, 2>{2, 3}, std::array<int, 2>{9, 7}}) {
        SCOPED_TRACE(dims[0] * 100 + dims[1]);
        const std::vector<float> frame = randomFloats(static_cast<std::size_t>(dims[0]) * dims[1], 0.0f, 1.0f, 9);
        const SerializeNBitsTiff<float, 2, 8, 1> jpeg;
        auto [values, readDims] = read<float, 2>(jpeg, jpeg.serialize(frame.data(), dims));
        EXPECT_EQ(readDims, dims);
    }
}

TEST(SerializeNBitsTiff, IntegerFramesAreNotSupported)
{
    const std::vector<unsigned char> bytes(4, 1);
    const std::vector<unsigned int> words(4, 1);
    const std::string message = "Type not supported.";
    test::expectLoggedThrow<LogicError>(
        [&] {
            SerializeNBitsTiff<unsigned char, 2, 8, 0>().serialize(bytes.data(), {2, 2});
        },
        message);
    // The empty array shows that the type is refused before the bytes are parsed; otherwise a read
    // error would appear instead of this message.
    test::expectLoggedThrow<LogicError>(
        [&] { SerializeNBitsTiff<unsigned char, 3, 16, 1>().unserialize(QByteArray()); }, message);
    test::expectLoggedThrow<LogicError>(
        [&] {
            SerializeNBitsTiff<unsigned int, 2, 16, 0>().serialize(words.data(), {2, 2});
        },
        message);
    test::expectLoggedThrow<LogicError>([&] { SerializeNBitsTiff<unsigned int, 3, 8, 1>().unserialize(QByteArray()); },
                                        message);
}

TEST(SerializeNBitsTiff, FileWithoutRangeIsCorrupt)
{
    const std::vector<unsigned char> pixels(4, 7);
    // This is a valid 8-bit TIFF that merely lacks the range tag. Without the range its codes
    // cannot be turned into values, so the reader must throw rather than assume one.
    const QByteArray typed = SerializeTiff<unsigned char, 2>().serialize(pixels.data(), {2, 2});
    test::expectLoggedThrow<CorruptFile>([&] { SerializeNBitsTiff<float, 2, 8, 0>().unserialize(typed); },
                                         "Could not read floating point min-max from TIFF file.");
}

TEST(SerializeNBitsTiff, EmptyFrameIsRefused)
{
    // A zero in either the first or the last dimension makes the frame empty. The null pointer
    // requires the check to come before any element is read, since an empty frame has no minimum
    // or maximum.
    test::expectLoggedThrow<InvalidArgument>(
        [] {
            SerializeNBitsTiff<float, 3, 8, 0>().serialize(nullptr, {0, 4, 4});
        },
        "Cannot quantise an empty frame.");
    test::expectLoggedThrow<InvalidArgument>(
        [] {
            SerializeNBitsTiff<float2, 2, 16, 0>().serialize(nullptr, {3, 0});
        },
        "Cannot quantise an empty frame.");
}

TEST(SerializeNBitsTiff, FormatsAndExtensions)
{
    EXPECT_EQ((SerializeNBitsTiff<float, 2, 8, 0>().format()), SerializeFormat::TIFF8);
    // format() does not reveal the JPEG argument, so callers cannot tell the two 8-bit writers
    // apart by it.
    EXPECT_EQ((SerializeNBitsTiff<float, 2, 8, 1>().format()), SerializeFormat::TIFF8);
    EXPECT_EQ((SerializeNBitsTiff<float2, 3, 16, 0>().format()), SerializeFormat::TIFF16);
    EXPECT_EQ((SerializeNBitsTiff<float2, 3, 16, 1>().format()), SerializeFormat::TIFF16);
    // extension() works even for an element type that serialize() refuses.
    EXPECT_EQ((SerializeNBitsTiff<unsigned int, 3, 16, 1>().extension()), "tiff");
}

} // namespace
} // namespace zv::framedata
