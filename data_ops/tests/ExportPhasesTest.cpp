/*
 * Runs the export phases on small generated archives and checks the TIFF stacks they leave: file
 * names, page counts, pixel types and, for chosen pages, the pixels. The suite writes three
 * archives once, export.xvol, stitch.xvol and five.xvol, and the tests open them through their own
 * coordinator and write to their own output folder. The overlay tests of stitched images need the
 * output of the stitching phases, which stitched() produces on first use and copyStitched() copies
 * into a test's folder. The archives carry planned defects, a damaged projection, a missing tile
 * and a grid without a raster, so the expected page counts follow from the plans in
 * SetUpTestSuite().
 */
#include <data_ops/testing/AppConfigFolder.h>
#include <testsupport/CallOnLogLine.h>
#include "TiffReading.h"
#include "phases/AreaLookup.h"
#include "phases/FluoPhase.h"
#include "phases/MipPhase.h"
#include "phases/RIFluoOverlayPhase.h"
#include "phases/StitchFluoPhase.h"
#include "phases/StitchOverlayPhase.h"
#include "phases/StitchRiPhase.h"

#include <data_ops/FileLoader.h>
#include <data_ops/ImageManip.h>
#include <data_ops/LogAndThrow.h>
#include <data_ops/Sequentializer.h>
#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>

#include <storage/OpenedFilesCoordinator.h>
#include <storage/utils/ImageConversions.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/XvolLayout.h>

#include <definitions/sarnik/zv_paths.h>
#include <framestore/serialization/tiffutils.h>
#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <algorithm>
#include <initializer_list>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>

namespace zv::data_ops {
namespace {

namespace fs = boost::filesystem;
using testing::namedArea;
using testing::rasterGrid;

// Bridges the two path types through their string form: the temporary folders give std::filesystem
// paths, while the phases and loaders are called with boost ones.
fs::path bp(const std::filesystem::path& path)
{
    return fs::path(path.string());
}

/// File name -> pages, as tiffinfo counts them, of every file of folder.
std::map<std::string, int> stacksIn(const fs::path& folder)
{
    // Keyed by name, so comparisons do not depend on the order in which the directory lists its
    // files. The iterator throws when the folder does not exist, which is why tests for an absent
    // folder ask fs::exists() instead.
    std::map<std::string, int> stacks;
    for (const auto& entry : fs::directory_iterator(folder))
        stacks[entry.path().filename().string()] = test::tiffinfoPages(entry.path());
    return stacks;
}

bool isCycle(int cycle, std::initializer_list<int> cycles)
{
    return std::find(cycles.begin(), cycles.end(), cycle) != cycles.end();
}

// The archives and stitched stacks are static and shared by the suite, so a test must not change
// them; the output folder and the coordinator are new for each test.
class ExportPhases : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new zv::test::TemporaryDir();
        // Two singles in one well (numbers 0 and 1) and a 2 x 2 grid, three cycles, two channels;
        // the projection of the first single at cycle 1 is damaged.
        testing::ExperimentPlan plan;
        // These become the wells B3, B3 and C5 in the file names. Number 0 adds nothing to a name,
        // while number 1 adds "loc01". Two singles and a grid of four tiles make six positions,
        // the base of the stack counts expected below.
        plan.locations = {testing::locationAt(1, 2, 0), testing::locationAt(1, 2, 1), testing::locationAt(2, 4, 0)};
        plan.areas = {namedArea("singles", 1, 0, 1, 7, rasterGrid(1, 1), {FluoChannel::GFP, FluoChannel::DAPI}),
                      namedArea("grid", 2, 0, 2, 7, rasterGrid(2, 2), {FluoChannel::GFP, FluoChannel::DAPI})};
        plan.cycles = 3;
        plan.channels = {FluoChannel::GFP, FluoChannel::DAPI};
        testing::writeExperiment(archive("export.xvol"), plan);
        // The single is addressed with index -1, where grid tiles are addressed from 0. Only the
        // projection is damaged, so the fluorescence of this frame can still be exported.
        testing::damageArrayEntry(archive("export.xvol"), storage::xvol::maxProjId(FrameIdentifier(
                                                              CycleId(1), testing::locationAt(1, 2, 0), -1)));

