/*
 * Runs the xvol archive against real files in a temporary directory, storing previews, projections
 * and ratings, then saving, closing and reopening. Image and array data go straight into the zip,
 * while the JSON documents gather in a folder beside it named after the archive with .workdir
 * added. A save moves those documents into the zip and a close without one leaves them; a
 * read-only opening then merges them, and a read-write opening reads through them. One fixture
 * holds the paths and the create and open helpers, and two derived fixtures add cropping settings
 * and the engine's closing. Tests of full disks and killed writers work in a separate process,
 * since they change limits or end the process.
 */
#include <storage/testing/XvolFixtures.h>
#include <storage/testing/ZipReaders.h>

#include <storage/accessors/ZipAccessor.h>
#include <storage/utils/FloatArrayCompression.h>
#include <storage/utils/ImageConversions.h>
#include <storage/vol_files/index/ImageMetadataList.h>
#include <storage/xvol_files/XvolArchive.h>
#include <storage/xvol_files/XvolLayout.h>
#include "xvol_files/impl/XvolArchiveImpl.h"

#include <definitions/sarnik/zv_paths.h>
#include <memory/UnmanagedArray.h>
#include <memory/UnmanagedConstArray.h>
#include <properties/ValidationError.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zv::storage::XvolArchive;
using zv::test::locationAt;
using Seconds = std::chrono::duration<double>;

// The three numbers reappear in entry names as two, two and three digits: (1, 2, 0) gives 0102000,
// (1, 2, 1) gives 0102001 and (2, 4, 0) gives 0204000. The first two constants differ in the last
// number alone, so a mix-up of locations within one well shows up in a test.
const zv::Location B3 = locationAt(1, 2, 0);
const zv::Location B3_2 = locationAt(1, 2, 1);
const zv::Location C5 = locationAt(2, 4, 0);

// The argument order differs from the identifier's own, which takes the cycle first. The index is
// -1 for a location without a grid, or a grid position from 0. For example frameAt(C5, 1, 12)
// leads to entry names beginning 00012_0204000_01, and frameAt(B3, -1, 0) to names beginning
// 00000_0102000_-1.
zv::FrameIdentifier frameAt(const zv::Location& location, int index, int cycle)
{
    return zv::FrameIdentifier(zv::CycleId(cycle), location, index);
}

// Two properties are compared by their serialised text, so a difference in any nested value, name
// or order makes the comparison fail.
std::string json(const zv::Property& property)
{
    return zv::propertyToByteArray(property).toStdString();
}

/// The grey values of the image, row after row.
std::vector<uchar> pixels(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<uchar> values;
    // Qt pads each scan line to a multiple of four bytes, so a row 10 pixels wide takes 12.
    // Copying width() bytes per row leaves the padding out, which makes images comparable and lets
    // a caller index the result as y * width + x.
    for (int y = 0; y < grey.height(); ++y)
        values.insert(values.end(), grey.constScanLine(y), grey.constScanLine(y) + grey.width());
    return values;
}

// Gives the names relative to the folder, with forward slashes, and includes subfolders
// themselves. A missing folder gives the same empty set as an empty one, so a test that must tell
// these apart also asks fs::exists.
std::set<std::string> filesIn(const fs::path& folder)
{
    std::set<std::string> names;
    if (!fs::exists(folder))
        return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).generic_string());
    return names;
}

/// A projection of random values, which compresses badly.
zv::framedata::RIPlane noisyProjection(const zv::Location& location, int index, int cycle, int rows, int columns)
{
    zv::framedata::RIPlane plane = zv::test::projection(location, index, cycle, Seconds(1.0), rows, columns);
    // The fixed seed gives the same values on each run. They lie between 1.33 and 1.45, where
    // neighbouring floats are 2^-23 apart, so there are about a million possible values, or some
    // 20 random bits for each element that no lossless compression can remove.
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> values(1.33f, 1.45f);
    for (int i = 0; i < rows * columns; ++i)
        plane.data()[i] = values(generator);
    return plane;
}

// Shared ground of the archive tests. The directory is declared before the two paths because their
// initialisers use it, and members are initialised in declaration order. The working directory's
// name must stay the archive's full name plus .workdir, as the tests plant files there for the
// archive to find.
class XvolArchiveFiles : public ::testing::Test
{
protected:
    zv::test::TemporaryDir dir;
    fs::path path = dir / "run7.xvol";
    fs::path workdir = dir / "run7.xvol.workdir";

    // Creates the archive at path with an index of three locations and two vol entries, both of
    // well B3. The grid position count matters for C5: create(2) gives it positions 0 and 1, and
    // both then need an image before the archive counts as complete.
    std::unique_ptr<XvolArchive> create(int gridPositions = 1)
    {
        const zv::storage::VolMetaDataList vols(
            {zv::storage::VolMetaData(B3, -1, "run7_vol_files/wellB3_loc01.vol", 0),
             zv::storage::VolMetaData(B3_2, -1, "run7_vol_files/wellB3_loc02.vol", 0)},
            "");
        return std::make_unique<XvolArchive>(path.string(),
                                             zv::test::assayIndex(zv::test::threeLocations(gridPositions), vols));
    }
    // Uses the constructor for existing archives, so a refused opening throws out of this helper
    // and the test holds no archive object afterwards.
    std::unique_ptr<XvolArchive> open(zv::storage::open_mode mode)
    {
        return std::make_unique<XvolArchive>(path.string(), mode);
    }
    // Reads the zip with libzip instead of the archive's own reader. It shows what has reached the
    // zip, so documents still waiting in the working directory are absent until a save or a
    // merging opening.
    std::map<std::string, std::string> entries() const { return zv::test::libzipContents(path); }
};

// Follows one frame through its whole life: stored, saved, closed, then reopened read-only. The
// three images get different times and fill values, so one returned in place of another would be
// noticed.
TEST_F(XvolArchiveFiles, StoredPreviewsAndProjectionsReadBackAfterSave)
{
    const auto frame = frameAt(B3, -1, 0);
    const auto plane = zv::test::projection(B3, -1, 0, Seconds(4.5));
    const auto fluo = zv::test::preview(B3, -1, 0, Seconds(4.7), 3);
    const auto whiteLight = zv::test::preview(B3, -1, 0, Seconds(4.9), 5);
    {
        auto archive = create();
        EXPECT_TRUE(archive->canWrite());
        // Creation writes the index into the zip itself, so a new archive starts with nothing
        // unsaved. The flag turns true with the stores below and false again with the save.
        EXPECT_FALSE(archive->hasUnsavedData());
        EXPECT_TRUE(archive->storeMaxProjAndPreview(frame, plane, false));
        EXPECT_TRUE(archive->storeFluoPreview(frame, zv::FluoChannel::GFP, fluo));
        EXPECT_TRUE(archive->storeWhiteLightPreview(frame, whiteLight));
        archive->storeCalibQuality(0, B3, zv::CalibrationQuality::High);
        EXPECT_TRUE(archive->hasUnsavedData());
        // The image and array lists grow in the journal until the save.
        EXPECT_EQ(filesIn(workdir),
                  (std::set<std::string>{"calibration_qualities.json", "failures_list.json", "lists.journal"}));
        // The three are the RI, GFP and white-light previews. The projection behind the RI preview
        // is counted in the separate list of arrays.
        EXPECT_EQ(archive->allAvailableContents().size(), 3u);
        EXPECT_GT(archive->sizeOnDisk(), 0u);
        EXPECT_TRUE(archive->save());
        EXPECT_FALSE(archive->hasUnsavedData());
        EXPECT_TRUE(filesIn(workdir).empty());
    }
    EXPECT_FALSE(fs::exists(workdir));
    EXPECT_TRUE(zv::test::readersAccept(path));
    const auto stored = entries();
    for (const std::string name :
         {"index.json", "image_list.json", "array_list.json", "calibration_qualities.json", "failures_list.json",
          "00000_0102000_-1_RI.png", "00000_0102000_-1_GFP.png", "00000_0102000_-1_WL.png", "00000_0102000_-1_MIP.bin"})
        EXPECT_EQ(stored.count(name), 1u) << name;
    // Both sides are parsed first, so the indentation of the stored text does not matter. The
    // document names the white-light preview without its file extension.
    EXPECT_EQ(zv::parseFromString(stored.at("failures_list.json")), zv::parseFromString("[\"00000_0102000_-1_WL\"]"));
    EXPECT_NE(stored.at("array_list.json").find('\n'), std::string::npos) << "indented";

    auto archive = open(zv::storage::READ_ONLY);
    EXPECT_FALSE(archive->canWrite());
    EXPECT_FALSE(fs::exists(workdir));
    // White-light previews are not read back.
    EXPECT_EQ(archive->allAvailableContents().size(), 2u);
    EXPECT_EQ(archive->allAvailableArrays().size(), 1u);
    const auto ri = archive->riPreview(frame);
    // The RI preview is not passed in by the caller; the archive derives it from the projection.
    // The expected pixels therefore come from the same conversion of the plane to an image.
    EXPECT_EQ(pixels(ri.first), pixels(zv::storage::asQImage(plane)));
    EXPECT_EQ(json(ri.second), json(zv::annotations::Annotations(plane.annotations())));
    const auto gfp = archive->fluoPreview(frame, zv::FluoChannel::GFP);
    EXPECT_EQ(pixels(gfp.first), pixels(fluo.first));
    EXPECT_EQ(json(gfp.second), json(fluo.second));
    const auto mip = archive->maxProj(frame);
    ASSERT_EQ(mip.dims(), plane.dims());
    // The default projection has 6 rows of 8 values, hence 48 floats. Comparing bytes instead of
    // values with a tolerance demands that the stored array be lossless.
    EXPECT_EQ(std::memcmp(mip.data(), plane.data(), sizeof(float) * 48), 0);
    EXPECT_EQ(json(mip.annotations()), json(plane.annotations()));
    EXPECT_EQ(archive->getCalibQualities().size(), 1u);
    EXPECT_EQ(archive->index().setupMetadata().acquisitionSettings().locations().size(), 3u);
}

