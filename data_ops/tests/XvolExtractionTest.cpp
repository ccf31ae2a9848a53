/*
 * Extracts a small two-cycle experiment from end to end and checks the files written, the errors
 * reported and the folder opened at the end. The fixture writes and loads X.xvol, and its helper
 * starts the extraction and waits for completion while an ExtractionRun records the events. One
 * test extracts twice to see which existing files survive; the other removes a stored fluorescence
 * record first, which requires closing the experiment and loading it again.
 */
#include <data_ops/testing/AppConfigFolder.h>
#include "ExtractionRun.h"
#include "TiffReading.h"

#include <data_ops/DataOps.h>
#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>

#include <storage/OpenedFilesCoordinator.h>

#include <definitions/FrameIdentifier.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <QTest>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace zv::data_ops {
namespace {

namespace fs = boost::filesystem;
using test::ExtractionRun;
using test::filesBelow;
using test::readAll;
using testing::namedArea;
using testing::rasterGrid;

// Longest wait for one extraction, in milliseconds; a run not done within a minute fails the check
// in extract().
constexpr int WAIT_MS = 60000;

/// The .xvol of this program, "X.xvol": a single location at B3 and a 2 x 2 grid at C5, two
/// cycles, fluorescence in one channel; opened by an opened-files coordinator.
class XvolExtraction : public ::testing::Test
{
protected:
    // Locations count from zero, so (1, 2) is B3 and (2, 4) is C5. The load is checked with
    // EXPECT, as ASSERT cannot be used in a constructor.
    XvolExtraction()
    {
        testing::ExperimentPlan plan;
        plan.locations = {testing::locationAt(1, 2, 0), testing::locationAt(2, 4, 0)};
        plan.areas = {namedArea("single", 1, 0, 1, 7, rasterGrid(1, 1), {FluoChannel::GFP}),
                      namedArea("grid", 2, 0, 2, 7, rasterGrid(2, 2), {FluoChannel::GFP})};
        plan.channels = {FluoChannel::GFP};
        testing::writeExperiment(folder() / "X.xvol", plan);
        EXPECT_TRUE(m_coordinator.load(folder() / "X.xvol"));
    }
    // The body runs before the members are destroyed, so the experiment is closed while its folder
    // still exists.
    ~XvolExtraction() override { m_coordinator.close(false); }

    // The recorder is attached before the start so that no event is missed. After a timeout the
    // check fails but the partly filled record is still returned, so callers go on to their own
    // checks.
    ExtractionRun extract()
    {
        ExtractionRun run;
        auto coordinator = createPhaseCoordinator(m_coordinator, run.opener());
        run.attach(*coordinator);
        coordinator->extract();
        EXPECT_TRUE(zv::test::waitUntil([&] { return run.done; }, std::chrono::milliseconds(WAIT_MS)));
        return run;
    }

    fs::path folder() const { return fs::path(m_folder.path().string()); }
    fs::path output() const { return folder() / "X_extracted_data"; }

    // Members are destroyed in reverse order, so the configuration folder outlives both the
    // experiment's folder and the coordinator.
    testing::AppConfigFolder m_config;
    zv::test::TemporaryDir m_folder;
    storage::OpenedFilesCoordinator m_coordinator;
};

TEST_F(XvolExtraction, OneCallWritesTheThreeFoldersAndARerunKeepsTheUsersFiles)
{
    const ExtractionRun first = extract();
    EXPECT_TRUE(first.errors.empty());
    // Exactly one folder is opened, and it is the output folder itself rather than one of its
    // three subfolders.
    EXPECT_EQ(first.opened, std::vector<fs::path>{output()});
    std::set<std::string> folders;
    for (const auto& entry : fs::directory_iterator(output()))
        folders.insert(entry.path().filename().string());
    EXPECT_EQ(folders, (std::set<std::string>{"MIPs", "Fluo", "Stitched"}));
    const std::set<std::string> files = filesBelow(output());
    // The file of the single location has no gridscan part, while those of the grid carry their
    // index.
    for (const char* name : {"MIPs/single_wellB3_RI_MIP.tiff", "MIPs/grid_wellC5_gridscan0_RI_MIP.tiff"})
        EXPECT_EQ(files.count(name), 1u) << name;
    for (const char* kind : {"Fluo/", "Stitched/"}) {
        // rfind with position 0 can match only at the start, so this asks whether some file lies
        // below that folder.
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& file) {
            return file.rfind(kind, 0) == 0;
        })) << kind;
    }

    // One file goes beside the three folders and one stale file into each of them. The streams are
    // temporaries, closed before the second extraction starts.
    std::ofstream(output() / "user.txt") << "mine";
    for (const char* kind : {"MIPs", "Fluo", "Stitched"})
        std::ofstream(output() / kind / "stale.tiff") << "old";
    const ExtractionRun second = extract();
    EXPECT_TRUE(second.errors.empty());
    // The files of the first run plus user.txt: each stale.tiff must be gone, and nothing else may
    // be lost or added.
    std::set<std::string> expected = files;
    expected.insert("user.txt");
    EXPECT_EQ(filesBelow(output()), expected);
    EXPECT_EQ(readAll(output() / "user.txt"), "mine");
}

// A fluorescence preview that does not convert is logged and left out; its stack keeps the pages
// of the other cycles and the extraction goes on to its end.
TEST_F(XvolExtraction, AFluorescencePreviewThatDoesNotConvertIsSkippedWithItsWarning)
{
    // The record is dropped while the file is closed, and the load below then opens the altered
    // experiment.
    m_coordinator.close(false);
    testing::dropFluoRecord(folder() / "X.xvol", FrameIdentifier(CycleId(0), testing::locationAt(1, 2, 0), -1),
                            FluoChannel::GFP);
    ASSERT_TRUE(m_coordinator.load(folder() / "X.xvol"));
    zv::test::LogCapture log;
    const ExtractionRun run = extract();
    EXPECT_TRUE(run.errors.empty()) << (run.errors.empty() ? "" : run.errors.front());
    EXPECT_TRUE(log.contains("Cannot convert image preview to fluoImage", spdlog::level::err));
    EXPECT_FALSE(log.contains("Incomplete TIFF files"));
    std::vector<std::string> stacks;
    for (const std::string& file : filesBelow(output())) {
        // Keeps the stacks of the single area, the one whose record was dropped; those of the grid
        // are left out.
        if (file.rfind("Fluo/single_", 0) == 0)
            stacks.push_back(file);
    }
    // One location in one channel gives one stack. ASSERT also guards the front() below.
    ASSERT_EQ(stacks.size(), 1u);
    // Two cycles less the dropped one leave one page. A file that tiffinfo cannot read gives -1
    // and fails too.
    EXPECT_EQ(test::tiffinfoPages(output() / stacks.front()), 1);
}

} // namespace
} // namespace zv::data_ops
