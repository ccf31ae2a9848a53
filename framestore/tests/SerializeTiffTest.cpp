/*
 * Checks the TIFF serializer with libtiff and OpenCV as independent readers, and with its own
 * unserialize. Rows are stored bottom-up, so outside readers see a plane's last row first, while
 * unserialize restores the original order. A frame becomes one page and a stack one page per
 * plane. The stream form must write the same bytes as the in-memory form. Arrays returned by
 * unserialize belong to the caller, so the tests have to free them.
 */
#include <framestore/serialization/SerializeTiff.h>
#include <framestore/serialization/tiffutils.h>

#include <testsupport/Expect.h>
#include "TiffReading.h"

#include <foundation/AtomicFile.h>
#include <zvtools/Exception.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zv::framedata {
namespace {

// Row-major: the first row is 1.5, -2, 3.25 and the second 10, 20, 30.
const std::vector<float> FRAME_2X3{1.5f, -2.0f, 3.25f, 10.0f, 20.0f, 30.0f};

TEST(SerializeTiff, FloatFrameHasTheTagsAndBottomUpRows)
{
    // Extents are given slowest first, {rows, columns}, so the file must report width 3 and length
    // 2.
    const QByteArray bytes = SerializeTiff<float, 2>().serialize(FRAME_2X3.data(), {2, 3});
    // Classic little-endian TIFF.
    ASSERT_GE(bytes.size(), 8);
    // The explicit length keeps the zero byte, at which construction from a plain C string would
    // stop.
    EXPECT_EQ(bytes.left(4), QByteArray("II*\0", 4));

    // Declared before the TiffFile, so that it is destroyed after it, once the file is no longer
    // in use.
    test::TemporaryDir dir;
    const test::TiffFile file(test::writeBytes(dir, "frame.tiff", bytes));
    EXPECT_EQ(file.tag<std::uint32_t>(TIFFTAG_IMAGEWIDTH), 3u);
    EXPECT_EQ(file.tag<std::uint32_t>(TIFFTAG_IMAGELENGTH), 2u);
    EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_BITSPERSAMPLE), 32);
    EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_SAMPLEFORMAT), SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_SAMPLESPERPIXEL), 1);
    EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_COMPRESSION), COMPRESSION_NONE);
    EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_ORIENTATION), ORIENTATION_TOPLEFT);
    EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_PLANARCONFIG), PLANARCONFIG_CONTIG);
    // More rows per strip than the image has is allowed in TIFF; the two rows then fill a single
    // strip.
    EXPECT_EQ(file.tag<std::uint32_t>(TIFFTAG_ROWSPERSTRIP), 3u);
    EXPECT_FALSE(file.has(tiffutils::MIN_MAX_TAG));
    EXPECT_EQ(TIFFNumberOfDirectories(file.get()), 1);
    ASSERT_EQ(TIFFNumberOfStrips(file.get()), 1u);

    std::vector<float> strip(6);
    // A raw read skips decoding and shows the stored bytes: 6 floats of 4 bytes make 24. The
    // frame's second row comes first.
    ASSERT_EQ(TIFFReadRawStrip(file.get(), 0, strip.data(), 24), 24);
    EXPECT_EQ(strip, (std::vector<float>{10.0f, 20.0f, 30.0f, 1.5f, -2.0f, 3.25f}));

    const cv::Mat image = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.type(), CV_32FC1);
    ASSERT_EQ(image.rows, 2);
    ASSERT_EQ(image.cols, 3);
    // OpenCV's top left pixel is the start of the frame's last row, and its bottom right one the
    // end of the frame's first row.
    EXPECT_EQ(image.at<float>(0, 0), 10.0f);
    EXPECT_EQ(image.at<float>(1, 2), 3.25f);

    auto [data, dims] = SerializeTiff<float, 2>().unserialize(bytes);
    const std::unique_ptr<float[]> owned(data);
    EXPECT_EQ(dims, (std::array<int, 2>{2, 3}));
    EXPECT_EQ(std::vector<float>(owned.get(), owned.get() + 6), FRAME_2X3);
}