TEST_F(XvolArchiveFiles, AnArrayEntryIsTheFpzipStreamThenTheAnnotationJson)
{
    const auto plane = zv::test::projection(C5, 1, 12, Seconds(2.0), 5, 9, 0.01f);
    {
        // Two grid positions make index 1 a real position of C5. The plane below has 5 rows and 9
        // columns, unequal on purpose for this check, because a swap of the two would go unnoticed
        // with a square one.
        auto archive = create(2);
        ASSERT_TRUE(archive->storeMaxProjAndPreview(frameAt(C5, 1, 12), plane, false));
        ASSERT_TRUE(archive->save());
    }
    const std::string bin = entries().at("00012_0204000_01_MIP.bin");
    // The fpzip byte count of the row-major array: the stream's own length as the writer gives it.
    std::vector<unsigned char> expected(45 * 4 + 32);
    zv::memory::UnmanagedArray<unsigned char, 1> output({expected.size()}, expected.data());
    // The dimensions name the fastest-running one first: a row-major plane of 5 rows and 9 columns
    // is given as 9, 5, 1, 1. Giving 5, 9 would describe a different layout and produce a
    // different stream.
    const std::size_t length = zv::storage::compressArray(plane.data(), {9, 5, 1, 1}, output, 0);
    // Fatal on purpose: the entry must be longer than its stream, or the comparison and the lookup
    // of the byte after the stream would run past the end of the text.
    ASSERT_LT(length, bin.size());
    EXPECT_EQ(std::memcmp(expected.data(), bin.data(), length), 0);
    const zv::memory::UnmanagedConstArray<unsigned char, 1> stream({length},
                                                                   reinterpret_cast<const unsigned char*>(bin.data()));
    EXPECT_EQ(zv::storage::compressedDimensions(stream), (zv::storage::ArrayDimensions{9, 5, 1, 1}));
    std::vector<float> values(45);
    // The decoder returns the number of bytes it consumed. That number is also the offset at which
    // the annotation text begins, so a reader needs no stored length or separator to split the
    // entry.
    EXPECT_EQ(zv::storage::decompressArray(stream, values.data(), {9, 5, 1, 1}), length);
    EXPECT_EQ(std::memcmp(values.data(), plane.data(), sizeof(float) * 45), 0);
    // The annotation JSON follows at once, with no separator.
    EXPECT_EQ(bin[length], '{');
    EXPECT_EQ(bin.substr(length), json(plane.annotations()));
}

// Sets apart two kinds of failure. A store that is refused, because of a duplicate, an unknown
// location or a read-only archive, logs an error and returns false; a read of something never
// stored throws a LogicError that names the missing entry.
TEST_F(XvolArchiveFiles, RefusedStoresLogAndReturnFalse)
{
    const auto frame = frameAt(B3, -1, 0);
    auto archive = create();
    ASSERT_TRUE(archive->storeMaxProjAndPreview(frame, zv::test::projection(B3, -1, 0, Seconds(1.0)), false));
    {
        // Each check opens its own capture. The duplicate message further down has exactly the
        // same text as this one, so a shared capture would let the first message satisfy the
        // second check.
        zv::test::LogCapture log;
        EXPECT_FALSE(archive->storeMaxProjAndPreview(frame, zv::test::projection(B3, -1, 0, Seconds(1.0)), false));
        EXPECT_TRUE(log.contains(" Trying to insert multiple times a preview with the same identifier: "
                                 "(Loc=B3,GSidx=-1,Cycle=0)",
                                 spdlog::level::err));
    }
    {
        zv::test::LogCapture log;
        // A location that the index does not hold. Its quickId in the expected message is 7 *
        // 100000 + 7 * 1000 + 3 = 707003.
        const auto stranger = locationAt(7, 7, 3);
        EXPECT_FALSE(archive->storeFluoPreview(frameAt(stranger, -1, 0), zv::FluoChannel::DAPI,
                                               zv::test::preview(stranger, -1, 0, Seconds(1.0))));
        EXPECT_TRUE(log.contains(" Trying to store an image with an image identifier whose Location isn't found in "
                                 "the AcquisitionSettings (quickId is 707003).",
                                 spdlog::level::err));
    }
    zv::test::expectThrowWithMessage<zv::LogicError>(
        [&] { archive->riPreview(frameAt(B3_2, -1, 0)); },
        "You requested a preview which is not stored within the Xvol (name would be 00000_0102001_-1_RI)");
    zv::test::expectThrowWithMessage<zv::LogicError>(
        [&] { archive->maxProj(frameAt(B3_2, -1, 0)); },
        "You requested an array which is not stored within the Xvol (name would be 00000_0102001_-1_MIP)");
    ASSERT_TRUE(archive->storeWhiteLightPreview(frame, zv::test::preview(B3, -1, 0, Seconds(1.0))));
    zv::test::LogCapture log;
    EXPECT_FALSE(archive->storeWhiteLightPreview(frame, zv::test::preview(B3, -1, 0, Seconds(1.0))));
    EXPECT_TRUE(log.contains(" Trying to insert multiple times a preview with the same identifier: "
                             "(Loc=B3,GSidx=-1,Cycle=0)",
                             spdlog::level::err));
    zv::test::expectThrowWithMessage<zv::LogicError>(
        [&] {
            zv::storage::XvolArchive& a = *archive;
            a.fluoPreview(frame, zv::FluoChannel::RFP);
        },
        "You requested a preview which is not stored within the Xvol (name would be 00000_0102000_-1_RFP)");
    // Saving before the close empties the working directory, so its absence at the end of the test
    // shows that the refused read-only store did not bring it back.
    ASSERT_TRUE(archive->save());
    archive.reset();

    archive = open(zv::storage::READ_ONLY);
    zv::test::LogCapture readOnlyLog;
    EXPECT_FALSE(
        archive->storeMaxProjAndPreview(frameAt(B3_2, -1, 0), zv::test::projection(B3_2, -1, 0, Seconds(1.0)), false));
    EXPECT_TRUE(readOnlyLog.contains(" Trying to store an image while the xvol wasn't open in write. Something may be "
                                     "going wrong.",
                                     spdlog::level::err));
    EXPECT_FALSE(fs::exists(workdir));
}