        // Two 3 x 3 grids in one well at 10 cycles, fluorescence at four of them (fire_each 3);
        // the second grid lacks a projection tile at cycle 4.
        testing::ExperimentPlan stitch;
        stitch.locations = {testing::locationAt(3, 1, 0), testing::locationAt(3, 1, 1)};
        stitch.areas = {namedArea("scan", 3, 0, 3, 7, rasterGrid(3, 3), {FluoChannel::GFP, FluoChannel::DAPI}, 3)};
        stitch.cycles = 10;
        stitch.channels = {FluoChannel::GFP, FluoChannel::DAPI};
        stitch.fireEach = 3;
        // Returning true leaves the image out. Four of the ten cycles keep fluorescence, hence
        // four pages in each stitched fluorescence stack.
        stitch.skipFluo = [](const Location&, int, int cycle, FluoChannel) { return !isCycle(cycle, {0, 3, 6, 9}); };
        // Leaves the second location with eight of nine tiles at cycle 4, so its stitched
        // projection stack has nine pages where the first location's has ten.
        stitch.skipVolume = [](const Location& location, int index, int cycle) {
            return location.numberWithinWell().value() == 1 && index == 4 && cycle == 4;
        };
        testing::writeExperiment(archive("stitch.xvol"), stitch);

        // A 2 x 2 grid, then a grid of five positions that no raster holds.
        testing::ExperimentPlan five;
        // The order matters: the grid of four in C2 comes before the one that cannot be stitched,
        // so a finished stack exists when the phase fails. The plan sets no channels, and the test
        // for exports with nothing to do relies on that.
        five.locations = {testing::locationAt(2, 1, 0), testing::locationAt(4, 1, 0)};
        five.areas = {namedArea("four", 2, 0, 2, 7, rasterGrid(2, 2)),
                      namedArea("five", 4, 0, 4, 7, testing::unplacedGrid(5))};
        five.cycles = 2;
        testing::writeExperiment(archive("five.xvol"), five);
    }
    static void TearDownTestSuite()
    {
        // Null when no test asked for the stitched stacks; deleting null does nothing. Resetting
        // both pointers lets a repeated run of the suite start afresh, since stitched() decides by
        // the null pointer.
        delete s_stitched;
        s_stitched = nullptr;
        delete s_folder;
        s_folder = nullptr;
    }

    static fs::path archive(const std::string& name) { return bp(s_folder->path()) / name; }

    // The reference belongs to the test's coordinator and may be used as long as that keeps the
    // archive open. A failed load is reported with EXPECT_TRUE because the ASSERT macros cannot be
    // used in a function that returns a value.
    const storage::AsyncXvolArchive& open(const std::string& name)
    {
        EXPECT_TRUE(m_coordinator.load(archive(name)));
        return m_coordinator.mainXvolFile();
    }

    // A subfolder that is not created here, so that a test can tell whether a phase created it.
    fs::path output() const { return bp(m_output.path()) / "out"; }

    /// The stitched stacks of stitch.xvol, made once for the suite.
    const fs::path& stitched()
    {
        if (!s_stitched) {
            s_stitched = new zv::test::TemporaryDir();
            // A coordinator of its own, because the calling test usually has an archive open in
            // m_coordinator already.
            storage::OpenedFilesCoordinator coordinator;
            EXPECT_TRUE(coordinator.load(archive("stitch.xvol")));
            StitchRiPhase(bp(s_stitched->path()), coordinator.mainXvolFile()).procedure();
            StitchFluoPhase(bp(s_stitched->path()), coordinator.mainXvolFile()).procedure();
            // Both phases read from this coordinator's archive, so it is closed after they have
            // finished.
            coordinator.close(false);
        }
        // Static so that a reference can be returned. It is assigned on every call, not just
        // initialised, since s_stitched may point to a new folder when the suite is repeated.
        static fs::path folder;
        folder = bp(s_stitched->path());
        return folder;
    }

    /// Copies of the named stitched stacks in output().
    void copyStitched(const std::vector<std::string>& names)
    {
        // The overlay phase writes beside the stacks it reads, so it gets copies and the shared
        // folder stays as it was. The folder has to be made first, as copy_file() does not create
        // it.
        fs::create_directories(output());
        for (const std::string& name : names)
            fs::copy_file(stitched() / name, output() / name);
    }