TEST(SerializeTiff, StackGivesOnePagePerPlane)
{
    // The values wrap at 256, so i = 37 gives 259 - 256 = 3. As 7 is odd, all 120 stay distinct,
    // and a swapped plane, row or column shows up.
    std::vector<unsigned char> stack(4 * 5 * 6);
    for (std::size_t i = 0; i < stack.size(); ++i)
        stack[i] = static_cast<unsigned char>(i * 7);
    const QByteArray bytes = SerializeTiff<unsigned char, 3>().serialize(stack.data(), {4, 5, 6});

    test::TemporaryDir dir;
    const auto path = test::writeBytes(dir, "stack.tiff", bytes);
    {
        // The inner scope closes libtiff's handle before OpenCV opens the same path.
        const test::TiffFile file(path);
        EXPECT_EQ(TIFFNumberOfDirectories(file.get()), 4);
        // An opened file already stands on its first page, so the checks come before the step to
        // the next; TIFFReadDirectory returns 0 after the last.
        do {
            EXPECT_EQ(file.tag<std::uint32_t>(TIFFTAG_IMAGEWIDTH), 6u);
            EXPECT_EQ(file.tag<std::uint32_t>(TIFFTAG_IMAGELENGTH), 5u);
        } while (TIFFReadDirectory(file.get()));
    }
    EXPECT_EQ(cv::imcount(path.string(), cv::IMREAD_UNCHANGED), 4u);
    std::vector<cv::Mat> pages;
    ASSERT_TRUE(cv::imreadmulti(path.string(), pages, cv::IMREAD_UNCHANGED));
    ASSERT_EQ(pages.size(), 4u);
    for (int p = 0; p < 4; ++p) {
        ASSERT_EQ(pages[p].type(), CV_8UC1);
        // cv::Size takes the width first, the reverse of the {rows, columns} order used for the
        // extents.
        ASSERT_EQ(pages[p].size(), cv::Size(6, 5));
        // The file's first row is the plane's last one.
        EXPECT_EQ(pages[p].at<uchar>(0, 0), stack[p * 30 + 4 * 6]);
        // A plane holds 5 * 6 = 30 elements, so p * 30 + 5 is the last column of its first row,
        // which the file keeps in its last row, 4.
        EXPECT_EQ(pages[p].at<uchar>(4, 5), stack[p * 30 + 5]);
    }

    auto [data, dims] = SerializeTiff<unsigned char, 3>().unserialize(bytes);
    const std::unique_ptr<unsigned char[]> owned(data);
    EXPECT_EQ(dims, (std::array<int, 3>{4, 5, 6}));
    EXPECT_EQ(std::vector<unsigned char>(owned.get(), owned.get() + stack.size()), stack);

    // Reading a stack as a two-dimensional frame is no error: it gives the first plane, elements 0
    // to 29.
    auto [plane, planeDims] = SerializeTiff<unsigned char, 2>().unserialize(bytes);
    const std::unique_ptr<unsigned char[]> ownedPlane(plane);
    EXPECT_EQ(planeDims, (std::array<int, 2>{5, 6}));
    EXPECT_EQ(std::vector<unsigned char>(ownedPlane.get(), ownedPlane.get() + 30),
              std::vector<unsigned char>(stack.begin(), stack.begin() + 30));
}