TEST_F(XvolArchiveFiles, ForceReplacesThePreviewAndTheArray)
{
    const auto frame = frameAt(B3, -1, 0);
    auto archive = create();
    // The two planes differ in their last argument alone, which shifts the values, so the first
    // element is enough to tell which of them the archive returns.
    const auto first = zv::test::projection(B3, -1, 0, Seconds(1.0), 6, 8, 0.0f);
    const auto second = zv::test::projection(B3, -1, 0, Seconds(1.0), 6, 8, 0.05f);
    ASSERT_TRUE(archive->storeMaxProjAndPreview(frame, first, false));
    const auto before = pixels(archive->riPreview(frame).first);
    // Without force the store must change neither half of the pair: the preview pixels and the
    // array value read next are still those of the first plane.
    EXPECT_FALSE(archive->storeMaxProjAndPreview(frame, second, false));
    EXPECT_EQ(pixels(archive->riPreview(frame).first), before);
    EXPECT_EQ(archive->maxProj(frame).data()[0], first.data()[0]);
    zv::test::LogCapture log;
    EXPECT_TRUE(archive->storeMaxProjAndPreview(frame, second, true));
    EXPECT_TRUE(log.contains("forceUpdate set to true, images will be replaced", spdlog::level::warn));
    EXPECT_EQ(archive->maxProj(frame).data()[0], second.data()[0]);
    // A replacement reuses the existing list element. A second element with the same name would
    // make this 2, and the saved list checked at the end would hold the duplicate too.
    EXPECT_EQ(archive->allAvailableArrays().size(), 1u);
    EXPECT_TRUE(archive->save());
    archive.reset();
    EXPECT_EQ(zv::parseFromString(entries().at("array_list.json")).size(), 1u);
}

// Builds up ratings and images step by step, so each expectation depends on all stores before it.
// A rated element counts as missing when its rating calls for images and they are not there; the
// last time point is refused until none is missing.
TEST_F(XvolArchiveFiles, CompletenessAndTheLastTimePoint)
{
    auto archive = create(2);
    // With no ratings there is nothing to miss, so an empty archive is complete. It still has no
    // last time point, which needs at least one image and throws its own message.
    EXPECT_TRUE(archive->xvolIsComplete()) << "an empty quality list";
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { archive->findLastTimepoint(); },
                                                  "No images. Cannot compute the last timepoint.");

    ASSERT_TRUE(
        archive->storeMaxProjAndPreview(frameAt(B3, -1, 0), zv::test::projection(B3, -1, 0, Seconds(5.0)), false));
    archive->storeCalibQuality(0, B3, zv::CalibrationQuality::High);
    EXPECT_TRUE(archive->xvolIsComplete());
    EXPECT_EQ(archive->findLastTimepoint().count(), 5.0);

    // Skipped: a bad or invalid calibration, a failed focus, an element with only a focus rating.
    archive->storeCalibQuality(1, B3, zv::CalibrationQuality::Bad);
    archive->storeCalibQuality(1, B3_2, zv::CalibrationQuality::Poor);
    archive->storeFocusQuality(1, B3_2, zv::FocusQuality::Failed);
    archive->storeFocusQuality(2, B3, zv::FocusQuality::Passed);
    archive->storeCalibQuality(3, B3, zv::CalibrationQuality::Invalid);
    EXPECT_TRUE(archive->xvolIsComplete());

    // C5 has a grid of two positions: both must be there.
    archive->storeCalibQuality(0, C5, zv::CalibrationQuality::Poor);
    ASSERT_TRUE(
        archive->storeMaxProjAndPreview(frameAt(C5, 0, 0), zv::test::projection(C5, 0, 0, Seconds(6.0)), false));
    EXPECT_FALSE(archive->xvolIsComplete());
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { archive->findLastTimepoint(); },
                                                  "XVol is not complete. Cannot compute the last timepoint.");
    ASSERT_TRUE(
        archive->storeMaxProjAndPreview(frameAt(C5, 1, 0), zv::test::projection(C5, 1, 0, Seconds(5.5)), false));
    EXPECT_TRUE(archive->xvolIsComplete());
    // The result is the greatest time, not that of the latest store: the times arrived as 5.0, 6.0
    // and 5.5, and 6.0 is expected.
    EXPECT_EQ(archive->findLastTimepoint().count(), 6.0);

    // A rating of a location outside every area has no area to check.
    archive->storeCalibQuality(4, locationAt(9, 9, 0), zv::CalibrationQuality::High);
    EXPECT_THROW(archive->xvolIsComplete(), std::out_of_range);
}

TEST_F(XvolArchiveFiles, TheImageListIsThePropertyTextOfTheListAtSaveAndAtClose)
{
    // Parses the text and serialises the list again; the result must be the same text to the byte.
    // This catches a list put together from pieces that parses well but differs in spacing or
    // order. The fatal assertion inside leaves the lambda only, so the calling test continues
    // after it.
    const auto expectCanonical = [&](const std::string& text, std::size_t count) {
        const auto group =
            std::dynamic_pointer_cast<zv::GroupProperty>(zv::byteArrayToProperty(QByteArray::fromStdString(text)));
        ASSERT_TRUE(group);
        const zv::storage::ImageMetadataList list(*group);
        EXPECT_EQ(list.size(), count);
        EXPECT_EQ(text, json(list));
    };
    {
        auto archive = create();
        for (int cycle = 0; cycle < 3; ++cycle) {
            ASSERT_TRUE(archive->storeMaxProjAndPreview(
                frameAt(B3, -1, cycle), zv::test::projection(B3, -1, cycle, Seconds(0.5 * cycle)), false));
        }
        ASSERT_TRUE(archive->storeFluoPreview(frameAt(B3, -1, 0), zv::FluoChannel::DAPI,
                                              zv::test::preview(B3, -1, 0, Seconds(0.1))));
        EXPECT_FALSE(fs::exists(workdir / "image_list.json")) << "written at every store";
        ASSERT_TRUE(archive->save());
        EXPECT_FALSE(fs::exists(workdir / "lists.journal"));
        // Three cycles give three RI previews, and the DAPI preview makes four. Arrays are counted
        // apart and stay at three.
        expectCanonical(entries().at("image_list.json"), 4);
        EXPECT_EQ(zv::parseFromString(entries().at("array_list.json")).size(), 3u);
    }
    {
        // Continued after a reopening: the stored elements come first. A close without save
        // leaves the whole lists in the working directory, the journal gone.
        auto archive = open(zv::storage::READ_WRITE);
        ASSERT_TRUE(archive->storeMaxProjAndPreview(frameAt(B3_2, -1, 0),
                                                    zv::test::projection(B3_2, -1, 0, Seconds(9.0)), false));
    }
    // The names differ from those during writing: the journal was folded into two whole lists on
    // closing. The new projection takes the images from 4 to 5 and the arrays from 3 to 4.
    EXPECT_EQ(filesIn(workdir), (std::set<std::string>{"array_list.json", "image_list.json"}));
    expectCanonical(zv::test::readFile(workdir / "image_list.json"), 5);
    EXPECT_EQ(zv::parseFromString(zv::test::readFile(workdir / "array_list.json")).size(), 4u);
}

TEST_F(XvolArchiveFiles, ALegacyImageListTakesTheTimeFromTheNewestCycleOfPreviews)
{
    {
        // The times are chosen so that each wrong rule gives another answer. Cycle 0 has the
        // greatest time, 9.0, while cycle 1 has 3.0 and 7.0. Taking the maximum over all previews
        // would give 9.0, and reading just the first preview of the newest cycle 3.0; the expected
        // 7.0 is the maximum within cycle 1.
        auto archive = create();
        ASSERT_TRUE(
            archive->storeMaxProjAndPreview(frameAt(B3, -1, 0), zv::test::projection(B3, -1, 0, Seconds(9.0)), false));
        ASSERT_TRUE(
            archive->storeMaxProjAndPreview(frameAt(B3, -1, 1), zv::test::projection(B3, -1, 1, Seconds(3.0)), false));
        ASSERT_TRUE(archive->storeMaxProjAndPreview(frameAt(B3_2, -1, 1),
                                                    zv::test::projection(B3_2, -1, 1, Seconds(7.0)), false));
        ASSERT_TRUE(archive->save());
    }
    // The working directory's copy supersedes the archive's.
    fs::create_directories(workdir);
    // The old format is a bare array of names without times, so the times must come from the
    // previews themselves. The folder is made anew because the close after a save removed it.
    dir.writeFile("run7.xvol.workdir/image_list.json",
                  R"(["00000_0102000_-1_RI", "00001_0102000_-1_RI", "00001_0102001_-1_RI"])");
    zv::test::LogCapture log;
    auto archive = open(zv::storage::READ_WRITE);
    EXPECT_TRUE(log.contains(" Using legacy image list format.", spdlog::level::warn));
    EXPECT_EQ(archive->findLastTimepoint().count(), 7.0);
}