    testing::AppConfigFolder m_config;
    zv::test::TemporaryDir m_output;
    storage::OpenedFilesCoordinator m_coordinator;
    static zv::test::TemporaryDir* s_folder;
    // Stays null until the first call of stitched(), so a run that selects none of the stitched
    // overlay tests skips that work.
    static zv::test::TemporaryDir* s_stitched;
};

zv::test::TemporaryDir* ExportPhases::s_folder = nullptr;
zv::test::TemporaryDir* ExportPhases::s_stitched = nullptr;

TEST_F(ExportPhases, ProjectionsBecomeOneStackPerLocationAndTileWithoutTheDamagedPage)
{
    const storage::AsyncXvolArchive& xvol = open("export.xvol");
    MipPhase phase(output(), xvol);
    EXPECT_EQ(phase.name(), "MIP Phase - Extracting MIPs from .xvol to MIP folder");
    const zv::test::LogCapture log;
    phase.procedure();
    // The damaged frame costs one page of the first single, 2 instead of 3, and one log line; the
    // remaining frames are exported as usual.
    EXPECT_EQ(stacksIn(output()), (std::map<std::string, int>{{"singles_wellB3_RI_MIP.tiff", 2},
                                                              {"singles_wellB3_loc01_RI_MIP.tiff", 3},
                                                              {"grid_wellC5_gridscan0_RI_MIP.tiff", 3},
                                                              {"grid_wellC5_gridscan1_RI_MIP.tiff", 3},
                                                              {"grid_wellC5_gridscan2_RI_MIP.tiff", 3},
                                                              {"grid_wellC5_gridscan3_RI_MIP.tiff", 3}}));
    EXPECT_EQ(log.matching("Extracting MIP failed with error message: ").size(), 1u);
    // Float pages in cycle order: each cycle's pattern differs.
    const std::vector<cv::Mat> pages = test::opencvPages(output() / "singles_wellB3_loc01_RI_MIP.tiff");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].type(), CV_32FC1);
    EXPECT_EQ(pages[0].rows, testing::TILE);
    // The pages of cycles 0 and 1 must differ, otherwise one cycle written twice would pass the
    // page count.
    EXPECT_NE(cv::norm(pages[0], pages[1]), 0.0);
}

// The projections written onto a full disk (a small real file system of a fresh process's own):
// the phase fails with the failure's text once every projection was tried, and no incomplete
// stack stays to pass for a result.
TEST_F(ExportPhases, ProjectionsThatDoNotFitFailThePhaseAndLeaveNoIncompleteStack)
{
    // 4 << 20 is 4194304 bytes, or 4 MiB.
    const std::optional<std::filesystem::path> disk = zv::test::onSmallDisk(std::size_t{4} << 20);
    // Without a small disk the function returns here and checks nothing in this process.
    if (!disk)
        return;
    const storage::AsyncXvolArchive& xvol = open("export.xvol");
    const fs::path out = bp(*disk) / "out";
    // Made before the disk is filled, since a new folder may need space as well. That way the
    // failure comes from writing the stacks.
    fs::create_directories(out);
    zv::test::fillDisk(*disk / "filler");
    MipPhase phase(out, xvol);
    // The text names the file that did not fit and the system's reason.
    const std::string message = zv::test::messageOf<RuntimeError>([&] { phase.procedure(); });
    // Ends in the folder and a slash, so the message has to name a file inside the output folder;
    // which file fails first is left open.
    const std::string opening = "Writing the maximum projections into " + out.string()
                                + " failed: " + tiffutils::WRITE_ERROR_MESSAGE + " (" + out.string() + "/";
    // rfind() with position 0 can match at the start only, so this tests for a prefix.
    EXPECT_EQ(message.rfind(opening, 0), 0u) << message;
    EXPECT_NE(message.find(".tiff"), std::string::npos) << message;
    const std::string ending = " (No space left on device))";
    // The size is compared first because the subtraction is unsigned and would wrap for a message
    // shorter than the ending.
    EXPECT_TRUE(message.size() > ending.size()
                && message.compare(message.size() - ending.size(), ending.size(), ending) == 0)
        << message;
    // ADD_FAILURE does not end the test, so every leftover file is listed with its size.
    for (const auto& entry : fs::directory_iterator(out))
        ADD_FAILURE() << "left behind: " << entry.path().string() << ", " << fs::file_size(entry.path()) << " bytes";
}

