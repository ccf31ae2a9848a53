/*
 * The tests here run a whole segmentation extraction against a small .seg and judge it by the
 * files, reported errors and log lines it leaves behind. The fixture fills and commits the .seg
 * once per test, then `extract` drives a coordinator to its end and hands back what the run
 * reported. Expected file names, page counts and CSV rows all follow from the fixture's data, so a
 * change there has to be carried into the expectations. Three tests need no extraction: they check
 * path cleaning, path containment and timestamp formatting directly.
 */
#include "ExtractionRun.h"
#include "TiffReading.h"
#include "coordinators/PhaseLists.h"
#include "phases/SegmentationEventsPhase.h"
#include "utils/ExtractionPaths.h"

#include <data_ops/DataOps.h>
#include <data_ops/DataOpsEvents.h>
#include <data_ops/testing/SegBuilder.h>

#include <record_store/SegmentationWriteTransaction.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <QTest>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zv::data_ops {
namespace {

namespace fs = boost::filesystem;
using storage::PopulationId;
using storage::ResultId;
using test::ExtractionRun;
using test::filesBelow;
using test::readAll;

// Upper limit for one extraction, 60 seconds; a run that takes longer is recorded as a test
// failure.
constexpr int WAIT_MS = 60000;
constexpr int SIDE = 64;
using test::halvesMask;

/// The .seg of this program: result R1 with populations "cells" (1) and "nuclei" (2) over masks
/// at B3 #0 and B3 #7 at cycles 0 and 1, fluorescence at B3 #0, events; result R2, a child of
/// R1, with one population.
class SegmentationExtraction : public ::testing::Test
{
protected:
    // R1 is added first because R2 takes its id as parent. Nothing is extracted until the commit
    // at the end, so each test starts from the same stored data.
    SegmentationExtraction()
    {
        testing::SegBuilder builder(m_seg.storage());
        m_r1 = builder.addResult("R1");
        m_r2 = builder.addResult("R2", m_r1);
        builder.addPopulation(m_r1, PopulationId(1), "cells", {"ff0000", "00ff00"});
        builder.addPopulation(m_r2, PopulationId(1), "spots", {"0000ff"});
        // Two cycles are what give every expected stack its two pages. Fluorescence is added for
        // the plain location only, so the numbered one gets no fluorescence stack.
        for (int cycle : {0, 1}) {
            builder.addMask(m_r1, PopulationId(1), m_plain, CycleId(cycle), halvesMask());
            builder.addMask(m_r1, PopulationId(1), m_numbered, CycleId(cycle), halvesMask());
            builder.addMask(m_r2, PopulationId(1), m_plain, CycleId(cycle), halvesMask());
            builder.transaction().addFluo(testing::fluoImage(SIDE, SIDE, m_plain, cycle, FluoChannel::GFP));
        }
        // The events below need location ids, which `addMip` returns as the first of its results.
        // Cycle 5 lies outside the mask cycles 0 and 1, and the expected MIP stacks still have two
        // pages.
        const storage::LocationId plainId = builder.transaction().addMip(m_plain, CycleId(5), riPlane()).first;
        const storage::LocationId numberedId = builder.transaction().addMip(m_numbered, CycleId(5), riPlane()).first;
        // A location with a projection outside the results' cycles only: no result knows it.
        m_strayId = builder.transaction().addMip(testing::locationAt(4, 4, 0), CycleId(5), riPlane()).first;
        // The numbered location comes before the plain one on purpose: the CSV test expects them
        // the other way round, so insertion order alone would fail it. The other rows cover quotes
        // in a description, an event without timing and a location the result can't resolve.
        builder.transaction().addEvents({
            {m_r1, numberedId, PopulationId(1), 0, "say \"hi\"", storage::EventTiming{3599.6, "ffffff"}},
            {m_r1, plainId, PopulationId(1), 0, "start", storage::EventTiming{3725.4, "ffffff"}},
            {m_r1, plainId, PopulationId(1), 1, "no time", std::nullopt},
            {m_r1, m_strayId, PopulationId(1), 0, "lost", storage::EventTiming{1.0, "ffffff"}},
        });
        builder.commit();
    }