TEST_F(XvolArchiveFiles, ADirtyCloseIsMergedByAReadOnlyOpening)
{
    {
        auto archive = create();
        ASSERT_TRUE(
            archive->storeMaxProjAndPreview(frameAt(B3, -1, 0), zv::test::projection(B3, -1, 0, Seconds(1.0)), false));
        archive->storeCalibQuality(0, B3, zv::CalibrationQuality::High);
        // Changing the notes is what puts index.json into the working directory; a dirty close
        // without an index change leaves no such file.
        archive->updateUserNotes("dirty");
    }
    EXPECT_EQ(filesIn(workdir), (std::set<std::string>{"array_list.json", "calibration_qualities.json",
                                                       "image_list.json", "index.json"}));
    // The image data is already in the zip at this point, but the list that names it is not, so
    // the archive depends on the working directory until the merge.
    EXPECT_EQ(entries().count("image_list.json"), 0u);
    {
        // Writing keeps the working directory and reads through it.
        auto archive = open(zv::storage::READ_WRITE);
        EXPECT_TRUE(archive->hasUnsavedData());
        EXPECT_EQ(archive->index().setupMetadata().userNotes().value(), "dirty");
        EXPECT_EQ(archive->allAvailableArrays().size(), 1u);
    }
    EXPECT_EQ(filesIn(workdir).size(), 4u);

    // A link and a file that are not the archive's own documents are never copied.
    const fs::path outside = dir.writeFile("outside/secret.txt", "secret");
    // The link bears the name of a document the archive does own, so a check by name would accept
    // it. It must be skipped for being a link, or the text of a file outside the folder would end
    // up in the archive.
    fs::create_symlink(outside, workdir / "failures_list.json");
    dir.writeFile("run7.xvol.workdir/notes.txt", "foreign");
    zv::test::LogCapture log;
    auto archive = open(zv::storage::READ_ONLY);
    EXPECT_FALSE(fs::exists(workdir));
    EXPECT_EQ(fs::exists(outside) ? "secret" : "", std::string("secret"));
    EXPECT_TRUE(log.contains("Skipping the link failures_list.json", spdlog::level::warn));
    EXPECT_TRUE(log.contains("Skipping the foreign file notes.txt", spdlog::level::warn));
    EXPECT_EQ(archive->index().setupMetadata().userNotes().value(), "dirty");
    // One preview was listed before the merge and one after it. The skipped files neither add to
    // the contents nor stop the other documents from going in, and the working directory is still
    // removed.
    EXPECT_EQ(archive->allAvailableContents().size(), 1u);
    archive.reset();
    const auto stored = entries();
    EXPECT_EQ(stored.count("failures_list.json"), 0u);
    EXPECT_EQ(stored.count("notes.txt"), 0u);
    EXPECT_EQ(stored.count("image_list.json"), 1u);
    EXPECT_TRUE(zv::test::readersAccept(path));
}

TEST_F(XvolArchiveFiles, OpeningErrorsDeleteNothing)
{
    zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { open(zv::storage::READ_ONLY); },
                                                     "File " + path.string() + " doesn't exist.");
    // Creates an archive and closes it at once, so the file exists and the refusal below is about
    // the mode.
    create().reset();
    zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { open(zv::storage::CREATE); },
                                                     "Opening a file in WRITE_TRUNCATE not supported.");
    // A damaged archive with a working directory: the opening fails, both stay.
    fs::remove(path);
    dir.writeFile("run7.xvol", "not a zip at all");
    // Stands for unsaved work. An opening that fails on the zip must not remove it, since it may
    // be the one copy of those documents.
    dir.writeFile("run7.xvol.workdir/index.json", "{}");
    EXPECT_THROW(open(zv::storage::READ_ONLY), std::exception);
    EXPECT_THROW(open(zv::storage::READ_WRITE), std::exception);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(workdir / "index.json"));
}

TEST_F(XvolArchiveFiles, ADamagedOrStreamedArchiveIsNeverWrittenByItsOpening)
{
    const std::string endRecord("PK\x05\x06", 4);
    const std::string localHeader("PK\x03\x04", 4);
    // The first projection's header loses its signature, the archive its end record.
    const auto damagedCopy = [&] {
        std::string bytes = zv::test::readFile(path);
        const std::size_t projectionHeader = bytes.find(localHeader, bytes.find(localHeader) + 1);
        EXPECT_NE(projectionHeader, std::string::npos);
        bytes.replace(projectionHeader, 4, "JUNK");
        bytes.replace(bytes.rfind(endRecord), 4, "JUNK");
        return bytes;
    };
    {
        auto archive = create();
        for (int cycle = 0; cycle < 3; ++cycle) {
            ASSERT_TRUE(archive->storeMaxProjAndPreview(
                frameAt(B3, -1, cycle), zv::test::projection(B3, -1, cycle, Seconds(1.0 + cycle)), false));
        }
        archive->storeCalibQuality(0, B3, zv::CalibrationQuality::High);
        ASSERT_TRUE(archive->save());
    }
    // The index is the archive's first entry, ahead of the damage.
    const std::string indexAhead = damagedCopy();
    {
        // Rewriting the index puts it behind the projections. The same damage now lies ahead of
        // it, which gives the case where the index cannot be reached.
        auto archive = open(zv::storage::READ_WRITE);
        archive->updateUserNotes("moves the index to the end");
        ASSERT_TRUE(archive->save());
    }
    const std::string indexBeyond = damagedCopy();
    // The same entries as a zip sent down a pipe, cut before its directory.
    zv::test::writeStreamedCopy(path, dir / "streamed.zip");
    // The copy is later cut at the offset of its central directory, which leaves the entries with
    // nothing that lists them.
    const std::string streamed = zv::test::readFile(dir / "streamed.zip");
    struct Case
    {
        std::string name;
        std::string bytes;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"damaged after the index", indexAhead, true},
        {"damaged before the index", indexBeyond, false},
        {"streamed", streamed.substr(0, zv::test::directoryOffset(streamed)), false},
    };
    for (const Case& c : cases) {
        for (const auto mode : {zv::storage::READ_WRITE, zv::storage::READ_ONLY}) {
            SCOPED_TRACE(c.name + (mode == zv::storage::READ_WRITE ? " read-write" : " read-only"));
            // Each pass starts from the same state: no working directory and the damaged bytes in
            // place. Without this, a pass could see what an earlier one left.
            fs::remove_all(workdir);
            // The stream is a temporary, destroyed at the end of this statement. That flushes and
            // closes the file before the archive is opened.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
            if (c.opens) {
                // What is left is read; writing would bury the entries after the damage.
                auto archive = open(mode);
                // Holds for the read-write mode too: the opening succeeds but falls back to
                // reading, so callers must ask canWrite instead of relying on the mode they
                // passed.
                EXPECT_FALSE(archive->canWrite());
                EXPECT_EQ(archive->index().setupMetadata().acquisitionSettings().locations().size(), 3u);
            } else {
                EXPECT_THROW(open(mode), std::exception);
            }
            // Compared inside EXPECT_TRUE, so a failure prints the short message and not two whole
            // archives.
            EXPECT_TRUE(zv::test::readFile(path) == c.bytes) << "the opening changed the archive";
            // Uses symlink_status so that even a dangling link under this name would count as
            // present.
            EXPECT_FALSE(fs::exists(fs::symlink_status(workdir)));
        }
    }
}