TEST_F(ExportPhases, FluorescenceBecomesOneStackPerLocationTileAndChannel)
{
    const storage::AsyncXvolArchive& xvol = open("export.xvol");
    FluoPhase phase(output(), xvol);
    EXPECT_EQ(phase.name(), "Fluo Phase - Extracting Fluos from .vols to Fluo folder");
    phase.procedure();
    const std::map<std::string, int> stacks = stacksIn(output());
    // Six positions times two channels. The GFP channel appears as FITC in the file names.
    EXPECT_EQ(stacks.size(), 12u);
    // Three pages although this location's projection at cycle 1 is damaged: fluorescence is
    // exported independently of it.
    EXPECT_EQ(stacks.at("singles_wellB3_FITC.tiff"), 3);
    EXPECT_EQ(stacks.at("singles_wellB3_DAPI.tiff"), 3);
    EXPECT_EQ(stacks.at("singles_wellB3_loc01_DAPI.tiff"), 3);
    EXPECT_EQ(stacks.at("grid_wellC5_gridscan3_FITC.tiff"), 3);
    const std::vector<cv::Mat> pages = test::opencvPages(output() / "grid_wellC5_gridscan3_FITC.tiff");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].type(), CV_8UC1);
    // Compares one pixel per page with the generator's value for tile 3, that cycle and GFP, so a
    // mixed-up tile or channel or a wrong page order can show. Row 5 and column 7 differ, which
    // helps to reveal swapped axes.
    for (int cycle = 0; cycle < 3; ++cycle)
        EXPECT_EQ(pages[cycle].at<unsigned char>(5, 7), testing::fluoPixel(3, cycle, FluoChannel::GFP, 5, 7));
}

TEST(AreaLookup, ALocationOutsideEveryAreaIsOutOfRange)
{
    const acquisition::ParametrizedAreaList areas(
        std::vector<acquisition::ParametrizedArea>{namedArea("singles", 1, 0, 1, 7, rasterGrid(1, 1))});
    // The area covers column 1, so column 5 lies outside. The lookup must throw there and not fall
    // back to some area.
    EXPECT_EQ(areaOf(areas, testing::locationAt(1, 2, 0)).areaName().value(), "singles");
    EXPECT_THROW(areaOf(areas, testing::locationAt(5, 1, 0)), std::out_of_range);
}

TEST_F(ExportPhases, NothingToExportCreatesNoFolder)
{
    const storage::AsyncXvolArchive& xvol = open("five.xvol");
    FluoPhase fluo(output(), xvol);
    fluo.procedure();
    StitchFluoPhase stitched(output(), xvol);
    stitched.procedure();
    RIFluoOverlayPhase overlays(output(), xvol);
    overlays.procedure();
    // One check for the three phases: they share the output path, so a folder made by any of them
    // would still be there.
    EXPECT_FALSE(fs::exists(output()));
}

TEST_F(ExportPhases, GridsBecomeStitchedStacksPerLocationAndContent)
{
    const storage::AsyncXvolArchive& xvol = open("stitch.xvol");
    StitchRiPhase ri(output(), xvol);
    EXPECT_EQ(ri.name(), "Stitch Phase - Stitching MIPs from .xvol and exporting to stitched MIP folder");
    StitchFluoPhase fluo(output(), xvol);
    EXPECT_EQ(fluo.name(), "Stitch Phase - Stitching fluo images from .xvol and exporting to stitched fluo folder");
    const zv::test::LogCapture log;
    // Both phases write into the same folder; the content part of the names, RI_MIP or a channel,
    // keeps their files apart.
    ri.procedure();
    fluo.procedure();
    // The second location of the well carries its number; its grid at cycle 4 lacks a tile.
    EXPECT_EQ(stacksIn(output()), (std::map<std::string, int>{{"scan_wellD2_RI_MIP_stitched.tiff", 10},
                                                              {"scan_wellD2_FITC_stitched.tiff", 4},
                                                              {"scan_wellD2_DAPI_stitched.tiff", 4},
                                                              {"scan_wellD2_loc01_RI_MIP_stitched.tiff", 9},
                                                              {"scan_wellD2_loc01_FITC_stitched.tiff", 4},
                                                              {"scan_wellD2_loc01_DAPI_stitched.tiff", 4}}));
    // The incomplete grid is logged once, with the tiles found against the nine expected.
    EXPECT_EQ(log.matching("Expected 9 gridscan images, found 8").size(), 1u);
    const std::vector<cv::Mat> pages = test::opencvPages(output() / "scan_wellD2_RI_MIP_stitched.tiff");
    ASSERT_EQ(pages.size(), 10u);
    EXPECT_EQ(pages[0].type(), CV_32FC1);
    EXPECT_EQ(test::opencvPages(output() / "scan_wellD2_FITC_stitched.tiff")[0].type(), CV_8UC1);
}