TEST(SerializeTiff, ComplexFrameRoundTripsBitForBit)
{
    // These values defeat comparison with ==, since a NaN differs from itself and -0 equals 0.
    // Only a comparison of bytes shows that they survived.
    std::vector<float2> frame{{std::numeric_limits<float>::quiet_NaN(), -0.0f},
                              {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min()},
                              {1.0f, -1.0f},
                              {std::numeric_limits<float>::max(), 0.0f}};
    std::uint32_t payloadNaN = 0x7fc12345;
    // Copied as bytes, so that the NaN's payload bits arrive unchanged.
    std::memcpy(&frame[2].y, &payloadNaN, sizeof(float));
    // The same four elements serve as a 2 x 2 frame and as two planes of one row and two columns.
    for (const bool stack : {false, true}) {
        SCOPED_TRACE(stack);
        float2* data = nullptr;
        if (stack) {
            const QByteArray bytes = SerializeTiff<float2, 3>().serialize(frame.data(), {2, 1, 2});
            auto [read, dims] = SerializeTiff<float2, 3>().unserialize(bytes);
            data = read;
            EXPECT_EQ(dims, (std::array<int, 3>{2, 1, 2}));
        } else {
            const QByteArray bytes = SerializeTiff<float2, 2>().serialize(frame.data(), {2, 2});
            auto [read, dims] = SerializeTiff<float2, 2>().unserialize(bytes);
            data = read;
            EXPECT_EQ(dims, (std::array<int, 2>{2, 2}));
        }
        // Both branches leave their array in data; one owner frees it whichever serializer made
        // it.
        const std::unique_ptr<float2[]> owned(data);
        EXPECT_EQ(std::memcmp(owned.get(), frame.data(), frame.size() * sizeof(float2)), 0);
    }

    test::TemporaryDir dir;
    const test::TiffFile file(
        test::writeBytes(dir, "complex.tiff", SerializeTiff<float2, 2>().serialize(frame.data(), {2, 2})));
    EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_SAMPLEFORMAT), SAMPLEFORMAT_COMPLEXIEEEFP);
    // Each element is one complex sample of 64 bits, a pair of 32-bit floats, not two separate
    // samples.
    EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_BITSPERSAMPLE), 64);
}

TEST(SerializeTiff, SixteenBitFrameForExport)
{
    // 65535 and 40000 do not fit a signed 16-bit type, so a signed conversion on the way would
    // show.
    const std::vector<unsigned short> frame{0, 1, 65535, 40000, 7, 300};
    const QByteArray bytes = SerializeTiff<unsigned short, 2>().serialize(frame.data(), {3, 2});
    const cv::Mat image = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(image.type(), CV_16UC1);
    // The last of the three rows is {7, 300}, so 7 comes out on top and the frame's first element,
    // 0, at row 2.
    EXPECT_EQ(image.at<unsigned short>(0, 0), 7);
    EXPECT_EQ(image.at<unsigned short>(2, 0), 0);
    auto [data, dims] = SerializeTiff<unsigned short, 2>().unserialize(bytes);
    const std::unique_ptr<unsigned short[]> owned(data);
    EXPECT_EQ(dims, (std::array<int, 2>{3, 2}));
    EXPECT_EQ(std::vector<unsigned short>(owned.get(), owned.get() + 6), frame);
}

TEST(SerializeTiff, ColourFrameIsFourSamplesPerPixel)
{
    const std::vector<unsigned int> frame{0x11223344u, 0xffeeddccu, 0x01020304u, 0x0a0b0c0du};
    const QByteArray bytes = SerializeTiff<unsigned int, 2>().serialize(frame.data(), {2, 2});
    test::TemporaryDir dir;
    const test::TiffFile file(test::writeBytes(dir, "colour.tiff", bytes));
    EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_SAMPLESPERPIXEL), 4);
    EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_BITSPERSAMPLE), 8);
    EXPECT_EQ(file.tag<std::uint16_t>(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_RGB);
    // The bytes of each element, in memory order, are its samples.
    const auto rows = file.rows();
    ASSERT_EQ(rows.size(), 2u);
    // 8 bytes are two pixels of four samples; the file's first row matches elements 2 and 3, the
    // frame's last row.
    EXPECT_EQ(std::memcmp(rows[0].data(), &frame[2], 8), 0);
    EXPECT_EQ(std::memcmp(rows[1].data(), &frame[0], 8), 0);

    auto [data, dims] = SerializeTiff<unsigned int, 2>().unserialize(bytes);
    const std::unique_ptr<unsigned int[]> owned(data);
    EXPECT_EQ(std::vector<unsigned int>(owned.get(), owned.get() + 4), frame);
}