TEST_F(XvolArchiveFiles, AStoredProjectionOfMoreThanOnePlaneIsRefused)
{
    const auto frame = frameAt(B3, -1, 0);
    const auto plane = zv::test::projection(B3, -1, 0, Seconds(1.0));
    {
        auto archive = create();
        ASSERT_TRUE(archive->storeMaxProjAndPreview(frame, plane, false));
        ASSERT_TRUE(archive->save());
    }
    // The projection's entry holds a stream of 8 x 6 values per plane, as stored, but of more
    // than one plane: the decoder would write every one of them.
    for (const zv::storage::ArrayDimensions& dims :
         {zv::storage::ArrayDimensions{8, 6, 2, 1}, zv::storage::ArrayDimensions{8, 6, 1, 3}}) {
        // The cases hold 96 and 144 values against the 48 of a single plane. One varies the third
        // dimension and one the fourth, so a check of just one of them would let the other case
        // pass.
        const std::size_t count = dims[0] * dims[1] * dims[2] * dims[3];
        SCOPED_TRACE(count);
        const std::vector<float> values(count, 1.4f);
        std::vector<unsigned char> stream(count * sizeof(float) + 32);
        zv::memory::UnmanagedArray<unsigned char, 1> output({stream.size()}, stream.data());
        const std::size_t length = zv::storage::compressArray(values.data(), dims, output, 0);
        QByteArray entry(reinterpret_cast<const char*>(stream.data()), static_cast<qsizetype>(length));
        // The real annotations follow the stream, as in a stored entry, so the dimensions are the
        // one thing wrong with it.
        entry += QByteArray::fromStdString(json(plane.annotations()));
        {
            zv::storage::open_mode mode = zv::storage::READ_WRITE;
            // Replaces the entry under its old name, beneath the archive class. The saved lists
            // still name it, so the opening succeeds and the refusal comes when the projection is
            // read. The block ends the accessor's life before the archive is opened.
            zv::storage::ZipAccessor zip(path.string(), mode, nullptr);
            zip.open(mode);
            zip.writeFile(entry, "00000_0102000_-1_MIP.bin");
        }
        auto archive = open(zv::storage::READ_ONLY);
        zv::test::expectLoggedThrow<zv::RuntimeError>([&] { archive->maxProj(frame); },
                                                      "The stored projection 00000_0102000_-1_MIP declares 8 x 6 x "
                                                          + std::to_string(dims[2]) + " x " + std::to_string(dims[3])
                                                          + " values, not one plane");
    }
}

TEST_F(XvolArchiveFiles, ADamagedDocumentOfADirtyCloseReplacesNothing)
{
    {
        auto archive = create();
        ASSERT_TRUE(
            archive->storeMaxProjAndPreview(frameAt(B3, -1, 0), zv::test::projection(B3, -1, 0, Seconds(1.0)), false));
        archive->updateUserNotes("dirty");
    }
    const std::string firstIndex = entries().at("index.json");
    // Well-formed JSON of a group with the right name but no members. It parses, so the refusal
    // has to come from validating the content, as the exception type shows.
    dir.writeFile("run7.xvol.workdir/index.json", R"({"name": "assay_index", "type": "group", "value": []})");
    EXPECT_THROW(open(zv::storage::READ_ONLY), zv::ValidationError);
    EXPECT_EQ(entries().at("index.json"), firstIndex);
    // The image list was intact and still did not go in, so all documents are checked before the
    // first is written. Merging them one at a time would leave the archive half updated.
    EXPECT_EQ(entries().count("image_list.json"), 0u);
    EXPECT_EQ(filesIn(workdir), (std::set<std::string>{"array_list.json", "image_list.json", "index.json"}));

    // Without the damaged document the rest is merged.
    fs::remove(workdir / "index.json");
    auto archive = open(zv::storage::READ_ONLY);
    EXPECT_EQ(archive->allAvailableArrays().size(), 1u);
    EXPECT_FALSE(fs::exists(workdir));
    EXPECT_EQ(entries().at("index.json"), firstIndex);
}

TEST_F(XvolArchiveFiles, CreationReplacesOnlyAFileAndNeverFollowsLinks)
{
    // A plain file is replaced.
    dir.writeFile("run7.xvol", "old");
    create().reset();
    EXPECT_TRUE(zv::test::readersAccept(path));

    // A folder, or a link to one, is refused and left as it was.
    fs::remove(path);
    // The file inside is the witness: the folder is later reached through a link in the archive's
    // place and in the working directory's place, and the file must survive both.
    const fs::path folder = dir.writeFile("keep/inside.txt", "kept").parent_path();
    fs::create_directory_symlink(folder, path);
    EXPECT_THROW(create(), zv::InvalidArgument);
    // Removes the link itself and not the folder behind it, which makes room for a real folder of
    // the same name.
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_THROW(create(), zv::InvalidArgument);
    // This call removes a directory only when it is empty and throws otherwise, so it also shows
    // that the refused creation put nothing inside.
    fs::remove(path);
    EXPECT_TRUE(fs::exists(folder / "inside.txt"));

    // A working directory that is a link is not emptied through it.
    fs::create_directory_symlink(folder, workdir);
    EXPECT_THROW(create(), zv::InvalidArgument);
    EXPECT_TRUE(fs::exists(folder / "inside.txt"));
    EXPECT_THROW(open(zv::storage::READ_WRITE), std::exception);
    EXPECT_TRUE(fs::exists(folder / "inside.txt"));
}

// Uses hasUnsavedData as the sign that the index was written. The saves in between reset the flag,
// so each expectation tells about the one call before it.
TEST_F(XvolArchiveFiles, IndexUpdatesWriteTheIndexOnlyWhenSomethingChanges)
{
    auto archive = create();
    archive->updateUserNotes(archive->index().setupMetadata().userNotes().value());
    EXPECT_FALSE(archive->hasUnsavedData());

    archive->storeCalibQuality(0, B3, zv::CalibrationQuality::High);
    ASSERT_TRUE(archive->save());
    // The rating asks for an image of B3 that is not there yet, so the call leaves the flag in the
    // index alone. After the projection is stored the same call sets it, and a third call finds it
    // set and writes nothing.
    archive->allVolsHaveBeenProcessed();
    EXPECT_FALSE(archive->hasUnsavedData()) << "incomplete";
    ASSERT_TRUE(
        archive->storeMaxProjAndPreview(frameAt(B3, -1, 0), zv::test::projection(B3, -1, 0, Seconds(1.0)), false));
    ASSERT_TRUE(archive->save());
    archive->allVolsHaveBeenProcessed();
    EXPECT_TRUE(archive->hasUnsavedData());
    EXPECT_TRUE(archive->index().allDataReconstructed().value());
    ASSERT_TRUE(archive->save());
    archive->allVolsHaveBeenProcessed();
    EXPECT_FALSE(archive->hasUnsavedData()) << "already set";
    archive->unprocessedDataStoredInVols();
    EXPECT_FALSE(archive->index().allDataReconstructed().value());

    // The initial setting comes from the shared index helper, so it is read first and not assumed.
    // If the option was on, marking it finished must write the index; if it was off, nothing may
    // be written.
    const bool autoExtract = archive->index().setupMetadata().autoextractOptions().enabled().value();
    ASSERT_TRUE(archive->save());
    archive->markAutoExtractAsFinished();
    EXPECT_EQ(archive->hasUnsavedData(), autoExtract);
    EXPECT_FALSE(archive->index().setupMetadata().autoextractOptions().enabled().value());

    archive->updateAcquisitionSize(4096.0);
    archive->storeLastKnownCycle(17);
    archive->storePauseInfo(zv::acquisition::PauseInformation(zv::CycleId(3), Seconds(1.0), Seconds(2.0), "lunch"));
    archive->updateUserNotes("notes");
    // A key out of range makes the call throw and is not passed over in silence; the following
    // call, with key 1 alone, is accepted.
    EXPECT_THROW(archive->updateFrameCount({{0, 5}, {9, 1}}), std::out_of_range);
    archive->updateFrameCount({{1, 8}});
    ASSERT_TRUE(archive->save());
    archive.reset();

    archive = open(zv::storage::READ_ONLY);
    const auto& index = archive->index();
    EXPECT_EQ(index.acquisitionSize().value(), 4096.0);
    EXPECT_EQ(index.setupMetadata().acquisitionSettings().lastKnownCycle().value(), 17);
    ASSERT_EQ(index.pauses().size(), 1u);
    EXPECT_EQ(index.setupMetadata().userNotes().value(), "notes");
}

