/*
 * Exercises the writers that put planes, images and masks page by page into TIFF files or into a
 * .seg storage. The TIFF tests add pages under a target path, close the file through finish,
 * clear, a change of target or the destructor, and then check page counts, header bytes and pixels
 * on disk. Failures are provoked with a path that cannot be opened, a page without columns, and a
 * file-size limit set in a child process. The .seg test commits a transaction it owns itself and
 * then counts the stored rows from outside the process.
 */
#include "TiffReading.h"

#include "data_ops/DataOps.h"
#include "data_ops/LongPaths.h"
#include "data_ops/Sequentializer.h"
#include "data_ops/SequentializerToSeg.h"
#include "data_ops/testing/SegBuilder.h"

#include <framestore/serialization/tiffutils.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>

#include <boost/filesystem/operations.hpp>

#include <csignal>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zv::data_ops {
namespace {

using testing::locationAt;
using testing::riPlane;

// Each test gets its own temporary folder and one small float plane of 3 rows and 4 columns.
class SequentializerTest : public ::testing::Test
{
protected:
    boost::filesystem::path file(const std::string& name) const
    {
        return boost::filesystem::path(m_folder.path().string()) / name;
    }
    // The provider is global state, and one test installs a lambda that refers to its own loop
    // variable. Removing it here, which happens even after a failed assertion, keeps later tests
    // from calling into a variable that is gone.
    void TearDown() override { setLongPathsProvider(nullptr); }