    framedata::RIPlane riPlane() const { return testing::riPlane(SIDE, SIDE, m_plain, 5); }

    /// Runs the extraction of result to its end; the run's report.
    ExtractionRun extract(ResultId result)
    {
        // Declared before the coordinator, which uses its opener and is attached to it, so that
        // the run is destroyed after the coordinator.
        ExtractionRun run;
        auto coordinator = createSegmentationCoordinator(m_seg.storage(), m_seg.path(), result, run.opener());
        run.attach(*coordinator);
        coordinator->extract();
        // EXPECT rather than ASSERT, since gtest's fatal assertions can't be used in a function
        // that returns a value. After a timeout the unfinished run is still returned.
        EXPECT_TRUE(zv::test::waitUntil([&] { return run.done; }, std::chrono::milliseconds(WAIT_MS)));
        return run;
    }

    // Lies beside the .seg, not inside a folder of its own; results go below its "analytics"
    // folder.
    fs::path output() const { return m_seg.path().parent_path() / "file_extracted_data"; }

    testing::SegFile m_seg;
    ResultId m_r1;
    ResultId m_r2;
    // Set only by the test that adds a result with a foreign name.
    ResultId m_evil;
    storage::LocationId m_strayId;
    // Row and column count from zero, so (1, 2) is well B3. A third value of 0 gives no location
    // suffix, while 7 gives "loc07" in file names and "Location 07" in the CSV.
    const Location m_plain = testing::locationAt(1, 2, 0);
    const Location m_numbered = testing::locationAt(1, 2, 7);
};

TEST(ExtractionPaths, NamesFromTheFileBecomeOnePathComponent)
{
    // Separators and control characters each become one underscore, so "../evil" turns into
    // ".._evil". Names that are empty, "." or ".." can't name a folder of their own and become "_"
    // as a whole, but "..." is an ordinary name and stays. The explicit length 5 keeps the NUL and
    // the "x" after it in the string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"R1", "R1"},
        {"my result 2", "my result 2"},
        {"../evil", ".._evil"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"", "_"},
        {".", "_"},
        {"..", "_"},
        {"tab\there", "tab_here"},
        {std::string("nul\0x", 5), "nul_x"},
        {"...", "..."},
    };
    for (const auto& [name, component] : cases)
        EXPECT_EQ(safePathComponent(name), component) << name;
}

TEST(ExtractionPaths, OnlyPathsStrictlyBelowTheFolderAreInside)
{
    zv::test::TemporaryDir temporary;
    const fs::path root = fs::path(temporary.path().string());
    fs::create_directories(root / "out" / "inner");
    fs::create_directories(root / "outside");
    // Paths through this link look as if they lie below "out" but resolve to its sibling, so
    // comparing the text of paths isn't enough.
    fs::create_directory_symlink(root / "outside", root / "out" / "link");
    EXPECT_NO_THROW(requireInside(root / "out" / "inner", root / "out"));
    // Folders that don't exist yet must be accepted too.
    EXPECT_NO_THROW(requireInside(root / "out" / "new" / "deeper", root / "out"));
    // The root itself is refused, as is "outer", which merely shares its first letters with "out".
    for (const fs::path& outside : {root / "out", root / "out" / ".." / "outside", root / "outer",
                                    root / "out" / "link", root / "out" / "link" / "MIPs"})
        EXPECT_THROW(requireInside(outside, root / "out"), RuntimeError) << outside;
}

TEST(SegmentationEventsTimestamp, RoundsToTheNearestSecond)
{
    // 3725.4 rounds to 3725 = 1 * 3600 + 2 * 60 + 5. 3599.6 rounds up to 3600 and carries into the
    // hours, a half rounds up, and hours run on past 24.
    EXPECT_EQ(SegmentationEventsPhase::formatTimestamp(3725.4), "01:02:05");
    EXPECT_EQ(SegmentationEventsPhase::formatTimestamp(3599.6), "01:00:00");
    EXPECT_EQ(SegmentationEventsPhase::formatTimestamp(0.5), "00:00:01");
    EXPECT_EQ(SegmentationEventsPhase::formatTimestamp(360000.0), "100:00:00");
}