TEST_F(ExportPhases, AGridNoRasterHoldsEndsThePhaseAndKeepsTheClosedStacks)
{
    const storage::AsyncXvolArchive& xvol = open("five.xvol");
    StitchRiPhase phase(output(), xvol);
    try {
        phase.procedure();
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        // Five images cannot fill the 2 x 2 raster named in the text. Unlike a missing tile, which
        // costs one page, this ends the phase.
        EXPECT_STREQ(e.what(), "Some assumptions are not fulfilled. Cannot continue! - 5 images, 5 gridscans = 2 x 2");
    }
    // The C2 stack was complete before the failure and keeps its two cycles; the grid of five
    // leaves no file at all.
    EXPECT_EQ(stacksIn(output()), (std::map<std::string, int>{{"four_wellC2_RI_MIP_stitched.tiff", 2}}));
}

// ---- overlays of the stitched stacks ----

TEST_F(ExportPhases, StitchOverlaysPairFluorescencePagesWithTheProjectionPagesOfTheirCycles)
{
    const storage::AsyncXvolArchive& xvol = open("stitch.xvol");
    // Only the first location's stacks are copied, because the phase refuses names with a location
    // part.
    copyStitched(
        {"scan_wellD2_RI_MIP_stitched.tiff", "scan_wellD2_FITC_stitched.tiff", "scan_wellD2_DAPI_stitched.tiff"});
    StitchOverlayPhase phase(output(), xvol);
    EXPECT_EQ(phase.name(), "Stitch Overlay Phase - Compute RI/Fluo overlays from stitched images in stitched folder");
    phase.procedure();
    const std::map<std::string, int> stacks = stacksIn(output());
    EXPECT_EQ(stacks.at("scan_wellD2_FITC_Overlay_stitched.tiff"), 4);
    EXPECT_EQ(stacks.at("scan_wellD2_DAPI_Overlay_stitched.tiff"), 4);
    // Three copied stacks and two overlays: the phase writes into the folder it reads.
    EXPECT_EQ(stacks.size(), 5u);

    // With fire_each 3 the pages 0, 1, 2, 3 belong to the cycles 0, 1, 4, 7: the overlay of page 2
    // is the one drawn over projection page 4.
    const auto ri = file_loader::loadTiffStack(output() / "scan_wellD2_RI_MIP_stitched.tiff");
    const auto fluo = file_loader::loadFluoTiffStack(output() / "scan_wellD2_FITC_stitched.tiff");
    // Number of pixels in one page. The loaded stack is one block of consecutive pages, so page n
    // starts at n times this value.
    const std::size_t riPlane = static_cast<std::size_t>(ri.second[1]) * ri.second[2];
    const std::size_t fluoPlane = static_cast<std::size_t>(fluo.second[1]) * fluo.second[2];
    // The stacks are used for pixels and dimensions, while a plane also needs annotations. Those
    // are taken from the archive's frame at cycle 0, tile 0, and used for every expected page.
    QFuture<framedata::RIPlane> mip = xvol.maxProj(FrameIdentifier(CycleId(0), testing::locationAt(3, 1, 0), 0));
    mip.waitForFinished();
    QFuture<storage::AsyncXvolArchive::Preview> preview =
        xvol.fluoPreview(FrameIdentifier(CycleId(0), testing::locationAt(3, 1, 0), 0), FluoChannel::GFP);
    preview.waitForFinished();
    const framedata::FluoImage annotated = storage::asFluoImage(preview.result());
    // Cuts one page out of each stack and draws the overlay directly, without the phase. The pages
    // are copied because a plane takes ownership of its buffer. The float page needs sizeof(float)
    // bytes per pixel, the fluorescence page one.
    const auto overlayOf = [&](int riPage, int fluoPage) {
        auto plane = std::make_unique<float[]>(riPlane);
        std::memcpy(plane.get(), ri.first.get() + riPage * riPlane, riPlane * sizeof(float));
        auto pixels = std::make_unique<unsigned char[]>(fluoPlane);
        std::memcpy(pixels.get(), fluo.first.get() + fluoPage * fluoPlane, fluoPlane);
        return image_manip::createFluoOverlay(
            framedata::RIPlane({ri.second[1], ri.second[2]}, std::move(plane), mip.result().annotations()),
            {framedata::FluoImage({fluo.second[1], fluo.second[2]}, std::move(pixels), annotated.annotations())});
    };
    const zv::test::TemporaryDir expected;
    {
        Sequentializer writer(true, false);
        // Projection page first, fluorescence page second. Pairing equal page numbers would draw
        // fluorescence page 2 over projection page 2 instead of 4.
        for (const auto& [riPage, fluoPage] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {4, 2}, {7, 3}})
            writer.addColorImage(overlayOf(riPage, fluoPage), bp(expected.path()) / "expected.tiff");
        // The expected images take the same way through a TIFF file as the phase's own, so both
        // sides are compared after writing and reading; the file has to be finished before it is
        // read.
        writer.finish();
    }
    const std::vector<cv::Mat> written = test::opencvPages(output() / "scan_wellD2_FITC_Overlay_stitched.tiff");
    const std::vector<cv::Mat> wanted = test::opencvPages(bp(expected.path()) / "expected.tiff");
    ASSERT_EQ(written.size(), 4u);
    ASSERT_EQ(wanted.size(), 4u);
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        // The infinity norm is the largest difference of any pixel, so 0 means that the pages are
        // identical.
        EXPECT_EQ(cv::norm(written[page], wanted[page], cv::NORM_INF), 0.0);
    }
}