// A full disk, shown by a file-size limit that not even root can pass: the save fails without
// losing a document, and the same save succeeds once there is room again.
TEST_F(XvolArchiveFiles, ASaveThatFailedContinuesOnRetryAndLosesNothing)
{
    // The file-size limit is the process's own: set in a fresh process, not in a forked copy of
    // this one, which would inherit a lock another thread of the program held at the fork.
    if (!zv::test::inFreshProcess())
        return;
    std::string notes;
    // Letters need no escaping in JSON, so the text keeps its length of 524288. Being random, it
    // has about 4.7 bits per letter, so even compressed it needs some 300 KB, far beyond the 16384
    // bytes the limit will allow.
    for (const char c : zv::test::randomBytes(1 << 19, 5))
        notes += static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    // Each failing step returns its own number, so the assertion on the outcome tells where it
    // stopped. The archive lives inside the lambda and is closed on every return, before the file
    // is reopened below.
    const int outcome = [&] {
        auto archive = create();
        if (!archive->storeMaxProjAndPreview(frameAt(B3, -1, 0), zv::test::projection(B3, -1, 0, Seconds(1.0)), false))
            return 9;
        archive->storeCalibQuality(0, B3, zv::CalibrationQuality::High);
        archive->updateUserNotes(notes);
        // By default this signal ends the process when a write passes the limit. Once ignored, the
        // write fails with an error instead, as it would on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        // Lowers the soft limit alone. The hard limit stays infinite, because a lowered hard limit
        // could not be raised again without privileges and the retry needs the room back.
        const rlimit limit{static_cast<rlim_t>(fs::file_size(path)) + 16384, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        if (archive->save())
            return 11;
        // The small documents went in and left the working directory; the index stayed.
        if (!archive->hasUnsavedData() || !fs::exists(workdir / "index.json")
            || fs::exists(workdir / "array_list.json"))
            return 12;
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &unlimited) != 0)
            return 13;
        if (!archive->save() || archive->hasUnsavedData())
            return 14;
        return 0;
    }();
    ASSERT_EQ(outcome, 0);

    auto reopened = open(zv::storage::READ_ONLY);
    EXPECT_EQ(reopened->index().setupMetadata().userNotes().value(), notes);
    EXPECT_EQ(reopened->allAvailableArrays().size(), 1u);
    EXPECT_EQ(reopened->getCalibQualities().size(), 1u);
    EXPECT_TRUE(zv::test::readersAccept(path));
}

TEST_F(XvolArchiveFiles, AFrameWhoseArrayFailedIsCompletedOnRetry)
{
    // The file-size limit is the process's own: set in a fresh process, not in a forked copy of
    // this one, which would inherit a lock another thread of the program held at the fork.
    if (!zv::test::inFreshProcess())
        return;
    const auto frame = frameAt(B3, -1, 0);
    const auto plane = noisyProjection(B3, -1, 0, 100, 100);
    // The exact preview bytes, to leave room for the preview but not for the array.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "PNG");
        // The stored preview carries its annotations as PNG text. Leaving them out here would make
        // the measured size too small and the limit too tight for the preview.
        writer.setText("annotations", QString::fromUtf8(zv::propertyToByteArray(plane.annotations())));
        ASSERT_TRUE(writer.write(zv::storage::asQImage(plane)));
    }
    const int outcome = [&] {
        auto archive = create();
        std::signal(SIGXFSZ, SIG_IGN);
        // The 2048 bytes beyond the preview leave room for the zip's own records. The array needs
        // far more: 10000 values with about 20 random bits each come to some 25000 bytes, so it
        // cannot fit.
        const rlimit limit{static_cast<rlim_t>(fs::file_size(path) + png.size() + 2048), RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        // The failed write throws its own error (no refusal's false).
        try {
            archive->storeMaxProjAndPreview(frame, plane, false);
            return 11;
        } catch (const zv::RuntimeError& error) {
            // The text is the system's message for passing a file-size limit. Checking it makes
            // sure that the store failed for the intended reason.
            if (std::string(error.what()).find("File too large") == std::string::npos) {
                std::fprintf(stderr, "thrown: %s\n", error.what());
                return 16;
            }
        }
        // The state in between: the preview is in and listed, while the array is neither. Listing
        // an array before its write succeeded would break this.
        if (archive->allAvailableContents().size() != 1 || !archive->allAvailableArrays().empty())
            return 12;
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &unlimited) != 0)
            return 13;
        // The same call without force now succeeds, although the preview exists. A frame counts as
        // a duplicate when both halves are there; with the array missing, the store completes the
        // pair.
        if (!archive->storeMaxProjAndPreview(frame, plane, false) || archive->allAvailableArrays().size() != 1)
            return 14;
        return archive->save() ? 0 : 15;
    }();
    ASSERT_EQ(outcome, 0);

    auto reopened = open(zv::storage::READ_ONLY);
    EXPECT_TRUE(reopened->xvolIsComplete());
    const auto mip = reopened->maxProj(frame);
    EXPECT_EQ(std::memcmp(mip.data(), plane.data(), sizeof(float) * 10000), 0);
}

// The writer of the killed-writer test: run only in its own fresh process, which it kills after
// storing frames, once after a save and before the next. Run directly (without the path), it does
// nothing.
TEST(XvolArchiveCrashChild, StoresFramesThenDies)
{
    const char* target = std::getenv("ZV_TEST_CRASH_XVOL");
    if (target == nullptr)
        return;
    const zv::storage::VolMetaDataList vols({zv::storage::VolMetaData(B3, -1, "run7_vol_files/wellB3_loc01.vol", 0)},
                                            "");
    XvolArchive archive(target, zv::test::assayIndex(zv::test::threeLocations(), vols));
    for (int cycle = 0; cycle < 4; ++cycle) {
        // The projections get the times 0.25, 2.25, 4.25 and 6.25. The parent test computes the
        // same planes from the same formula, so the two must be changed together.
        if (!archive.storeMaxProjAndPreview(frameAt(B3, -1, cycle),
                                            zv::test::projection(B3, -1, cycle, Seconds(2.0 * cycle + 0.25)), false))
            std::abort();
        // Saving after cycle 1 splits the stores: two frames are in the saved lists, while cycles
        // 2 and 3 and the later fluorescence preview are known to the journal alone. A failure
        // aborts, which gives a signal other than the one the parent expects.
        if (cycle == 1 && !archive.save())
            std::abort();
    }
    if (!archive.storeFluoPreview(frameAt(B3_2, -1, 3), zv::FluoChannel::GFP,
                                  zv::test::preview(B3_2, -1, 3, Seconds(6.5), 2)))
        std::abort();
    // This signal cannot be caught, so no destructor runs and the archive has no chance to fold
    // its journal into whole lists.
    std::raise(SIGKILL);
}