TEST_F(SegmentationExtraction, EventsAreOneRowEachInLocationOrder)
{
    zv::test::LogCapture log;
    const ExtractionRun run = extract(m_r1);
    EXPECT_TRUE(run.errors.empty());
    // The line break comes before each row, so the file doesn't end with one. Quotes are doubled,
    // a missing time leaves an unquoted empty field, and the unresolved location comes last.
    const std::string expected = "\"Location\",\"Description\",\"Timestamp\""
                                 "\r\n\"B3\",\"start\",\"01:02:05\""
                                 "\r\n\"B3\",\"no time\","
                                 "\r\n\"B3, Location 07\",\"say \"\"hi\"\"\",\"01:00:00\""
                                 "\r\n\"Unknown\",\"lost\",\"00:00:01\"";
    EXPECT_EQ(readAll(output() / "analytics" / "R1" / "events" / "events.csv"), expected);
    EXPECT_TRUE(log.contains("Could not find location " + std::to_string(m_strayId.value()), spdlog::level::warn));
    // R2 has no events: no events folder.
    extract(m_r2);
    EXPECT_FALSE(fs::exists(output() / "analytics" / "R2" / "events"));
}

TEST_F(SegmentationExtraction, ResultsLieSideBySideAndARerunReplacesOnlyItsFolders)
{
    ExtractionRun first = extract(m_r1);
    EXPECT_TRUE(first.errors.empty());
    ASSERT_EQ(first.opened, std::vector<fs::path>{output()});
    extract(m_r2);
    EXPECT_TRUE(fs::is_directory(output() / "analytics" / "R1"));
    EXPECT_TRUE(fs::is_directory(output() / "analytics" / "R2"));

    const std::vector<std::string> resultFolders{"MIPs", "fluos", "masks", "overlays", "metrics", "events"};
    // A stale file in each of the six folders shows that the rerun clears them all, including any
    // the first run had no reason to create.
    for (const std::string& kind : resultFolders) {
        fs::create_directories(output() / "analytics" / "R1" / kind);
        std::ofstream(output() / "analytics" / "R1" / kind / "stale.tiff") << "old";
    }
    // These two lie outside the six cleared folders, one within R1's own folder, and must survive.
    std::ofstream(output() / "analytics" / "R1" / "notes.txt") << "mine";
    std::ofstream(output() / "user.txt") << "mine";
    const std::set<std::string> r2 = filesBelow(output() / "analytics" / "R2");
    extract(m_r1);
    for (const std::string& kind : resultFolders)
        EXPECT_FALSE(fs::exists(output() / "analytics" / "R1" / kind / "stale.tiff")) << kind;
    EXPECT_TRUE(fs::exists(output() / "analytics" / "R1" / "notes.txt"));
    EXPECT_TRUE(fs::exists(output() / "user.txt"));
    EXPECT_EQ(filesBelow(output() / "analytics" / "R2"), r2);
}

TEST_F(SegmentationExtraction, AnUnknownResultFailsTheExportWithoutOpeningTheFolder)
{
    zv::test::LogCapture log;
    const ExtractionRun run = extract(ResultId(77));
    EXPECT_EQ(run.errors, std::vector<std::string>{"Failed to export the results. Please contact Quorbel"});
    EXPECT_TRUE(run.opened.empty());
    EXPECT_TRUE(log.contains("Couldn't setup the phase list", spdlog::level::err));
    // The failure comes before any output folder is created.
    EXPECT_FALSE(fs::exists(output()));
}

