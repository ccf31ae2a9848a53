/*
 * Exercises the TIFF layer from the in-memory stream up to whole frames, mostly without touching
 * the disk. The usual path is a QByteArrayStreamWrapper opened for writing by a TiffHandle, filled
 * by put, closed, and its bytes given to a new wrapper from which get reads the frame back. Files
 * made by plain libtiff stand for those of other programs. libtiff's error handler is shared by
 * the whole process, so the tests that change it install the library's own first and leave it in
 * place.
 */
#include <framestore/serialization/tiffutils.h>

#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include "TiffReading.h"

#include <testsupport/LogCapture.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tiffutils {
namespace {

using zv::test::expectLoggedThrow;

TEST(QByteArrayStreamWrapper, ReadsWritesAndSeeksOnOnePosition)
{
    QByteArrayStreamWrapper wrapper(QByteArray("01234567"));
    char buffer[10] = {};
    // seek returns the new position. From 5, a request for 10 bytes yields the 3 that are left of
    // 8, and the next read returns 0 as the end marker rather than an error.
    EXPECT_EQ(wrapper.seek(5, std::ios_base::beg), 5);
    EXPECT_EQ(wrapper.read(buffer, 10), 3);
    EXPECT_EQ(std::string(buffer, 3), "567");
    EXPECT_EQ(wrapper.position(), 8u);
    EXPECT_EQ(wrapper.read(buffer, 10), 0);

    EXPECT_EQ(wrapper.seek(-2, std::ios_base::end), 6);
    // Writing at 6 overwrites the two bytes "67" and appends two more, so the buffer grows from 8
    // to 10 bytes and the position ends at 10; one back from there is 9.
    EXPECT_EQ(wrapper.write("abcd", 4), 4);
    EXPECT_EQ(wrapper.data(), QByteArray("012345abcd"));
    EXPECT_EQ(wrapper.seek(-1, std::ios_base::cur), 9);

    zv::test::LogCapture log;
    // 7 is none of the three directions. The position stays where it was and is returned, and the
    // mistake goes to the log.
    EXPECT_EQ(wrapper.seek(3, static_cast<std::ios_base::seekdir>(7)), 9);
    EXPECT_EQ(wrapper.position(), 9u);
    EXPECT_TRUE(log.contains("Unexpected seek direction 7", spdlog::level::err));
}

TEST(QByteArrayStreamWrapper, WritingPastTheEndFillsTheGapWithZeros)
{
    QByteArrayStreamWrapper wrapper;
    wrapper.seek(4, std::ios_base::beg);
    EXPECT_EQ(wrapper.write("xy", 2), 2);
    // The length is given because the literal starts with zeros; without it the expected array
    // would end at the first one and be empty.
    EXPECT_EQ(wrapper.data(), QByteArray("\0\0\0\0xy", 6));
}

TEST(QByteArrayStreamWrapper, CopiesShareTheBufferButNotThePosition)
{
    QByteArrayStreamWrapper first;
    QByteArrayStreamWrapper second = first;
    // The write moves second to 3 while first stays at 0, which is why first can then read the 'a'
    // without seeking.
    second.write("abc", 3);
    EXPECT_EQ(first.data(), QByteArray("abc"));
    EXPECT_EQ(first.position(), 0u);
    char c = 0;
    EXPECT_EQ(first.read(&c, 1), 1);
    EXPECT_EQ(c, 'a');
}

TEST(QByteArrayStreamWrapper, NeverGrowsPastTwoGigabytes)
{
    QByteArrayStreamWrapper wrapper;
    // Seeking to the limit is accepted and allocates nothing; it is the write that is refused, by
    // reporting 0 bytes written. A seek before the start returns -1.
    wrapper.seek(QByteArrayStreamWrapper::MAX_SIZE, std::ios_base::beg);
    EXPECT_EQ(wrapper.write("x", 1), 0);
    EXPECT_TRUE(wrapper.data().isEmpty());
    EXPECT_EQ(wrapper.seek(-1, std::ios_base::beg), -1);
}

/// Writes pages with the library's writer and reads them back with its reader.
template <typename T, std::size_t N>
std::tuple<std::unique_ptr<T[]>, std::array<int, N>> roundTrip(const std::vector<T>& values,
                                                               const std::array<int, N>& dims, bool writeFlip,
                                                               bool readFlip)
{
    QByteArrayStreamWrapper wrapper;
    {
        TiffHandle handle = TiffHandle::openForWriting(wrapper);
        put<T, N>()(handle.get(), values.data(), dims, Compression::None, writeFlip);
        // Closing comes before data() is taken below, so that the bytes are those of a finished
        // file.
        handle.close();
    }
    // A new wrapper starts at position 0, whereas the first has been moved by writing.
    TiffHandle handle = TiffHandle::openForReading(QByteArrayStreamWrapper(wrapper.data()));
    auto [data, readDims] = get<T, N>()(handle.get(), readFlip);
    // get returns a raw array; ownership passes to the caller here.
    return {std::unique_ptr<T[]>(data), readDims};
}

// Files on disk opened with libtiff's own functions, as other libraries do, report through the
// handler this library installs.
TEST(TiffUtils, FilesOpenedElsewhereReportThroughTheOneProcessWideHandler)
{
    installTiffHandlers();
    const zv::test::TemporaryDir dir;
    const std::string notTiff = dir.writeFile("page.tif", "no tiff at all").string();
    zv::test::LogCapture log;
    // This goes past TiffHandle on purpose. The text has no TIFF signature, so libtiff reports an
    // error and returns null.
    TIFF* tif = TIFFOpen(notTiff.c_str(), "r");
    EXPECT_EQ(tif, nullptr);
    if (tif)
        TIFFClose(tif);
    EXPECT_FALSE(log.matching("Tiff error: ").empty());
    EXPECT_TRUE(log.contains("[FrameStore", spdlog::level::err));

    // The tag extender came with it: tag 65000 is known to a handle opened elsewhere.
    const std::string written = (dir / "tagged.tif").string();
    tif = TIFFOpen(written.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // TIFFFindField returns null for a tag the handle does not know, so no tag has to be written
    // to see that it is registered.
    EXPECT_NE(TIFFFindField(tif, MIN_MAX_TAG, TIFF_ANY), nullptr);
    TIFFClose(tif);
}

// Stands for the handler of another library: it has the signature libtiff expects and drops each
// message.
void silentHandler(const char*, const char*, va_list) {}

// A library that sets its own handler takes libtiff's errors away from every other library; the
// next library to open a TIFF file puts the owner's handler back and says so.
TEST(TiffUtils, AReplacedHandlerIsRestoredLoudly)
{
    // Needed first, so that the handler returned by the next call is this library's own and not
    // libtiff's default.
    installTiffHandlers();
    const TIFFErrorHandler owner = TIFFSetErrorHandler(silentHandler);
    zv::test::LogCapture log;
    installTiffHandlers();
    EXPECT_TRUE(
        log.contains("libtiff's error handler had been replaced by another library; restored", spdlog::level::err));
    // TIFFSetErrorHandler returns the handler it replaces. Getting owner back shows that the
    // second install restored it, and setting the same one again changes nothing.
    EXPECT_EQ(TIFFSetErrorHandler(owner), owner);

    // With the right handler in place, a further install must stay silent, or each opened file
    // would add an error to the log.
    log.clear();
    installTiffHandlers();
    EXPECT_TRUE(log.lines().empty());
}

TEST(TiffUtils, FlipOnBothSidesKeepsTheRowOrder)
{
    const std::vector<float> values{1, 2, 3, 4, 5, 6};
    {
        auto [data, dims] = roundTrip<float, 2>(values, {3, 2}, true, true);
        EXPECT_EQ(dims, (std::array<int, 2>{3, 2}));
        EXPECT_EQ(std::vector<float>(data.get(), data.get() + 6), values);
    }
    {
        // The rows are {1, 2}, {3, 4}, {5, 6}. Flipped on writing alone they come back last row
        // first, which shows that the flip really happens; the case above would also pass if both
        // flags were ignored.
        auto [data, dims] = roundTrip<float, 2>(values, {3, 2}, true, false);
        EXPECT_EQ(std::vector<float>(data.get(), data.get() + 6), (std::vector<float>{5, 6, 3, 4, 1, 2}));
    }
}

TEST(TiffUtils, ComplexIntegerCodesRoundTrip)
{
    // The values reach the 16-bit maximum and include 300, which does not fit a single byte, so a
    // narrowed or swapped part would show.
    const std::vector<std::complex<unsigned short>> values{{1, 65535}, {300, 0}, {7, 8}, {65534, 2}};
    auto [data, dims] = roundTrip<std::complex<unsigned short>, 3>(values, {2, 1, 2}, true, true);
    EXPECT_EQ(dims, (std::array<int, 3>{2, 1, 2}));
    EXPECT_EQ(std::vector<std::complex<unsigned short>>(data.get(), data.get() + 4), values);
}

TEST(TiffUtils, EmptyStackWritesNoPageAndOnePageReadsAsOnePlane)
{
    QByteArrayStreamWrapper wrapper;
    TiffHandle handle = TiffHandle::openForWriting(wrapper);
    // With 0 pages there is no pixel to read, so the data pointer may be null here.
    put<float, 3>()(handle.get(), nullptr, {0, 4, 4}, Compression::None, true);
    handle.close();
    // 8 bytes are the header of a classic TIFF file, without any directory.
    EXPECT_LE(wrapper.data().size(), 8);

    const std::vector<float> plane{1, 2, 3, 4};
    auto [data, dims] = roundTrip<float, 2>(plane, {2, 2}, true, true);
    QByteArrayStreamWrapper single;
    {
        TiffHandle writer = TiffHandle::openForWriting(single);
        put<float, 2>()(writer.get(), plane.data(), {2, 2}, Compression::None, true);
        writer.close();
    }
    TiffHandle reader = TiffHandle::openForReading(QByteArrayStreamWrapper(single.data()));
    // A file written as a 2D frame can be read as a stack: the missing leading extent becomes 1.
    auto [stack, stackDims] = get<float, 3>()(reader.get(), true);
    const std::unique_ptr<float[]> owned(stack);
    EXPECT_EQ(stackDims, (std::array<int, 3>{1, 2, 2}));
    EXPECT_EQ(std::vector<float>(owned.get(), owned.get() + 4), plane);
}

TEST(TiffUtils, StackOfUnequalPagesIsRefused)
{
    const std::vector<unsigned char> pixels(16, 9);
    QByteArrayStreamWrapper wrapper;
    {
        TiffHandle handle = TiffHandle::openForWriting(wrapper);
        put<unsigned char, 2>()(handle.get(), pixels.data(), {4, 4}, Compression::None, true);
        // Each put adds a page to the same handle. The odd page sits in the middle, between two
        // equal ones, so comparing just the first and last page would miss it.
        put<unsigned char, 2>()(handle.get(), pixels.data(), {2, 4}, Compression::None, true);
        put<unsigned char, 2>()(handle.get(), pixels.data(), {4, 4}, Compression::None, true);
        handle.close();
    }
    TiffHandle handle = TiffHandle::openForReading(QByteArrayStreamWrapper(wrapper.data()));
    expectLoggedThrow<zv::RuntimeError>([&] { get<unsigned char, 3>()(handle.get(), true); },
                                        "Stack images stored in TIFF have variable size.");
}

TEST(TiffUtils, UnknownCompressionIsRefusedBeforeAnyPixel)
{
    const std::vector<unsigned char> pixels(4, 1);
    QByteArrayStreamWrapper wrapper;
    TiffHandle handle = TiffHandle::openForWriting(wrapper);
    expectLoggedThrow<zv::LogicError>(
        [&] {
            put<unsigned char, 2>()(handle.get(), pixels.data(), {2, 2}, static_cast<Compression>(2), true);
        },
        "Unsupported TIFF compression 2");
    // libtiff keeps the current row at -1 until a scanline is written, so this shows that the
    // refusal came before the first one.
    EXPECT_EQ(TIFFCurrentRow(handle.get()), static_cast<std::uint32_t>(-1));
}

TEST(TiffUtils, MinMaxTagIsReadExactlyOrReportedMissing)
{
    const std::vector<unsigned char> pixels(4, 1);
    for (const bool withTag : {true, false}) {
        SCOPED_TRACE(withTag);
        QByteArrayStreamWrapper wrapper;
        {
            TiffHandle handle = TiffHandle::openForWriting(wrapper);
            // The tag belongs to the page's directory, so it is set before put writes the page.
            if (withTag)
                setPrivateQuorbelMinMaxTag(handle.get(), {-1.5f, 2.0f});
            put<unsigned char, 2>()(handle.get(), pixels.data(), {2, 2}, Compression::None, true);
            handle.close();
        }
        TiffHandle handle = TiffHandle::openForReading(QByteArrayStreamWrapper(wrapper.data()));
        // Both values are exact in binary, so the vectors can be compared with ==. Without the tag
        // the reader throws CorruptFile instead of assuming a range.
        if (withTag)
            EXPECT_EQ(privateQuorbelMinMaxTag(handle.get()), (std::vector<float>{-1.5f, 2.0f}));
        else
            expectLoggedThrow<zv::framedata::CorruptFile>([&] { privateQuorbelMinMaxTag(handle.get()); },
                                                          "Could not read floating point min-max from TIFF file.");
    }
}

TEST(TiffUtils, SampleDescriptionsOfEveryElementType)
{
    struct Case
    {
        const char* name;
        // A pointer to one instance of the template, so that a single loop can run through the
        // element types.
        void (*set)(TIFF*);
        std::uint16_t format, perPixel, bits, photometric;
    };
    // Samples per pixel times bits gives the element's size: 4 * 8 = 32 for unsigned int, 1 * 64
    // for float2. unsigned int is the exception in the table, stored as four 8-bit samples with
    // RGB photometric (2) where the others use one sample and min-is-black (1).
    const Case cases[] = {
        {"unsigned char", setTiffSampleFormat<unsigned char>, 1, 1, 8, 1},
        {"unsigned short", setTiffSampleFormat<unsigned short>, 1, 1, 16, 1},
        {"unsigned int", setTiffSampleFormat<unsigned int>, 1, 4, 8, 2},
        {"float", setTiffSampleFormat<float>, 3, 1, 32, 1},
        {"float2", setTiffSampleFormat<float2>, 6, 1, 64, 1},
        {"complex unsigned char", setTiffSampleFormat<std::complex<unsigned char>>, 5, 1, 16, 1},
        {"complex unsigned short", setTiffSampleFormat<std::complex<unsigned short>>, 5, 1, 32, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArrayStreamWrapper wrapper;
        TiffHandle handle = TiffHandle::openForWriting(wrapper);
        c.set(handle.get());
        // These must be 16 bits wide, because libtiff writes through untyped variadic pointers.
        // Starting at 0 makes a tag that was not set fail the comparison.
        std::uint16_t format = 0, perPixel = 0, bits = 0, photometric = 0;
        TIFFGetField(handle.get(), TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetField(handle.get(), TIFFTAG_SAMPLESPERPIXEL, &perPixel);
        TIFFGetField(handle.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(handle.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(perPixel, c.perPixel);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(photometric, c.photometric);
    }
    QByteArrayStreamWrapper wrapper;
    TiffHandle handle = TiffHandle::openForWriting(wrapper);
    // double compiles but has no TIFF description, so both setting and testing it fail at run time
    // with a LogicError.
    expectLoggedThrow<zv::LogicError>([&] { setTiffSampleFormat<double>(handle.get()); }, "Unavailable");
    expectLoggedThrow<zv::LogicError>([&] { testTiffSampleFormat<double>(handle.get()); }, "Unavailable");
}

/// A file written by plain libtiff, as other programs write them.
QByteArray foreignFile(const zv::test::TemporaryDir& dir, std::uint16_t format, std::uint16_t perPixel,
                       std::uint16_t bits, std::uint16_t photometric)
{
    // The name is fixed, so a second call in the same directory overwrites the first file; the
    // result is a copy of the bytes and does not depend on it.
    const auto path = dir / "foreign.tiff";
    {
        // The inner block ends the life of the handle, which closes the file before it is read
        // back.
        zv::test::TiffFile file(path, "w");
        TIFF* tif = file.get();
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, perPixel);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
        // The row length follows from the tags set above: 4 pixels take 4 bytes with one 8-bit
        // sample, 12 with three, and 8 with one 16-bit sample. Both rows hold the same bytes 1, 2,
        // 3 and so on.
        std::vector<unsigned char> row(TIFFScanlineSize(tif));
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<unsigned char>(i + 1);
        TIFFWriteScanline(tif, row.data(), 0, 0);
        TIFFWriteScanline(tif, row.data(), 1, 0);
    }
    return zv::test::readBytes(path);
}

TEST(TiffUtils, EightBitFileWithOtherSampleFormatIsReadWithOneWarning)
{
    // The warning comes once per process.
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    const QByteArray bytes = foreignFile(dir, SAMPLEFORMAT_INT, 1, 8, PHOTOMETRIC_MINISBLACK);
    zv::test::LogCapture log;
    // The second read would warn again if the warning were tied to the handle rather than to the
    // process.
    for (int i = 0; i < 2; ++i) {
        TiffHandle handle = TiffHandle::openForReading(QByteArrayStreamWrapper(bytes));
        auto [data, dims] = get<unsigned char, 2>()(handle.get(), false);
        const std::unique_ptr<unsigned char[]> owned(data);
        EXPECT_EQ(dims, (std::array<int, 2>{2, 4}));
        // Index 3 holds 3 + 1 = 4. The rows are equal, so the order in which they are read does
        // not matter.
        EXPECT_EQ(owned[3], 4);
    }
    const auto warnings = log.matching("Warning, the Tiff tag \"SAMPLEFORMAT\" does not match \"UINT\". However "
                                       "some programs don't set this field appropriately (imagej).");
    // This stops the test on a mismatch, since the next line indexes the first entry.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, spdlog::level::warn);
}

TEST(TiffUtils, ForeignLayoutsThatDoNotFitTheElementAreRefused)
{
    zv::test::TemporaryDir dir;
    {
        // An RGB file has three samples, while unsigned int needs four to fill its 32 bits.
        TiffHandle handle = TiffHandle::openForReading(
            QByteArrayStreamWrapper(foreignFile(dir, SAMPLEFORMAT_UINT, 3, 8, PHOTOMETRIC_RGB)));
        expectLoggedThrow<zv::RuntimeError>([&] { get<unsigned int, 2>()(handle.get(), true); },
                                            "Image format in TIFF file is not four 8-bit samples per pixel.");
    }
    {
        // Three samples of 8 bits would overrun a row of unsigned char.
        TiffHandle handle = TiffHandle::openForReading(
            QByteArrayStreamWrapper(foreignFile(dir, SAMPLEFORMAT_UINT, 3, 8, PHOTOMETRIC_RGB)));
        // Format and bit depth both suit unsigned char here, so it is the sample count that must
        // be caught: 4 pixels take 12 bytes in the file but 4 in memory.
        expectLoggedThrow<zv::RuntimeError>([&] { get<unsigned char, 2>()(handle.get(), true); },
                                            "Image layout in TIFF file does not match its sample format.");
    }
    {
        TiffHandle handle = TiffHandle::openForReading(
            QByteArrayStreamWrapper(foreignFile(dir, SAMPLEFORMAT_UINT, 1, 16, PHOTOMETRIC_MINISBLACK)));
        expectLoggedThrow<zv::RuntimeError>([&] { get<float, 2>()(handle.get(), true); },
                                            "Image format in TIFF file is not single precision floating point.");
    }
}

TEST(TiffUtils, RetryRunsFiveAttemptsHalfASecondApart)
{
    zv::test::RecordingDelayProvider delays;
    zv::test::LogCapture log;
    int calls = 0;
    writeWithRetry(
        [&] {
            // Calls 1 to 3 fail and the fourth succeeds: three waits of 500 ms, 1500 in total, and
            // none after the success.
            if (++calls < 4)
                throw std::runtime_error("transient");
        },
        5, std::chrono::milliseconds(500), delays);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(delays.delays().size(), 3u);
    EXPECT_EQ(delays.total().count(), 1500.0);
    EXPECT_EQ(log.matching("An IO error occured while writing a tiff file. Retrying...").size(), 3u);

    calls = 0;
    delays.clear();
    // When each attempt fails, the last exception reaches the caller with its own type.
    EXPECT_THROW(
        writeWithRetry([&] { ++calls, throw zv::RuntimeError("lasting"); }, 5, std::chrono::milliseconds(500), delays),
        zv::RuntimeError);
    EXPECT_EQ(calls, 5);
    // Five waits for five calls: the last failure is also followed by a wait before the exception
    // leaves.
    EXPECT_EQ(delays.delays().size(), 5u);
}

TEST(TiffUtils, LibtiffWriteErrorsBecomeTheDiskSpaceErrorAfterTheCall)
{
    // libtiff's JPEG codec refuses 16-bit samples: the error arrives inside TIFFWriteScanline,
    // and writing on that handle again would crash inside libtiff.
    const std::vector<unsigned short> pixels(64, 1000);
    QByteArrayStreamWrapper wrapper;
    TiffHandle handle = TiffHandle::openForWriting(wrapper);
    zv::test::LogCapture log;
    expectLoggedThrow<zv::RuntimeError>(
        [&] {
            // put throws the general write error once the libtiff call has returned, while
            // libtiff's own message is kept in the log.
            put<unsigned short, 2>()(handle.get(), pixels.data(), {8, 8}, Compression::Jpeg, true);
        },
        WRITE_ERROR_MESSAGE);
    EXPECT_TRUE(log.contains("Tiff error: ", spdlog::level::err));
    // put itself does not repeat a failed write; retrying is left to writeWithRetry around it.
    EXPECT_TRUE(log.matching("Retrying...").empty());
}

} // namespace
} // namespace tiffutils