    zv::test::TemporaryDir m_folder;
    const framedata::RIPlane m_plane = riPlane(3, 4, locationAt(1, 1, 1), 0);
};

TEST_F(SequentializerTest, PagesGoToTheirFilesInEachMode)
{
    // Targets are added in the listed order. In single-file mode a change of target closes the
    // current file, and coming back to it starts it afresh: A B A leaves A with 1 page, not 2. In
    // multi-file mode both files stay open, so the same order gives A 2 pages.
    struct Case
    {
        const char* name;
        bool singleFile;
        std::vector<std::string> targets;
        bool clearAtEnd;
        int pagesOfA;
        int pagesOfB;
    };
    // Case names become part of the file names, so the three cases share the folder without
    // touching each other's files.
    const std::vector<Case> cases{{"single A A B", true, {"A", "A", "B"}, false, 2, 1},
                                  {"single A B A", true, {"A", "B", "A"}, false, 1, 1},
                                  {"multi A B A", false, {"A", "B", "A"}, true, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const boost::filesystem::path a = file(std::string(c.name) + "-A.tif");
        const boost::filesystem::path b = file(std::string(c.name) + "-B.tif");
        {
            Sequentializer sequentializer(c.singleFile, false);
            for (const std::string& target : c.targets)
                sequentializer.addFrame(m_plane, target == "A" ? a : b);
            // Both ways of closing are covered. The counts are taken once more after the block,
            // which shows that the destructor neither adds to nor damages files that were already
            // closed.
            if (c.clearAtEnd) {
                sequentializer.clear();
                // Closed by clear: complete on disk while the sequentializer lives.
                EXPECT_EQ(test::tiffinfoPages(a), c.pagesOfA);
                EXPECT_EQ(test::tiffinfoPages(b), c.pagesOfB);
            } else {
                sequentializer.finish();
            }
        }
        EXPECT_EQ(test::tiffinfoPages(a), c.pagesOfA);
        EXPECT_EQ(test::tiffinfoPages(b), c.pagesOfB);
    }
}

// The argument true selects single-file behaviour: a.tif is readable as soon as the first page for
// b.tif arrives. Nothing calls finish here, so b.tif is completed by destroying the
// sequentializer, and its header must be read after the reset.
TEST_F(SequentializerTest, TheFactoryMakesAPlainTiffSequentializer)
{
    auto sequentializer = createSequentializer(true);
    sequentializer->addFrame(m_plane, file("a.tif"));
    sequentializer->addFrame(m_plane, file("b.tif"));
    EXPECT_EQ(test::tiffinfoPages(file("a.tif")), 1); // closed by the switch to b
    sequentializer.reset();
    const auto bytes = test::fileBytes(file("b.tif"));
    ASSERT_GE(bytes.size(), 4u);
    // Bytes 2 and 3 of a TIFF header hold the version number: 42 means classic TIFF, 43 means
    // BigTIFF. In little-endian order the number itself is in byte 2.
    EXPECT_EQ(bytes[2], 42);
}

TEST_F(SequentializerTest, BigTiffModeWritesBigTiff)
{
    Sequentializer sequentializer(false, true);
    sequentializer.addFrame(m_plane, file("big.tif"));
    sequentializer.addFrame(m_plane, file("big.tif"));
    sequentializer.finish();
    const auto bytes = test::fileBytes(file("big.tif"));
    ASSERT_GE(bytes.size(), 4u);
    // 'I' marks little-endian order, which is what lets the next two checks read 43 as the bytes
    // 43 and 0.
    EXPECT_EQ(bytes[0], 'I');
    EXPECT_EQ(bytes[2], 43);
    EXPECT_EQ(bytes[3], 0);
    EXPECT_EQ(test::tiffinfoPages(file("big.tif")), 2);
}

// One sequentializer holds three files with different pixel types open at once and closes them
// together. The type of each page is asserted before any pixel access, because cv::Mat::at with
// the wrong element type would misread the memory.
TEST_F(SequentializerTest, EachPixelKindIsReadBackByOpenCV)
{
    Sequentializer sequentializer(false, false);
    const auto fluo = testing::fluoImage(2, 3, locationAt(1, 1, 1), 0, FluoChannel::DAPI, 10);
    sequentializer.addImage(fluo, file("u8.tif"));
    // The values include 300 and 65535, which do not fit into 8 bits. With 3 columns, 300 at index
    // 3 is pixel (1, 0) and 65535 at index 4 is pixel (1, 1).
    const auto mask = testing::maskOf(2, 3, {0, 1, 2, 300, 65535, 7});
    sequentializer.addMask(mask, file("u16.tif"));
    sequentializer.addFrame(m_plane, file("float.tif"));
    sequentializer.finish();

    const auto u8 = test::opencvPages(file("u8.tif"));
    ASSERT_EQ(u8.size(), 1u);
    ASSERT_EQ(u8[0].type(), CV_8UC1);
    EXPECT_EQ(u8[0].rows, 2);
    EXPECT_EQ(u8[0].cols, 3);
    EXPECT_EQ(u8[0].at<uchar>(1, 0), 13);

    const auto u16 = test::opencvPages(file("u16.tif"));
    ASSERT_EQ(u16.size(), 1u);
    ASSERT_EQ(u16[0].type(), CV_16UC1);
    EXPECT_EQ(u16[0].at<unsigned short>(1, 0), 300);
    EXPECT_EQ(u16[0].at<unsigned short>(1, 1), 65535);

    const auto floats = test::opencvPages(file("float.tif"));
    ASSERT_EQ(floats.size(), 1u);
    ASSERT_EQ(floats[0].type(), CV_32FC1);
    EXPECT_EQ(floats[0].rows, 3);
    EXPECT_EQ(floats[0].cols, 4);
    EXPECT_FLOAT_EQ(floats[0].at<float>(1, 0), m_plane.data()[4]);
}

TEST_F(SequentializerTest, ColourImagesArePackedAsRgbaValues)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    // Red with alpha 0 shows that a fully transparent pixel keeps its colour. Its packed value has
    // R in the lowest byte and alpha in the highest, 0x000000FF, hence the 255 expected below.
    image.setPixelColor(0, 0, QColor(255, 0, 0, 0));
    image.setPixelColor(1, 0, QColor(255, 255, 255, 255));
    Sequentializer sequentializer(false, false);
    sequentializer.addColorImage(image, file("rgba.tif"));
    sequentializer.finish();

    // The 32-bit values as libtiff stores them: bytes R, G, B, A of each pixel.
    TIFF* tif = TIFFOpen(file("rgba.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    auto [values, dims] = tiffutils::get<unsigned int, 2>()(tif, false);
    TIFFClose(tif);
    // The reader returns a raw array that the caller must free; taking ownership before the first
    // assertion keeps it from leaking when one fails. The dimensions are rows first: 1 row, 2
    // columns.
    const std::unique_ptr<unsigned int[]> owned(values);
    ASSERT_EQ(dims, (std::array<int, 2>{1, 2}));
    EXPECT_EQ(owned[0], 255u);
    EXPECT_EQ(owned[1], 0xFFFFFFFFu);

    const auto pages = test::opencvPages(file("rgba.tif"));
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].channels(), 4);
    // White is the same in every channel order, so this check does not depend on OpenCV handing
    // out BGRA instead of RGBA.
    EXPECT_EQ(pages[0].at<cv::Vec4b>(0, 1), cv::Vec4b(255, 255, 255, 255));

    zv::test::expectThrowWithMessage<std::logic_error>(
        [&] { sequentializer.addColorImage(QImage(), file("empty.tif")); }, "Empty arrays are not supported");
}

TEST_F(SequentializerTest, APathThatCannotBeOpenedReportsItsLengthWithoutLongPaths)
{
    // A 300-character path in a folder that does not exist.
    const std::string base = file("missing").string() + "/";
    // The name is padded so that folder, x characters and the 4 characters of \".tif\" add up to
    // exactly 300, the number the first message reports.
    const boost::filesystem::path target = base + std::string(300 - base.size() - 4, 'x') + ".tif";
    ASSERT_EQ(target.string().size(), 300u);
    struct Case
    {
        bool longPaths;
        std::string message;
    };
    // The open fails in both cases since the folder is missing. Only the explanation differs:
    // without long paths the length is blamed, with them the text of libtiff is passed on.
    for (const Case& c :
         {Case{false, "Path is too long: 300. Please move the .seg or .xvol somewhere else for export."},
          Case{true, std::string(tiffutils::WRITE_ERROR_MESSAGE) + " (" + target.string()
                         + ": TIFFOpen: " + target.string() + ": No such file or directory)"}}) {
        SCOPED_TRACE(c.longPaths);
        setLongPathsProvider([&c] { return c.longPaths; });
        Sequentializer sequentializer(false, false);
        zv::test::expectLoggedThrow<RuntimeError>([&] { sequentializer.addFrame(m_plane, target); }, c.message);
    }
}

// The stack below the caller: a file opened from here leaves whatever its opening kept on the stack
// some 64 KiB below the caller's frame.
[[gnu::noinline]] void addFrameFromDeepInTheStack(Sequentializer& sequentializer, const framedata::RIPlane& plane,
                                                  const boost::filesystem::path& target)
{
    // Filling the array moves the frames of the following call at least 64 KiB down. The empty asm
    // statements claim to use the memory, so the compiler can neither drop the fill nor release
    // the array before the call is over.
    std::array<unsigned char, 64 * 1024> below;
    below.fill(1);
    asm volatile("" : : "r"(below.data()) : "memory");
    sequentializer.addFrame(plane, target);
    asm volatile("" : : "r"(below.data()) : "memory");
}

/// Adds plane (a page that fails in libtiff) while the 256 KiB below the caller's frame, where
/// the opening's stack lay, are zeros of this frame; whether they are still zeros afterwards.
[[gnu::noinline]] bool failAPageOverZeroedStack(Sequentializer& sequentializer, const framedata::RIPlane& plane,
                                                const boost::filesystem::path& target)
{
    // At 256 KiB this array reaches well past the 64 KiB used while opening, so it covers the
    // place of the opening's frames, provided both helpers are called from the same function. A
    // write through a pointer kept from that time would leave a nonzero byte here.
    std::array<unsigned char, 256 * 1024> zeros;
    zeros.fill(0);
    asm volatile("" : : "r"(zeros.data()) : "memory");
    bool thrown = false;
    try {
        sequentializer.addFrame(plane, target);
    } catch (const RuntimeError&) {
        thrown = true;
    }
    asm volatile("" : : "r"(zeros.data()) : "memory");
    // True needs both: the page was refused with a RuntimeError, and every byte is still zero.
    // Without the first condition a page that simply succeeded would pass.
    return thrown && std::all_of(zeros.begin(), zeros.end(), [](unsigned char byte) { return byte == 0; });
}

// libtiff reports a failed page to the handle's error handler, long after the open that gave the
// handler its text: that text lives with the handle, and nothing is written where the opening's
// stack frames were.
TEST_F(SequentializerTest, APageThatFailsLongAfterItsFileWasOpenedWritesNothingOnTheStack)
{
    const boost::filesystem::path target = file("late.tif");
    // Multi-file mode keeps the handle open between the two calls, so the failing page meets the
    // handle that was opened deep in the stack.
    Sequentializer sequentializer(false, false);
    addFrameFromDeepInTheStack(sequentializer, m_plane, target);
    // A page of no column: libtiff's scanline size is zero, an error on the open handle.
    const auto empty = riPlane(3, 0, locationAt(1, 1, 1), 0);
    EXPECT_TRUE(failAPageOverZeroedStack(sequentializer, empty, target));
    // The file missing a page is no result.
    EXPECT_THROW(sequentializer.finish(), RuntimeError);
    // finish does more than throw: the incomplete file is also removed from disk.
    EXPECT_FALSE(boost::filesystem::exists(target));
}

// A full disk: the file-size limit of a child process makes the pages fail, and finish reports
// the incomplete file instead of letting the writer believe it succeeded.
TEST_F(SequentializerTest, AWriteBeyondTheFileSizeLimitMakesFinishThrow)
{
    // A page holds 128 x 128 floats, 65536 bytes, against a limit of 16384, so not even one page
    // fits. The child's exit code names the outcome: 0 for the expected message, 10 when the limit
    // could not be set, 11 when finish did not throw, 12 for another text.
    const boost::filesystem::path target = file("limited.tif");
    const auto big = riPlane(128, 128, locationAt(1, 1, 1), 0);
    const auto outcome = zv::test::runInChildProcess([&] {
        // By default SIGXFSZ kills the process. Ignored, it lets the write fail with an error that
        // libtiff can report. Signal handling and limits apply to the whole process, which is why
        // this runs in a child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16384, 16384};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        Sequentializer sequentializer(false, false);
        for (int page = 0; page < 4; ++page) {
            // Errors of single pages are swallowed on purpose: the test is about finish still
            // remembering them.
            try {
                sequentializer.addFrame(big, target);
            } catch (const RuntimeError&) {
            }
        }
        try {
            sequentializer.finish();
        } catch (const RuntimeError& error) {
            std::fprintf(stderr, "%s\n", error.what());
            // The file and the system's reason come with it.
            return std::string(error.what())
                           == std::string(tiffutils::WRITE_ERROR_MESSAGE) + " (incomplete: " + target.string()
                                  + ": TIFFAppendToStrip: Write error at scanline 128 (File too large))"
                       ? 0
                       : 12;
        }
        return 11;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST_F(SequentializerTest, TheDestructorOnlyLogsAnIncompleteFile)
{
    const boost::filesystem::path target = file("limited.tif");
    const auto big = riPlane(128, 128, locationAt(1, 1, 1), 0);
    const auto outcome = zv::test::runInChildProcess([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16384, 16384};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        // The capture must exist before the sequentializer and outlive it, because the message is
        // logged by the destructor at the end of the inner block. An exception leaving that
        // destructor would end the child instead of returning 0.
        zv::test::LogCapture log;
        {
            Sequentializer sequentializer(false, false);
            try {
                sequentializer.addFrame(big, target);
                sequentializer.addFrame(big, target);
            } catch (const RuntimeError&) {
            }
        }
        return log.contains("Exception occurred while closing TIFF: ", spdlog::level::critical) ? 0 : 11;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

// The first round passes null callbacks and the second passes counting ones, and each stores one
// frame and one image. The final counts of 2 per table therefore show that storing does not depend
// on the callbacks.
TEST(SequentializerToSegTest, StoresEveryImageAndCallsTheCallbacksThatAreGiven)
{
    testing::SegFile seg;
    const Location place = locationAt(2, 1, 1);
    for (bool withCallbacks : {false, true}) {
        SCOPED_TRACE(withCallbacks);
        int frames = 0;
        int images = 0;
        auto transaction = seg.storage().writeTransaction();
        {
            SequentializerToSeg sequentializer(transaction,
                                               withCallbacks ? std::make_unique<SequentializerToSeg::FrameCallback>(
                                                   [&frames](const framedata::RIPlane&) { ++frames; })
                                                             : nullptr,
                                               withCallbacks ? std::make_unique<SequentializerToSeg::ImageCallback>(
                                                   [&images](const framedata::FluoImage&) { ++images; })
                                                             : nullptr);
            // Each round uses its own cycle, so the second does not store at the same place and
            // time as the first.
            const int cycle = withCallbacks ? 1 : 0;
            sequentializer.addFrame(riPlane(3, 4, place, cycle), "ignored.tif");
            sequentializer.addImage(testing::fluoImage(3, 4, place, cycle, FluoChannel::DAPI), "ignored.tif");
            sequentializer.clear();
            EXPECT_TRUE(transaction->isOpen()); // its creator ends it
        }
        // Committing comes after the sequentializer is destroyed, and the test does it because
        // neither clear nor the destructor ends the transaction. The rows must be committed before
        // another process can count them.
        ASSERT_TRUE(transaction->commit());
        EXPECT_EQ(frames, withCallbacks ? 1 : 0);
        EXPECT_EQ(images, withCallbacks ? 1 : 0);
    }
    // Read back by the sqlite3 shell.
    const auto count = [&seg](const std::string& table) {
        return zv::test::runProgram({"sqlite3", seg.path().string(), "SELECT COUNT(*) FROM " + table + ";"}).output;
    };
    EXPECT_EQ(count("mip"), "2\n");
    EXPECT_EQ(count("fluo"), "2\n");
}

} // namespace
} // namespace zv::data_ops
