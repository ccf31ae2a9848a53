#include "ExtractionRun.h"
#include "TiffReading.h"
#include "phases/SegmentationImagesPhase.h"

#include <data_ops/DataOps.h>
#include <data_ops/testing/SegBuilder.h>

#include <record_store/SegmentationWriteTransaction.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <QTest>

#include <boost/filesystem/operations.hpp>

#include <opencv2/core.hpp>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace zv::data_ops {
namespace {

namespace fs = boost::filesystem;
using storage::PopulationId;
using storage::ResultId;
using test::ExtractionRun;
using test::filesBelow;

constexpr int WAIT_MS = 60000;
constexpr int SIDE = 64;
using test::halvesMask;

/// The .seg of this program. Result I, measured at B3 at cycles 0 and 1 with a fluorescence
/// image each: "cells" (1) and "nuclei" (2) with masks of their own and a settings row asking
/// for everything; "big" (3), objects {2} of the cells' masks, with one row filtered by the cells
/// asking for masks and overlays. Result E: "idle" (1) with masks and no image settings row;
/// "empty" (2) with a row asking for everything and no masks. Result G: "cells" (1) with masks at
/// both cycles; "part" (2), filtered by the cells, with objects at cycle 0 only.
class SegmentationImagesPhaseTest : public ::testing::Test
{
protected:
    SegmentationImagesPhaseTest()
    {
        testing::SegBuilder builder(m_seg.storage());
        m_i = builder.addResult("I");
        m_e = builder.addResult("E");
        m_g = builder.addResult("G");
        builder.addPopulation(m_i, PopulationId(1), "cells", {"ff0000", "00ff00"});
        builder.addPopulation(m_i, PopulationId(2), "nuclei", {"0000ff"});
        testing::PopulationExport big;
        big.colors = {"ffff00"};
        big.exportMips = big.exportMasks = big.exportOverlays = false;
        builder.addPopulation(m_i, PopulationId(3), "big", big);
        builder.addImagesExport(m_i, PopulationId(3), std::pair(m_i, PopulationId(1)), false, true, true);
        testing::PopulationExport idle;
        idle.exportMips = idle.exportMasks = idle.exportOverlays = false;
        builder.addPopulation(m_e, PopulationId(1), "idle", idle);
        builder.addPopulation(m_e, PopulationId(2), "empty", {"ffffff"});
        builder.addPopulation(m_g, PopulationId(1), "cells", {"ff0000"});
        builder.addPopulation(m_g, PopulationId(2), "part", big);
        builder.addImagesExport(m_g, PopulationId(2), std::pair(m_g, PopulationId(1)), false, false, true);
        for (const int cycle : {0, 1}) {
            for (const PopulationId population : {PopulationId(1), PopulationId(2)})
                builder.addMask(m_i, population, m_b3, CycleId(cycle), halvesMask());
            builder.addMaskObjects(m_i, PopulationId(3), PopulationId(1), m_b3, CycleId(cycle), {2});
            builder.addMask(m_e, PopulationId(1), m_b3, CycleId(cycle), halvesMask());
            builder.addMask(m_g, PopulationId(1), m_b3, CycleId(cycle), halvesMask());
            builder.transaction().addFluo(testing::fluoImage(SIDE, SIDE, m_b3, cycle, FluoChannel::GFP));
        }
        builder.addMaskObjects(m_g, PopulationId(2), PopulationId(1), m_b3, CycleId(0), {1});
        builder.commit();
    }

    /// Runs the images phase of result into new folders below the output folder.
    void run(ResultId result, const std::string& name)
    {
        SegmentationImagesPhase phase(out() / "MIPs", out() / "fluos", out() / "masks", out() / "overlays",
                                      m_seg.storage(), result, name);
        phase.procedure();
    }

    fs::path out() const { return fs::path(m_out.path().string()); }