TEST_F(ExportPhases, AShortProjectionStackIsReportedLikeAMissingOne)
{
    const storage::AsyncXvolArchive& xvol = open("stitch.xvol");
    // Without the projection stack, because a shortened one is written under that name below.
    copyStitched({"scan_wellD2_FITC_stitched.tiff"});
    // The first five pages of the projection stack: the fluorescence page of cycle 7 finds none.
    {
        const auto ri = file_loader::loadTiffStack(stitched() / "scan_wellD2_RI_MIP_stitched.tiff");
        QFuture<framedata::RIPlane> mip = xvol.maxProj(FrameIdentifier(CycleId(0), testing::locationAt(3, 1, 0), 0));
        mip.waitForFinished();
        const std::size_t plane = static_cast<std::size_t>(ri.second[1]) * ri.second[2];
        Sequentializer writer(true, true);
        // Pages 0 to 4 serve the fluorescence pages of cycles 0, 1 and 4; the fourth one needs
        // page 7, beyond the end.
        for (int page = 0; page < 5; ++page) {
            auto pixels = std::make_unique<float[]>(plane);
            std::memcpy(pixels.get(), ri.first.get() + page * plane, plane * sizeof(float));
            writer.addFrame(
                framedata::RIPlane({ri.second[1], ri.second[2]}, std::move(pixels), mip.result().annotations()),
                output() / "scan_wellD2_RI_MIP_stitched.tiff");
        }
        // The stack has to be complete on disk before the phase opens it.
        writer.finish();
    }
    StitchOverlayPhase phase(output(), xvol);
    try {
        phase.procedure();
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Couldn't find associated MIP stitch image for D2 in cycle 7");
    }
    // The three overlays drawn before the failure stay in a readable file.
    EXPECT_EQ(test::tiffinfoPages(output() / "scan_wellD2_FITC_Overlay_stitched.tiff"), 3);
}

TEST_F(ExportPhases, StitchOverlaysRefuseALocationPartAndReturnWithoutAFolder)
{
    const storage::AsyncXvolArchive& xvol = open("stitch.xvol");
    // The folder does not exist yet: the phase must return quietly and must not create it.
    StitchOverlayPhase missing(output(), xvol);
    missing.procedure();
    EXPECT_FALSE(fs::exists(output()));

    // Both stacks are present and belong together, so the refusal comes from the "loc01" in their
    // names and not from a missing partner.
    copyStitched({"scan_wellD2_loc01_RI_MIP_stitched.tiff", "scan_wellD2_loc01_FITC_stitched.tiff"});
    StitchOverlayPhase phase(output(), xvol);
    try {
        phase.procedure();
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Multi location is not support for StitchOverlayPhase.");
    }
}

