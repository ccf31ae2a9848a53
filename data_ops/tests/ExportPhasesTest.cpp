#include "AppConfigFolder.h"
#include "TiffReading.h"
#include "phases/AreaLookup.h"
#include "phases/FluoPhase.h"
#include "phases/MipPhase.h"
#include "phases/StitchFluoPhase.h"
#include "phases/StitchRiPhase.h"

#include <data_ops/LogAndThrow.h>
#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>

#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/XvolLayout.h>

#include <definitions/sarnik/zv_paths.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace zv::data_ops {
namespace {

namespace fs = boost::filesystem;
using testing::namedArea;
using testing::rasterGrid;

fs::path bp(const std::filesystem::path& path)
{
    return fs::path(path.string());
}

/// File name -> pages, as tiffinfo counts them, of every file of folder.
std::map<std::string, int> stacksIn(const fs::path& folder)
{
    std::map<std::string, int> stacks;
    for (const auto& entry : fs::directory_iterator(folder))
        stacks[entry.path().filename().string()] = test::tiffinfoPages(entry.path());
    return stacks;
}

bool isCycle(int cycle, std::initializer_list<int> cycles)
{
    return std::find(cycles.begin(), cycles.end(), cycle) != cycles.end();
}

class ExportPhases : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new zv::test::TemporaryDir();
        // Two singles in one well (numbers 0 and 1) and a 2 x 2 grid, three cycles, two channels;
        // the projection of the first single at cycle 1 is damaged.
        testing::ExperimentPlan plan;
        plan.locations = {testing::locationAt(1, 2, 0), testing::locationAt(1, 2, 1), testing::locationAt(2, 4, 0)};
        plan.areas = {namedArea("singles", 1, 0, 1, 7, rasterGrid(1, 1), {FluoChannel::GFP, FluoChannel::DAPI}),
                      namedArea("grid", 2, 0, 2, 7, rasterGrid(2, 2), {FluoChannel::GFP, FluoChannel::DAPI})};
        plan.cycles = 3;
        plan.channels = {FluoChannel::GFP, FluoChannel::DAPI};
        testing::writeExperiment(archive("export.xvol"), plan);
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
        stitch.skipFluo = [](const Location&, int, int cycle, FluoChannel) { return !isCycle(cycle, {0, 3, 6, 9}); };
        stitch.skipVolume = [](const Location& location, int index, int cycle) {
            return location.numberWithinWell().value() == 1 && index == 4 && cycle == 4;
        };
        testing::writeExperiment(archive("stitch.xvol"), stitch);

        // A 2 x 2 grid, then a grid of five positions that no raster holds.
        testing::ExperimentPlan five;
        five.locations = {testing::locationAt(2, 1, 0), testing::locationAt(4, 1, 0)};
        five.areas = {namedArea("four", 2, 0, 2, 7, rasterGrid(2, 2)),
                      namedArea("five", 4, 0, 4, 7, testing::unplacedGrid(5))};
        five.cycles = 2;
        testing::writeExperiment(archive("five.xvol"), five);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    static fs::path archive(const std::string& name) { return bp(s_folder->path()) / name; }

    const storage::AsyncXvolArchive& open(const std::string& name)
    {
        EXPECT_TRUE(m_coordinator.load(archive(name)));
        return m_coordinator.mainXvolFile();
    }

    fs::path output() const { return bp(m_output.path()) / "out"; }

    test::AppConfigFolder m_config;
    zv::test::TemporaryDir m_output;
    storage::OpenedFilesCoordinator m_coordinator;
    static zv::test::TemporaryDir* s_folder;
};

zv::test::TemporaryDir* ExportPhases::s_folder = nullptr;

TEST_F(ExportPhases, ProjectionsBecomeOneStackPerLocationAndTileWithoutTheDamagedPage)
{
    const storage::AsyncXvolArchive& xvol = open("export.xvol");
    MipPhase phase(output(), xvol);
    EXPECT_EQ(phase.name(), "MIP Phase - Extracting MIPs from .xvol to MIP folder");
    const zv::test::LogCapture log;
    phase.procedure();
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
    EXPECT_NE(cv::norm(pages[0], pages[1]), 0.0);
}

TEST_F(ExportPhases, FluorescenceBecomesOneStackPerLocationTileAndChannel)
{
    const storage::AsyncXvolArchive& xvol = open("export.xvol");
    FluoPhase phase(output(), xvol);
    EXPECT_EQ(phase.name(), "Fluo Phase - Extracting Fluos from .vols to Fluo folder");
    phase.procedure();
    const std::map<std::string, int> stacks = stacksIn(output());
    EXPECT_EQ(stacks.size(), 12u);
    EXPECT_EQ(stacks.at("singles_wellB3_FITC.tiff"), 3);
    EXPECT_EQ(stacks.at("singles_wellB3_DAPI.tiff"), 3);
    EXPECT_EQ(stacks.at("singles_wellB3_loc01_DAPI.tiff"), 3);
    EXPECT_EQ(stacks.at("grid_wellC5_gridscan3_FITC.tiff"), 3);
    const std::vector<cv::Mat> pages = test::opencvPages(output() / "grid_wellC5_gridscan3_FITC.tiff");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].type(), CV_8UC1);
    for (int cycle = 0; cycle < 3; ++cycle)
        EXPECT_EQ(pages[cycle].at<unsigned char>(5, 7), testing::fluoPixel(3, cycle, FluoChannel::GFP, 5, 7));
}

TEST(AreaLookup, ALocationOutsideEveryAreaIsOutOfRange)
{
    const acquisition::ParametrizedAreaList areas(
        std::vector<acquisition::ParametrizedArea>{namedArea("singles", 1, 0, 1, 7, rasterGrid(1, 1))});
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
    ri.procedure();
    fluo.procedure();
    // The second location of the well carries its number; its grid at cycle 4 lacks a tile.
    EXPECT_EQ(stacksIn(output()), (std::map<std::string, int>{{"scan_wellD2_RI_MIP_stitched.tiff", 10},
                                                              {"scan_wellD2_FITC_stitched.tiff", 4},
                                                              {"scan_wellD2_DAPI_stitched.tiff", 4},
                                                              {"scan_wellD2_loc01_RI_MIP_stitched.tiff", 9},
                                                              {"scan_wellD2_loc01_FITC_stitched.tiff", 4},
                                                              {"scan_wellD2_loc01_DAPI_stitched.tiff", 4}}));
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
    EXPECT_THROW(phase.procedure(), std::exception);
    EXPECT_EQ(stacksIn(output()), (std::map<std::string, int>{{"four_wellC2_RI_MIP_stitched.tiff", 2}}));
}

} // namespace
} // namespace zv::data_ops