TEST_F(XvolArchiveFiles, AKilledWriterLosesNoStoreAndItsOpeningWritesNothing)
{
    const auto outcome = zv::test::runTestInFreshProcess("XvolArchiveCrashChild.StoresFramesThenDies",
                                                         {{"ZV_TEST_CRASH_XVOL", path.string()}});
    ASSERT_FALSE(outcome.exited) << outcome.output;
    ASSERT_EQ(outcome.signal, SIGKILL);
    // The saved lists hold the first two frames; the journal alone knows the others.
    ASSERT_EQ(filesIn(workdir), (std::set<std::string>{"lists.journal"}));
    EXPECT_EQ(zv::parseFromString(entries().at("array_list.json")).size(), 2u);
    {
        // A writer killed after its lists were saved and before the journal went leaves a line of
        // a store the lists hold; one killed in the middle of a line leaves it cut.
        std::ofstream(workdir / "lists.journal", std::ios::binary | std::ios::app)
            << "array 00000_0102000_-1_MIP\nimage {\"na";
    }
    const std::string journal = zv::test::readFile(workdir / "lists.journal");
    const std::string archiveBytes = zv::test::readFile(path);
    // Four RI previews and a fluorescence preview, four arrays: each once.
    const auto expectEveryStore = [&](XvolArchive& archive) {
        EXPECT_EQ(archive.allAvailableContents().size(), 5u);
        EXPECT_EQ(archive.allAvailableArrays().size(), 4u);
        for (int cycle = 0; cycle < 4; ++cycle) {
            SCOPED_TRACE(cycle);
            const auto plane = zv::test::projection(B3, -1, cycle, Seconds(2.0 * cycle + 0.25));
            const auto mip = archive.maxProj(frameAt(B3, -1, cycle));
            ASSERT_EQ(mip.dims(), plane.dims());
            EXPECT_EQ(std::memcmp(mip.data(), plane.data(), sizeof(float) * 48), 0);
            EXPECT_EQ(pixels(archive.riPreview(frameAt(B3, -1, cycle)).first), pixels(zv::storage::asQImage(plane)));
        }
        EXPECT_EQ(pixels(archive.fluoPreview(frameAt(B3_2, -1, 3), zv::FluoChannel::GFP).first),
                  pixels(zv::test::preview(B3_2, -1, 3, Seconds(6.5), 2).first));
    };
    {
        zv::test::LogCapture log;
        auto archive = open(zv::storage::READ_WRITE);
        expectEveryStore(*archive);
        // The fluorescence preview at 6.5 is later than the last projection at 6.25. The expected
        // value thus shows that the time of a journalled image is recovered, not just its name.
        EXPECT_EQ(archive->findLastTimepoint().count(), 6.5);
        EXPECT_TRUE(archive->hasUnsavedData());
        EXPECT_TRUE(log.contains("incomplete last journal line", spdlog::level::warn));
    }
    // Opened and closed without a write: nothing on disk changed.
    EXPECT_TRUE(zv::test::readFile(path) == archiveBytes) << "the opening wrote into the archive";
    EXPECT_EQ(filesIn(workdir), (std::set<std::string>{"lists.journal"}));
    EXPECT_EQ(zv::test::readFile(workdir / "lists.journal"), journal);

    // A read-only opening elsewhere merges the journal's stores into the archive.
    const fs::path copy = dir / "copy.xvol";
    // Merging uses up the working directory, so it is tried on a copy. The original keeps its
    // journal for the writing session that follows.
    fs::copy_file(path, copy);
    fs::create_directories(dir / "copy.xvol.workdir");
    fs::copy_file(workdir / "lists.journal", dir / "copy.xvol.workdir" / "lists.journal");
    {
        auto merged = std::make_unique<XvolArchive>(copy.string(), zv::storage::READ_ONLY);
        expectEveryStore(*merged);
    }
    EXPECT_FALSE(fs::exists(dir / "copy.xvol.workdir"));
    EXPECT_EQ(zv::parseFromString(zv::test::libzipContents(copy).at("array_list.json")).size(), 4u);

    {
        // Writing goes on after the recovery; the save writes the lists whole, each store once.
        auto archive = open(zv::storage::READ_WRITE);
        // Appends to a journal that ended in the middle of a line. The new store must not be
        // joined to that remnant, or it would be lost as well.
        ASSERT_TRUE(
            archive->storeMaxProjAndPreview(frameAt(B3, -1, 4), zv::test::projection(B3, -1, 4, Seconds(9.0)), false));
        ASSERT_TRUE(archive->save());
    }
    EXPECT_FALSE(fs::exists(workdir));
    EXPECT_TRUE(zv::test::readersAccept(path));
    const auto stored = entries();
    EXPECT_EQ(zv::parseFromString(stored.at("array_list.json")).size(), 5u);
    const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(
        zv::byteArrayToProperty(QByteArray::fromStdString(stored.at("image_list.json"))));
    ASSERT_TRUE(group);
    // Five RI previews for cycles 0 to 4 and one GFP preview make six, against five arrays.
    EXPECT_EQ(zv::storage::ImageMetadataList(*group).size(), 6u);
    auto reopened = open(zv::storage::READ_ONLY);
    EXPECT_EQ(reopened->allAvailableContents().size(), 6u);
    EXPECT_EQ(reopened->allAvailableArrays().size(), 5u);
}

// Archives whose previews were stored uncropped: the reader crops them with the index's
// reconstruction settings (10 x 8 pixels with an eighth removed on each side: 1 pixel).
class XvolArchivePreviewCropping : public XvolArchiveFiles
{
protected:
    // An eighth of 10 is 1.25 and of 8 is 1, so one pixel goes on each side and a 10 x 8 preview
    // becomes 8 x 6, starting at (1, 1).
    std::unique_ptr<XvolArchive> createWithVersion(const std::string& version)
    {
        zv::storage::AssayIndex index = zv::test::assayIndex(zv::test::threeLocations());
        index.reconstructionSettings().targetDims() = zv::ReconstructionSettings::TargetDimensions(10, 8, 2);
        index.reconstructionSettings().apodization().setValue(0.125);
        index.sarnikVersion().setValue(version);
        return std::make_unique<XvolArchive>(path.string(), index);
    }
};

TEST_F(XvolArchivePreviewCropping, PreviewsOfVersion170AreCroppedOnReading)
{
    struct Case
    {
        std::string version;
        bool arrays; // whether the archive lists any array
        bool fluoCropped;
        bool riCropped;
    };
    // The table fixes the rule. Any build of 1.7.0 has its fluorescence previews cropped, while
    // its RI previews are cropped only when the archive lists no arrays. The neighbours 1.6.9 and
    // 1.7.1 and the later 2.1.0 are read as stored, whatever their build number, as 531 in two
    // versions shows.
    const std::vector<Case> cases{{"1.7.0.531", true, true, false},   {"1.7.0.531", false, true, true},
                                  {"1.7.0.880", true, true, false},   {"1.7.0.0", false, true, true},
                                  {"1.7.1.574", false, false, false}, {"1.6.9.531", false, false, false},
                                  {"2.1.0.1987", false, false, false}};
    const auto frame = frameAt(B3, -1, 0);
    const auto plane = zv::test::projection(B3, -1, 0, Seconds(1.0), 8, 10);
    const auto fluo = zv::test::preview(B3, -1, 0, Seconds(1.2), 3, 10, 8);
    const QImage ri = zv::storage::asQImage(plane);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + (c.arrays ? " with arrays" : " without arrays"));
        fs::remove(path);
        {
            auto archive = createWithVersion(c.version);
            ASSERT_TRUE(archive->storeMaxProjAndPreview(frame, plane, false));
            ASSERT_TRUE(archive->storeFluoPreview(frame, zv::FluoChannel::GFP, fluo));
            // Read back in the session that wrote them: as stored.
            EXPECT_EQ(pixels(archive->fluoPreview(frame, zv::FluoChannel::GFP).first), pixels(fluo.first));
            ASSERT_TRUE(archive->save());
        }
        // An empty list in the working directory replaces the saved one, so the archive lists no
        // arrays although the entry itself is still in the zip. The rule goes by the list.
        if (!c.arrays)
            dir.writeFile("run7.xvol.workdir/array_list.json", "[]"); // merged by the opening below
        auto archive = open(zv::storage::READ_ONLY);
        EXPECT_EQ(archive->allAvailableArrays().empty(), !c.arrays);

        const auto readFluo = archive->fluoPreview(frame, zv::FluoChannel::GFP);
        EXPECT_EQ(pixels(readFluo.first), pixels(c.fluoCropped ? fluo.first.copy(1, 1, 8, 6) : fluo.first));
        EXPECT_EQ(json(readFluo.second), json(fluo.second));
        const auto readRi = archive->riPreview(frame);
        EXPECT_EQ(pixels(readRi.first), pixels(c.riCropped ? ri.copy(1, 1, 8, 6) : ri));
        if (c.arrays) {
            EXPECT_EQ(archive->maxProj(frame).dims(), plane.dims()); // arrays are never cropped
        }
    }
}