TEST_F(ExportPhases, StitchOverlaysReadOnlyRegularStitchedFiles)
{
    const storage::AsyncXvolArchive& xvol = open("stitch.xvol");
    copyStitched({"scan_wellD2_RI_MIP_stitched.tiff", "scan_wellD2_FITC_stitched.tiff"});
    // Neither a link with a stitched name nor a file of another name is read: either would end the
    // phase with the loader's error.
    const zv::test::TemporaryDir elsewhere;
    const fs::path target = bp(elsewhere.path()) / "not_a_stack.tiff";
    std::ofstream(target.string()) << "not a TIFF";
    // The name fits the pattern of stitched files, so only the check for a regular file keeps the
    // link out.
    fs::create_symlink(target, output() / "x_stitched.tiff");
    std::ofstream((output() / "notes.txt").string()) << "not a TIFF";
    StitchOverlayPhase phase(output(), xvol);
    phase.procedure();
    // The proper pair in the same folder is still handled in full, with one overlay for each of
    // the four fluorescence pages.
    EXPECT_EQ(test::tiffinfoPages(output() / "scan_wellD2_FITC_Overlay_stitched.tiff"), 4);
    // The link must still be there with its old target, neither removed nor replaced.
    EXPECT_EQ(fs::read_symlink(output() / "x_stitched.tiff"), target);
}

// ---- overlays of each frame ----

TEST_F(ExportPhases, EachFrameGivesAnOverlayPerChannelAndOneOfAllChannels)
{
    const storage::AsyncXvolArchive& xvol = open("export.xvol");
    RIFluoOverlayPhase phase(output(), xvol);
    EXPECT_EQ(phase.name(), "RI Fluo-Overlay Phase - Extracting Fluo and MIP and creating overlays.");
    const zv::test::LogCapture log;
    phase.procedure();
    const std::map<std::string, int> stacks = stacksIn(output());
    // Six positions with three stacks each: DAPI, FITC and both channels together.
    EXPECT_EQ(stacks.size(), 18u);
    // Channels in the archive's order; the damaged projection costs its frame's three pages.
    EXPECT_EQ(stacks.at("singles_wellB3_loc01_RI_MIP_DAPI.tiff"), 3);
    EXPECT_EQ(stacks.at("singles_wellB3_loc01_RI_MIP_FITC.tiff"), 3);
    EXPECT_EQ(stacks.at("singles_wellB3_loc01_RI_MIP_DAPI_FITC.tiff"), 3);
    // Two pages, as the frame with the damaged projection gives no overlay.
    EXPECT_EQ(stacks.at("singles_wellB3_RI_MIP_DAPI_FITC.tiff"), 2);
    EXPECT_EQ(stacks.at("grid_wellC5_gridscan2_RI_MIP_DAPI_FITC.tiff"), 3);
    // One line for the damaged frame, not one for each of the three overlays it would have given.
    EXPECT_EQ(log.matching("Creating MIP-Fluo overlays failed with error message: ").size(), 1u);
}

TEST_F(ExportPhases, ACancelEndsTheOverlaysAfterTheCurrentFrameWithTheFilesClosed)
{
    const storage::AsyncXvolArchive& xvol = open("export.xvol");
    RIFluoOverlayPhase phase(output(), xvol);
    // Cancelled while the damaged frame (the first location's second cycle) is handled.
    const auto sink =
        std::make_shared<zv::test::CallOnLogLine>("Creating MIP-Fluo overlays failed", [&phase] { phase.cancel(); });
    opsLog()->sinks().push_back(sink);
    phase.procedure();
    // The sink's call holds a reference to the local phase, so it must leave the shared logger
    // before the test ends. pop_back() removes the right one because it was added last.
    opsLog()->sinks().pop_back();
    // Cycle 0 gave one page per stack, cycle 1 is the damaged frame, and the cancel keeps cycle 2
    // and the other locations from being handled. Reading the page counts also shows that the
    // files were closed properly.
    EXPECT_EQ(stacksIn(output()), (std::map<std::string, int>{{"singles_wellB3_RI_MIP_DAPI.tiff", 1},
                                                              {"singles_wellB3_RI_MIP_FITC.tiff", 1},
                                                              {"singles_wellB3_RI_MIP_DAPI_FITC.tiff", 1}}));
}

} // namespace
} // namespace zv::data_ops