TEST(SerializeTiff, FloatFileReadAsEightBitNamesItsSampleFormat)
{
    const QByteArray bytes = SerializeTiff<float, 2>().serialize(FRAME_2X3.data(), {2, 3});
    // The number in brackets is the file's sample format, here SAMPLEFORMAT_IEEEFP with the value
    // 3.
    test::expectLoggedThrow<RuntimeError>([&] { SerializeTiff<unsigned char, 2>().unserialize(bytes); },
                                          "Image format in TIFF file is not unsigned char (3).");
    const std::vector<unsigned char> small{1, 2, 3, 4};
    const QByteArray eightBit = SerializeTiff<unsigned char, 2>().serialize(small.data(), {2, 2});
    test::expectLoggedThrow<RuntimeError>([&] { SerializeTiff<float, 2>().unserialize(eightBit); },
                                          "Image format in TIFF file is not single precision floating point.");
    // Plain floats are refused as complex data too, with the same text as for 8-bit data.
    test::expectLoggedThrow<RuntimeError>([&] { SerializeTiff<float2, 3>().unserialize(bytes); },
                                          "Image format in TIFF file is not single precision floating point.");
}

TEST(SerializeTiff, BytesThatAreNoTiffReportLibtiffsMessage)
{
    // The last case is a whole 8-byte header whose directory offset, 8, points just past the end
    // of the data.
    const std::pair<const char*, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("this is not an image at all")},
        {"header only", QByteArray("II*\0\x08\0\0\0", 8)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        test::LogCapture log;
        try {
            SerializeTiff<float, 2>().unserialize(bytes);
            ADD_FAILURE() << "no exception";
        } catch (const RuntimeError& error) {
            const std::string message = error.what();
            // The wording differs from case to case, so only its beginning is fixed, but the
            // logged line must repeat the full message.
            EXPECT_TRUE(message.rfind("tiffstream", 0) == 0 || message.rfind("TIFF", 0) == 0) << message;
            EXPECT_TRUE(log.contains("Tiff error: " + message, spdlog::level::err)) << message;
        }
    }
}

TEST(SerializeTiff, AStackCutShortIsRefusedAtEveryLengthNeverReadAsFewerPlanes)
{
    std::vector<unsigned char> stack(3 * 4 * 4);
    for (std::size_t i = 0; i < stack.size(); ++i)
        stack[i] = static_cast<unsigned char>(i * 7);
    const QByteArray bytes = SerializeTiff<unsigned char, 3>().serialize(stack.data(), {3, 4, 4});
    // Tries each proper prefix, from no bytes to all but the last; the full length is left out
    // because it is valid.
    for (qsizetype length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        try {
            auto [data, dims] = SerializeTiff<unsigned char, 3>().unserialize(bytes.left(length));
            // Reached only when a cut file was accepted; the array is freed before the failure
            // reports how many planes were read.
            delete[] data;
            ADD_FAILURE() << "read as " << dims[0] << " planes of " << dims[1] << " x " << dims[2];
        } catch (const RuntimeError&) {
        }
    }
}

/// A frame of every byte pattern, the same on every run.
template <typename T>
std::vector<T> patterned(std::size_t count)
{
    std::vector<T> frame(count);
    // An unsigned char pointer may access objects of other types. Floats filled this way can be
    // NaN, so results must be compared as bytes.
    auto* bytes = reinterpret_cast<unsigned char*>(frame.data());
    std::uint32_t state = 2024;
    for (std::size_t i = 0; i < count * sizeof(T); ++i) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on each
        // platform.
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        bytes[i] = static_cast<unsigned char>(state >> 24);
    }
    return frame;
}