TEST_F(XvolArchivePreviewCropping, APreviewSmallerThanTheCropAreaKeepsTheCroppedSize)
{
    const auto frame = frameAt(B3, -1, 0);
    const auto small = zv::test::preview(B3, -1, 0, Seconds(1.0), 0, 8, 6);
    {
        auto archive = createWithVersion("1.7.0.531");
        ASSERT_TRUE(archive->storeFluoPreview(frame, zv::FluoChannel::GFP, small));
        ASSERT_TRUE(archive->save());
    }
    auto archive = open(zv::storage::READ_ONLY);
    // The 8 x 6 area from (1, 1) reaches past the 8 x 6 preview: the part outside is black.
    const QImage image = archive->fluoPreview(frame, zv::FluoChannel::GFP).first;
    // Must be fatal, because the loop below indexes the pixels by a width of 8 and a height of 6.
    ASSERT_EQ(image.size(), QSize(8, 6));
    const auto values = pixels(image);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            // Output pixel (x, y) comes from (x + 1, y + 1) of the stored preview. So (6, 4) takes
            // the last stored pixel, (7, 5), while (7, 0) would need column 8, which does not
            // exist, and becomes 0.
            const bool inside = x < 7 && y < 5;
            const int expected = inside ? small.first.constScanLine(y + 1)[x + 1] : 0;
            EXPECT_EQ(values[static_cast<std::size_t>(y * 8 + x)], expected);
        }
    }
}

// The archive engine closed by closeAndCleanup: its working directory goes unless it holds unsaved
// documents, and the archive is forgotten.
class XvolArchiveClosing : public XvolArchiveFiles
{
protected:
    const zv::FrameIdentifier m_frame = frameAt(B3, -1, 0);
    const zv::ImageIdentifier m_fluoId = zv::storage::xvol::fluoPreviewId(m_frame, zv::FluoChannel::GFP);

    /// A saved archive with a projection and a fluorescence preview of m_frame.
    void saved(const std::string& version = "")
    {
        zv::storage::AssayIndex index = zv::test::assayIndex(zv::test::threeLocations());
        index.reconstructionSettings().targetDims() = zv::ReconstructionSettings::TargetDimensions(10, 8, 2);
        index.reconstructionSettings().apodization().setValue(0.125);
        if (!version.empty())
            index.sarnikVersion().setValue(version);
        XvolArchive archive(path.string(), index);
        ASSERT_TRUE(
            archive.storeMaxProjAndPreview(m_frame, zv::test::projection(B3, -1, 0, Seconds(1.0), 8, 10), false));
        ASSERT_TRUE(archive.storeFluoPreview(m_frame, zv::FluoChannel::GFP, fluo()));
        ASSERT_TRUE(archive.save());
    }
    // Called again wherever the expected pixels are needed, so it has to give the same image on
    // each call.
    static XvolArchive::Preview fluo() { return zv::test::preview(B3, -1, 0, Seconds(1.2), 3, 10, 8); }
};

TEST_F(XvolArchiveClosing, NothingUnsavedRemovesTheWorkingDirectoryAndForgetsTheArchive)
{
    saved();
    const auto stored = entries();
    zv::storage::XvolArchiveImpl impl(path.string());
    impl.openFile(zv::storage::READ_WRITE);
    ASSERT_TRUE(impl.canWrite());
    ASSERT_TRUE(fs::is_directory(workdir));
    EXPECT_EQ(pixels(impl.readImage(m_fluoId).first), pixels(fluo().first));

    impl.closeAndCleanup();
    EXPECT_FALSE(fs::exists(workdir));
    EXPECT_FALSE(impl.canWrite());
    // After the close a listed image is answered like one never stored: with an exception, not
    // with data kept from the closed archive.
    EXPECT_THROW(impl.readImage(m_fluoId), zv::LogicError);
    EXPECT_THROW(impl.readCompressedArray(zv::storage::xvol::maxProjId(m_frame)), zv::LogicError);
    // The archive is closed whole and unchanged: other readers take it, and it opens again.
    EXPECT_EQ(entries(), stored);
    EXPECT_TRUE(zv::test::readersAccept(path));
    // The same object opens the same path again, which shows that closing leaves the object usable
    // and not just the file.
    impl.openFile(zv::storage::READ_ONLY);
    EXPECT_EQ(pixels(impl.readImage(m_fluoId).first), pixels(fluo().first));
    impl.closeAndCleanup();
    EXPECT_FALSE(fs::exists(workdir));
}

TEST_F(XvolArchiveClosing, UnsavedDocumentsKeepTheWorkingDirectoryForTheNextOpening)
{
    saved();
    const auto cycleOne = frameAt(B3, -1, 1);
    {
        zv::storage::XvolArchiveImpl impl(path.string());
        impl.openFile(zv::storage::READ_WRITE);
        ASSERT_TRUE(impl.storeImage(zv::storage::xvol::fluoPreviewId(cycleOne, zv::FluoChannel::GFP),
                                    zv::test::preview(B3, -1, 1, Seconds(3.0), 4, 10, 8), false));
        impl.storeCalibQuality(1, B3, zv::CalibrationQuality::High);
        impl.closeAndCleanup();
        EXPECT_FALSE(impl.canWrite());
        // The new preview's pixels are already in the zip; what remains unsaved is the list naming
        // it and the rating. Closing has also turned the journal into a whole list, so no
        // lists.journal is left.
        EXPECT_EQ(filesIn(workdir), (std::set<std::string>{"calibration_qualities.json", "image_list.json"}));
    }
    // Kept as a dirty close leaves it: the next read-only opening merges it into the archive.
    auto archive = open(zv::storage::READ_ONLY);
    EXPECT_FALSE(fs::exists(workdir));
    // Two previews came from the saved archive and one from the merged list.
    EXPECT_EQ(archive->allAvailableContents().size(), 3u);
    EXPECT_EQ(pixels(archive->fluoPreview(cycleOne, zv::FluoChannel::GFP).first),
              pixels(zv::test::preview(B3, -1, 1, Seconds(3.0), 4, 10, 8).first));
    EXPECT_EQ(archive->getCalibQualities().size(), 1u);
}

TEST_F(XvolArchiveClosing, AWorkingDirectoryReplacedByALinkIsNotFollowed)
{
    saved();
    zv::storage::XvolArchiveImpl impl(path.string());
    impl.openFile(zv::storage::READ_WRITE);
    const fs::path folder = dir.writeFile("elsewhere/inside.txt", "kept").parent_path();
    // Swaps the real folder for a link while the archive is open. The cleanup must look at what is
    // there when it runs; a check made at opening would let it empty the folder behind the link.
    fs::remove_all(workdir);
    fs::create_directory_symlink(folder, workdir);
    impl.closeAndCleanup();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(workdir)));
    EXPECT_TRUE(fs::exists(folder / "inside.txt"));
}

TEST_F(XvolArchiveClosing, TheNextArchiveOfTheSameObjectKeepsNothingOfTheClosedOne)
{
    // A closed archive of version 1.7.0 had its previews cropped on reading; the archive created
    // next by the same object is of this version and is read as stored.
    saved("1.7.0.531");
    zv::storage::XvolArchiveImpl impl(path.string());
    impl.openFile(zv::storage::READ_ONLY);
    EXPECT_EQ(pixels(impl.readImage(m_fluoId).first), pixels(fluo().first.copy(1, 1, 8, 6)));
    impl.closeAndCleanup();

    // These settings repeat those of the closed archive, apart from the version. If the crop area
    // were carried over, the preview read below would come out as 8 x 6 instead of 10 x 8.
    zv::storage::AssayIndex index = zv::test::assayIndex(zv::test::threeLocations());
    index.reconstructionSettings().targetDims() = zv::ReconstructionSettings::TargetDimensions(10, 8, 2);
    index.reconstructionSettings().apodization().setValue(0.125);
    impl.createFile(index);
    EXPECT_TRUE(impl.canWrite());
    // The identifier was valid in the closed archive at this same path. Creation replaces that
    // file, so the old image list must be gone as well.
    EXPECT_THROW(impl.readImage(m_fluoId), zv::LogicError);
    ASSERT_TRUE(impl.storeImage(m_fluoId, fluo(), false));
    EXPECT_EQ(pixels(impl.readImage(m_fluoId).first), pixels(fluo().first));
    impl.closeAndCleanup();
    EXPECT_TRUE(fs::is_directory(workdir)); // the image list is unsaved
}

} // namespace