TEST_F(SegmentationExtraction, OnePopulationGivesOneStackPerLocationAndKind)
{
    const ExtractionRun run = extract(m_r1);
    ASSERT_TRUE(run.errors.empty());
    const fs::path base = output() / "analytics" / "R1";
    // R1 has a single population, so mask and overlay names don't carry its name. The GFP image
    // appears as FITC.
    const std::set<std::string> expected = {
        "MIPs/R1_wellB3_MIP.tiff",
        "MIPs/R1_wellB3_loc07_MIP.tiff",
        "fluos/R1_wellB3_FITC.tiff",
        "masks/R1_wellB3_mask.tiff",
        "masks/R1_wellB3_loc07_mask.tiff",
        "overlays/R1_wellB3_overlay.tiff",
        "overlays/R1_wellB3_loc07_overlay.tiff",
    };
    std::set<std::string> images;
    for (const std::string& file : filesBelow(base)) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (file.rfind("metrics", 0) != 0 && file.rfind("events", 0) != 0)
            images.insert(file);
    }
    EXPECT_EQ(images, expected);
    for (const std::string& file : expected)
        EXPECT_EQ(test::tiffinfoPages(base / file), 2) << file;
    const std::string mip = test::tiffinfoText(base / "MIPs/R1_wellB3_MIP.tiff");
    EXPECT_NE(mip.find("Sample Format: IEEE floating point"), std::string::npos) << mip;
    EXPECT_NE(test::tiffinfoText(base / "masks/R1_wellB3_mask.tiff").find("Bits/Sample: 16"), std::string::npos);
    EXPECT_NE(test::tiffinfoText(base / "fluos/R1_wellB3_FITC.tiff").find("Bits/Sample: 8"), std::string::npos);
}

TEST_F(SegmentationExtraction, ForeignNamesStayInsideTheExtraction)
{
    {
        // The inner scope ends this second builder before the extraction starts.
        testing::SegBuilder builder(m_seg.storage());
        const ResultId evil = builder.addResult("../evil");
        builder.addPopulation(evil, PopulationId(1), "a/b", {"ff0000"});
        builder.addMask(evil, PopulationId(1), testing::locationAt(2, 2, 0), CycleId(0), halvesMask());
        builder.commit();
        m_evil = evil;
    }
    const fs::path folder = m_seg.path().parent_path();
    fs::create_directories(folder / "evil" / "MIPs");
    std::ofstream(folder / "evil" / "MIPs" / "planted.txt") << "keep me";
    std::ofstream(folder / "planted.txt") << "keep me";
    // Taken before the first run, so whatever the extraction adds or removes outside its own
    // folder shows up as a difference.
    const std::set<std::string> before = filesBelow(folder);

    ExtractionRun run = extract(m_evil);
    EXPECT_TRUE(run.errors.empty());
    run = extract(m_evil); // the rerun clears the result's folders
    EXPECT_TRUE(run.errors.empty());
    std::set<std::string> outside;
    for (const std::string& file : filesBelow(folder)) {
        if (file.rfind("file_extracted_data/", 0) != 0)
            outside.insert(file);
    }
    EXPECT_EQ(outside, before);
    // The listings compare names only, so the content is checked separately.
    EXPECT_EQ(readAll(folder / "evil" / "MIPs" / "planted.txt"), "keep me");
    EXPECT_TRUE(fs::is_directory(output() / "analytics" / ".._evil" / "masks"));
    EXPECT_TRUE(
        fs::is_regular_file(output() / "analytics" / ".._evil" / "metrics" / "a_b" / "a_b metrics - .._evil.csv"));
}

TEST_F(SegmentationExtraction, ALinkPlantedForTheResultFolderFailsTheRunAndRemovesNothing)
{
    const fs::path folder = m_seg.path().parent_path();
    fs::create_directories(folder / "elsewhere" / "MIPs");
    std::ofstream(folder / "elsewhere" / "MIPs" / "precious.txt") << "keep me";
    fs::create_directories(output() / "analytics");
    // The result folder itself is the link, so clearing its "MIPs" would delete files in
    // "elsewhere".
    fs::create_directory_symlink(folder / "elsewhere", output() / "analytics" / "R1");
    const ExtractionRun run = extract(m_r1);
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].rfind("Failed to lock directory", 0), 0u) << run.errors[0];
    EXPECT_EQ(readAll(folder / "elsewhere" / "MIPs" / "precious.txt"), "keep me");
    // Also shows that nothing was written through the link.
    EXPECT_EQ(filesBelow(folder / "elsewhere"), std::set<std::string>{"MIPs/precious.txt"});
}

} // namespace
} // namespace zv::data_ops