    testing::SegFile m_seg;
    zv::test::TemporaryDir m_out;
    ResultId m_i;
    ResultId m_e;
    ResultId m_g;
    const Location m_b3 = testing::locationAt(1, 2, 0);
};

TEST_F(SegmentationImagesPhaseTest, SeveralPopulationsNameEveryMaskAndOverlay)
{
    run(m_i, "I");
    // The projections and fluorescence images only once, for the first population's rows; the
    // filtered population's mask stack holds the cells' masks and its overlay ends with their name.
    const std::set<std::string> expected = {
        "MIPs/I_wellB3_MIP.tiff",
        "fluos/I_wellB3_FITC.tiff",
        "masks/I_wellB3_mask_cells.tiff",
        "masks/I_wellB3_mask_nuclei.tiff",
        "masks/I_wellB3_mask_big.tiff",
        "overlays/I_wellB3_overlay_cells.tiff",
        "overlays/I_wellB3_overlay_nuclei.tiff",
        "overlays/I_wellB3_overlay_big_cells.tiff",
    };
    ASSERT_EQ(filesBelow(out()), expected);
    for (const std::string& file : expected)
        EXPECT_EQ(test::tiffinfoPages(out() / file), 2) << file;

    const std::vector<std::pair<std::string, std::vector<std::string>>> pageTypes = {
        {"MIPs/I_wellB3_MIP.tiff", {"Bits/Sample: 32", "Sample Format: IEEE floating point"}},
        {"fluos/I_wellB3_FITC.tiff", {"Bits/Sample: 8", "Samples/Pixel: 1"}},
        {"masks/I_wellB3_mask_big.tiff", {"Bits/Sample: 16", "Samples/Pixel: 1"}},
        {"overlays/I_wellB3_overlay_big_cells.tiff", {"Bits/Sample: 8", "Samples/Pixel: 4"}},
    };
    for (const auto& [file, lines] : pageTypes) {
        const std::string info = test::tiffinfoText(out() / file);
        for (const std::string& line : lines)
            EXPECT_NE(info.find(line), std::string::npos) << file << ": " << line << "\n" << info;
    }

    const std::vector<cv::Mat> cellsMasks = test::opencvPages(out() / "masks/I_wellB3_mask_cells.tiff");
    const std::vector<cv::Mat> bigMasks = test::opencvPages(out() / "masks/I_wellB3_mask_big.tiff");
    const std::vector<cv::Mat> cellsOverlays = test::opencvPages(out() / "overlays/I_wellB3_overlay_cells.tiff");
    const std::vector<cv::Mat> bigOverlays = test::opencvPages(out() / "overlays/I_wellB3_overlay_big_cells.tiff");
    ASSERT_EQ(bigMasks.size(), 2u);
    ASSERT_EQ(bigOverlays.size(), 2u);
    ASSERT_EQ(cellsOverlays.size(), 2u);
    for (std::size_t page = 0; page < 2; ++page) {
        EXPECT_EQ(cv::countNonZero(cellsMasks[page] != bigMasks[page]), 0) << page;
        ASSERT_EQ(bigOverlays[page].channels(), 4);
        // The contours of object 2 (the bottom half) are drawn over the cells' overlay; the
        // top half, away from them, is the cells' overlay unchanged.
        const cv::Rect top(0, 0, SIDE, SIDE / 2 - 2);
        cv::Mat difference;
        cv::absdiff(cellsOverlays[page], bigOverlays[page], difference);
        EXPECT_EQ(cv::countNonZero(difference(top).reshape(1)), 0) << page;
        EXPECT_GT(cv::countNonZero(difference.reshape(1)), 0) << page;
    }
}

TEST_F(SegmentationImagesPhaseTest, NothingToExportCreatesNoFolder)
{
    // "idle" has masks and no settings row, "empty" a row and no masks.
    run(m_e, "E");
    EXPECT_TRUE(fs::is_empty(out()));
}

TEST_F(SegmentationImagesPhaseTest, APopulationMissingAtAPlaceFailsTheExtraction)
{
    zv::test::LogCapture log;
    ExtractionRun run;
    auto coordinator = createSegmentationCoordinator(m_seg.storage(), m_seg.path(), m_g, run.opener());
    run.attach(*coordinator);
    coordinator->extract();
    ASSERT_TRUE(zv::test::waitUntil([&] { return run.done; }, std::chrono::milliseconds(WAIT_MS)));
    // "part" has no objects at cycle 1: the extraction reports it rather than success with the
    // stacks short of a page.
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0], "Failed to fetch the source mask with resultId " + std::to_string(m_g.value())
                                 + ", populationId 2, loc B3 and cycle 1.");
}

} // namespace
} // namespace zv::data_ops