/// The stream form gives the bytes of the in-memory form on a string stream that already holds
/// a caller's header, into the file of a replacement, and into a pipe, which cannot seek.
template <typename T, std::size_t N>
void expectStreamsHoldTheInMemoryBytes(const std::string& name, const std::array<int, N>& dims)
{
    SCOPED_TRACE(name);
    // Widened to size_t before multiplying; the largest case below, {5, 300, 301}, has 451500
    // elements.
    std::size_t count = 1;
    for (int extent : dims)
        count *= static_cast<std::size_t>(extent);
    const std::vector<T> frame = patterned<T>(count);
    const SerializeTiff<T, N> serializer;
    const QByteArray inMemory = serializer.serialize(frame.data(), dims);
    const std::string expected(inMemory.constData(), static_cast<std::size_t>(inMemory.size()));

    // A stringstream can be read as well as written, which stacks need: the test with an
    // ostringstream below shows the failure.
    std::stringstream string;
    // The TIFF begins at byte 20 here, yet must equal the in-memory bytes, so its offsets have to
    // count from where the caller's stream stood.
    string << "header of the caller";
    serializer.serialize(frame.data(), dims, string);
    EXPECT_TRUE(string.good());
    EXPECT_EQ(string.str(), "header of the caller" + expected);

    const test::TemporaryDir dir;
    const std::filesystem::path file = dir / (name + ".tiff");
    const FileReplaceResult replaced = replaceFile(boost::filesystem::path(file.native()), [&](std::ostream& stream) {
        serializer.serialize(frame.data(), dims, stream);
    });
    ASSERT_TRUE(replaced.ok()) << replaced.reason;
    EXPECT_EQ(test::readFile(file), expected);

    const std::filesystem::path pipe = dir / (name + ".fifo");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    // Opening a pipe blocks until its other end is open, so the reader must already be running on
    // its own thread. With a deferred launch it would start only at get(), and the writer would
    // wait for it.
    std::future<std::string> read = std::async(std::launch::async, [&] { return test::readFile(pipe); });
    const FileReplaceResult piped = replaceFile(boost::filesystem::path(pipe.native()), [&](std::ostream& stream) {
        serializer.serialize(frame.data(), dims, stream);
    });
    ASSERT_TRUE(piped.ok()) << piped.reason;
    // get() returns once the reader has met the end of the data.
    EXPECT_EQ(read.get(), expected);
}

TEST(SerializeTiff, TheStreamFormWritesTheBytesOfTheInMemoryForm)
{
    // 5 x 7 = 35 bytes is an odd length, whereas TIFF starts its directories at even offsets, so
    // padding is covered too.
    expectStreamsHoldTheInMemoryBytes<unsigned char, 2>("8-bit frame", {5, 7});
    expectStreamsHoldTheInMemoryBytes<unsigned char, 3>("8-bit stack", {4, 5, 7});
    expectStreamsHoldTheInMemoryBytes<unsigned short, 2>("16-bit frame", {3, 2});
    expectStreamsHoldTheInMemoryBytes<unsigned short, 3>("16-bit stack", {6, 33, 17});
    expectStreamsHoldTheInMemoryBytes<float, 2>("float frame", {2, 3});
    // Several strips per page, and more than a stream buffer holds.
    expectStreamsHoldTheInMemoryBytes<float, 3>("float stack", {5, 300, 301});
    expectStreamsHoldTheInMemoryBytes<unsigned int, 3>("colour stack", {2, 4, 4});
    expectStreamsHoldTheInMemoryBytes<float2, 3>("complex stack", {3, 2, 3});
}

// libtiff reads the previous page again to link the next one to it.
TEST(SerializeTiff, AStackOnAStreamThatCannotReadBackFailsWithTheWriteError)
{
    // Two planes are the fewest that need one page linked to another.
    const std::vector<float> stack = patterned<float>(2 * 3 * 4);
    std::ostringstream writeOnly;
    test::expectLoggedThrow<RuntimeError>(
        [&] {
            SerializeTiff<float, 3>().serialize(stack.data(), {2, 3, 4}, writeOnly);
        },
        tiffutils::WRITE_ERROR_MESSAGE);
    // The failure also stays visible in the stream's own state, not just in the exception.
    EXPECT_TRUE(writeOnly.bad());
}

TEST(SerializeTiff, Extension)
{
    const SerializeTiff<float, 3> serializer;
    // The extension comes without a dot, and is the same for a stack as for a frame.
    EXPECT_EQ(serializer.extension(), "tiff");
    EXPECT_EQ(serializer.format(), SerializeFormat::TIFF);
}

} // namespace
} // namespace zv::framedata
