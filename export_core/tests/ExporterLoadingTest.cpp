// The exporter over the open acquisition: a .vol, or an .xvol whose selected locations and grid
// positions are exported, with the frame bounds of the selected locations and one location file
// opened for the frames, and the warnings of the files that could not be used.

#include "ExporterTestSupport.h"

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace zv::export_core::test {

namespace {

using Pairs = std::vector<std::pair<int, int>>;

/// The exported pairs by quickID.
Pairs pairsOf(Exporter& exporter)
{
    // The order is the one the exporter lists, and the tests compare these vectors element by
    // element, so a change in the order of the exported pairs fails them just as a missing pair
    // does.
    Pairs pairs;
    for (const auto& [location, gridscan] : exporter.namingOptions().locations)
        pairs.emplace_back(location.quickID(), gridscan);
    return pairs;
}

// The second number is the grid position counted from 0, with -1 for a location that has no grid
// scan: pairsFor(locationC5(), {0, 1}) gives C5's quickID with 0 and then with 1, and {-1} gives a
// single pair.
Pairs pairsFor(const Location& location, std::initializer_list<int> positions)
{
    Pairs pairs;
    for (int position : positions)
        pairs.emplace_back(location.quickID(), position);
    return pairs;
}

// Takes its left side by value, so a chain such as a + b + GRID appends to a copy and leaves the
// shared GRID constant unchanged. Duplicates are kept, and the order of the operands is the
// expected order of export.
Pairs operator+(Pairs first, const Pairs& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Initialised before the tests run, so locationC5() must not depend on a namespace-scope object of
// another translation unit, whose initialisation order is not fixed.
const Pairs GRID = pairsFor(locationC5(), {0, 1, 2, 3, 4, 5, 6, 7, 8});

// Must match the exporter's text to the letter, since it is compared with whole entries of
// initialWarnings().
const std::string NOT_A_SINGLE = "Not a single selected vol file could be loaded. Export cannot proceed.";

} // namespace

// No acquisition is opened here, so the exporter sees the one the fixture provides. Two locations
// are passed on purpose: over a .vol they must not lead to a location choice or to any exported
// pair.
TEST_F(ExporterTest, AVolFileOffersNoLocationOrGridChoiceAndBoundsTheFramesByItsIndex)
{
    const auto exporter = exporterFor({locationB3Second(), locationC5()});
    EXPECT_FALSE(exporter->hasLocationOptions());
    EXPECT_FALSE(exporter->hasGridscanOptions());
    EXPECT_TRUE(exporter->namingOptions().locations.empty());
    EXPECT_FALSE(exporter->namingOptions().locationsVary);
    EXPECT_FALSE(exporter->namingOptions().gridscansVary);
    const RangeOptions& frames = exporter->frameOptions();
    EXPECT_EQ(frames.mode, 1);
    EXPECT_EQ(frames.all.first, 0);
    // Bounds are inclusive indices, so a file of FRAMES frames ends at FRAMES - 1. The range
    // starts out equal to these bounds, with a stride of 1.
    EXPECT_EQ(frames.all.last, FRAMES - 1);
    EXPECT_EQ(frames.range.first, 0);
    EXPECT_EQ(frames.range.last, FRAMES - 1);
    EXPECT_EQ(frames.range.stride, 1);
    EXPECT_EQ(frames.current, 0);
    EXPECT_EQ(exporter->slicingOptions().mode, 0);
    EXPECT_EQ(exporter->slicingOptions().range.first, -5);
    EXPECT_EQ(exporter->slicingOptions().range.last, 5);
    EXPECT_EQ(exporter->namingOptions().prefix, "seven");
    EXPECT_TRUE(exporter->canExport());
    EXPECT_FALSE(exporter->isExporting());
    EXPECT_TRUE(exporter->initialWarnings().empty());
    EXPECT_TRUE(exporter->hasFormatOptions());
    EXPECT_TRUE(exporter->hasNamingOptions());

    // The 3D view's range and current frame, within the file.
    const struct
    {
        // The first two fields are what the 3D view hands over, the last three what the exporter
        // must make of it.
        int current;
        std::pair<int, int> range;
        int first, last, expectedCurrent;
    } cases[] = {
        {3, {2, 20}, 2, FRAMES - 1, 3},
        {-2, {-4, -1}, 0, FRAMES - 1, 0},
        {1, {1, 4}, 1, 4, 1},
    };
    // A range end past the file is cut to its last frame: 2..20 becomes 2..FRAMES - 1. Negative
    // ends count as unset rather than being clamped alike, so -4..-1 opens up to 0..FRAMES - 1
    // instead of shrinking to 0..0, and the negative current frame becomes 0. A range inside the
    // file, 1..4, passes unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.first) + ".." + std::to_string(c.range.second));
        const auto rendering = renderingExporter(c.current, c.range);
        EXPECT_EQ(rendering->frameOptions().range.first, c.first);
        EXPECT_EQ(rendering->frameOptions().range.last, c.last);
        EXPECT_EQ(rendering->frameOptions().current, c.expectedCurrent);
        EXPECT_TRUE(rendering->locationOptions().preselection.empty());
    }
}

// Each case runs through the same steps: construct with a preselection, look at the state before
// confirmation, set both modes, confirm the location and compare the resulting pairs. Location
// mode 1 takes the preselection and 0 every location; grid mode 0 takes all positions and 1 just
// the first.
TEST_F(ExporterTest, AnXvolExportsTheSelectedLocationsAtTheirGridPositions)
{
    open(threeLocationXvol());
    const struct
    {
        const char* name;
        std::vector<Location> preselection;
        int locationMode, gridscanMode;
        // Whether the exporter offers the location choice from the start, and the grid choice once
        // the location is confirmed. An empty preselection offers no location choice, and a
        // selection without C5 offers no grid choice.
        bool locationChoice, gridChoice;
        Pairs pairs;
        // Not simply whether the numbers in pairs differ: for the first grid position the pairs
        // hold both -1 and 0, yet the value is false, because no location contributes more than
        // one position.
        bool gridscansVary;
    } cases[] = {
        {"two preselected",
         {locationB3Second(), locationC5()},
         1,
         0,
         true,
         true,
         pairsFor(locationB3Second(), {-1}) + GRID,
         true},
        {"every location",
         {locationB3Second(), locationC5()},
         0,
         0,
         true,
         true,
         pairsFor(locationB3First(), {-1}) + pairsFor(locationB3Second(), {-1}) + GRID,
         true},
        {"the first grid position",
         {locationB3Second(), locationC5()},
         1,
         1,
         true,
         true,
         pairsFor(locationB3Second(), {-1}) + pairsFor(locationC5(), {0}),
         false},
        {"no grid scan",
         {locationB3First(), locationB3Second()},
         1,
         0,
         true,
         false,
         pairsFor(locationB3First(), {-1}) + pairsFor(locationB3Second(), {-1}),
         false},
        {"one location", {locationB3Second()}, 1, 0, true, false, pairsFor(locationB3Second(), {-1}), false},
        {"no preselection: every location",
         {},
         1,
         0,
         false,
         true,
         pairsFor(locationB3First(), {-1}) + pairsFor(locationB3Second(), {-1}) + GRID,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up before the exporter, because without a location choice the confirmation, with its
        // debug line, already happens during construction.
        zv::test::LogCapture log;
        const auto exporter = exporterFor(c.preselection);
        EXPECT_EQ(exporter->hasLocationOptions(), c.locationChoice);
        // Without a choice the location confirmed itself.
        if (c.locationChoice) {
            // As long as the choice is open, nothing may be recorded for the export; the pairs
            // appear with confirmLocation().
            EXPECT_TRUE(exporter->namingOptions().locations.empty());
        } else {
            EXPECT_EQ(pairsOf(*exporter), c.pairs);
        }
        // Both modes have to be set before confirmLocation(), which already applies the grid mode:
        // the case with grid mode 1 gets C5 at position 0 alone without any call of
        // confirmGridscan().
        exporter->locationOptions().mode = c.locationMode;
        exporter->gridscanOptions().mode = c.gridscanMode;
        // In the case without a choice this is a second confirmation, which must replace the pairs
        // and not append to them.
        ASSERT_TRUE(exporter->confirmLocation());
        EXPECT_EQ(exporter->hasGridscanOptions(), c.gridChoice);
        EXPECT_EQ(pairsOf(*exporter), c.pairs);
        // Follows the size of the preselection: one location gives false, two give true, and so
        // does an empty one, since it stands for all three locations.
        EXPECT_EQ(exporter->namingOptions().locationsVary, c.preselection.size() != 1);
        EXPECT_EQ(exporter->namingOptions().gridscansVary, c.gridscansVary);
        // Compared as two flags, so the line must be there when no selected location has a grid
        // scan and must be absent when one has.
        EXPECT_EQ(log.contains("None of the selected locations has gridscan", spdlog::level::debug), !c.gridChoice);
        EXPECT_TRUE(exporter->namingOptions().slices.empty());
    }
}

// The bounds are known as soon as the exporter exists, before any location is confirmed, and are
// then adjusted to the confirmed selection.
TEST_F(ExporterTest, TheFrameBoundsOfAnXvolAreThoseOfItsLongestSelectedLocation)
{
    open(threeLocationXvol());
    const struct
    {
        const char* name;
        std::vector<Location> preselection;
        // Last index of the longest preselected location: 10 and 25 frames give 25 - 1 = 24. A
        // selection without frames gives 0, not -1, so that the bounds remain a valid range.
        int last;
    } cases[] = {
        {"10 and 25 frames", {locationB3First(), locationB3Second()}, 24},
        {"10 frames", {locationB3First(), locationC5()}, 9},
        {"no frame", {locationC5()}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto exporter = exporterFor(c.preselection);
        ASSERT_TRUE(exporter->hasLocationOptions());
        EXPECT_EQ(exporter->frameOptions().all.first, 0);
        EXPECT_EQ(exporter->frameOptions().all.last, c.last);
        // The range (-1, -1) of the location form.
        EXPECT_EQ(exporter->frameOptions().range.first, 0);
        EXPECT_EQ(exporter->frameOptions().range.last, c.last);
    }
    // Confirming every location keeps the longest.
    const auto exporter = exporterFor({locationC5(), locationB3First()});
    // Mode 0 reaches beyond the preselection. C5 and B3 #0 alone would end at 9; B3 #1, which was
    // not preselected, brings its 25 frames and lifts the bound to 24.
    exporter->locationOptions().mode = 0;
    ASSERT_TRUE(exporter->confirmLocation());
    EXPECT_EQ(exporter->frameOptions().all.last, 24);
}

// With a single location there is nothing to choose, so the constructor does the work of
// confirmLocation(), and the pairs, the prefix and the opened file are there without that call.
TEST_F(ExporterTest, AnXvolWithoutALocationChoiceOpensItsLocationFileAtConstruction)
{
    open(singleLocationXvol());
    const auto exporter = exporterFor({locationB3First()});
    EXPECT_FALSE(exporter->hasLocationOptions());
    EXPECT_EQ(pairsOf(*exporter), pairsFor(locationB3First(), {-1}));
    EXPECT_FALSE(exporter->namingOptions().locationsVary);
    EXPECT_TRUE(exporter->canExport());
    EXPECT_TRUE(exporter->initialWarnings().empty());
    EXPECT_EQ(exporter->namingOptions().prefix, "one");
    ASSERT_TRUE(exporter->hasFrameOptions());
    // The frames come from the opened location file.
    ASSERT_TRUE(exporter->confirmFrame());
    // The frame mode is left as constructed, so both frames of the file are listed, each index
    // with its time: two seconds apart, frame 1 lies at 2.0.
    EXPECT_EQ(exporter->namingOptions().frames,
              (std::vector<std::pair<int, Seconds>>{{0, Seconds(0.0)}, {1, Seconds(2.0)}}));
    // Filled by confirmFrame(), which probes the frames for their content. RI3DRendering is
    // missing here, unlike in the rendering form's test below.
    EXPECT_EQ(exporter->contentOptions().availableTypes,
              (std::set<ContentType>{ContentType::RI, ContentType::Overlayed}));
}

// The rendering form passes no preselection, so the result equals the location test's case of that
// kind: no location choice, and all three locations recorded at construction.
TEST_F(ExporterTest, TheRenderingFormOverAnXvolSelectsEveryLocationFirst)
{
    open(threeLocationXvol());
    const auto exporter = renderingExporter(2);
    EXPECT_FALSE(exporter->hasLocationOptions());
    EXPECT_EQ(pairsOf(*exporter), pairsFor(locationB3First(), {-1}) + pairsFor(locationB3Second(), {-1}) + GRID);
    EXPECT_TRUE(exporter->canExport());
    EXPECT_EQ(exporter->frameOptions().all.last, 24);
    // The view's frame survives although the bounds now come from the longest location; 2 lies
    // within 0..24.
    EXPECT_EQ(exporter->frameOptions().current, 2);
    // The grid positions are the next choice; then the frames are probed in B3 #1's file.
    ASSERT_TRUE(exporter->hasGridscanOptions());
    ASSERT_TRUE(exporter->confirmGridscan());
    // Mode 0 exports the current frame alone, here frame 2, whose time is 2 * 2.0 = 4.0 seconds.
    exporter->frameOptions().mode = 0;
    ASSERT_TRUE(exporter->confirmFrame());
    EXPECT_EQ(exporter->namingOptions().frames, (std::vector<std::pair<int, Seconds>>{{2, Seconds(4.0)}}));
    EXPECT_EQ(exporter->contentOptions().availableTypes,
              (std::set<ContentType>{ContentType::RI, ContentType::Overlayed, ContentType::RI3DRendering}));
}

// Both cases lose the file of B3 #0, once because it does not exist and once because it is no
// archive. The warnings differ, but the confirmation must succeed through B3 #1 either way.
TEST_F(ExporterTest, AMissingOrUnreadableLocationFileIsWarnedOfAndTheNextOneUsed)
{
    const boost::filesystem::path original = threeLocationXvol();
    // A fatal assertion inside a helper only leaves that helper, so the test has to stop here
    // itself before it uses the returned path.
    ASSERT_FALSE(HasFatalFailure());
    // A copy of the acquisition with rubbish in place of the missing file.
    const std::filesystem::path copy = m_out.path() / "copy";
    std::filesystem::copy(original.parent_path().string(), copy, std::filesystem::copy_options::recursive);
    // Worked out on the path text alone, which matters because the file itself does not exist. The
    // result names the same place below the copy.
    const std::filesystem::path relative = std::filesystem::path(volFilesOf(locationB3First()).at(0).string())
                                               .lexically_relative(original.parent_path().string());
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before an exporter opens the file.
    std::ofstream(copy / relative) << "not an archive";

    const struct
    {
        const char* name;
        boost::filesystem::path xvol;
        std::string warning;
    } cases[] = {
        {"missing", original, "Failed to load file " + volFilesOf(locationB3First()).at(0).string() + "."},
        {"unreadable", native(copy / "run.xvol"),
         "File " + (copy / relative).string() + " is opened in a different application or corrupt."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.xvol);
        zv::test::LogCapture log;
        const auto exporter = exporterFor({locationB3First(), locationB3Second()});
        // With two locations preselected the choice is still open, so no location file has been
        // tried and no warning can exist yet.
        EXPECT_TRUE(exporter->initialWarnings().empty());
        ASSERT_TRUE(exporter->confirmLocation());
        // Exactly one entry: B3 #1 loads without a complaint, and the closing message for a
        // selection without a usable file must not appear.
        EXPECT_EQ(exporter->initialWarnings(), std::vector<std::string>{c.warning});
        EXPECT_TRUE(log.contains("ExporterImpl:", spdlog::level::err));
        EXPECT_TRUE(log.contains(c.warning, spdlog::level::err));
        EXPECT_TRUE(exporter->canExport());
        // B3 #1's file gives the times of frames B3 #0 lacks.
        exporter->frameOptions().mode = 2;
        // First, last and stride, with the last included: 20, 22 and 24. B3 #0 has just 10 frames,
        // so these indices also depend on the bounds of B3 #1.
        exporter->frameOptions().range = {20, 24, 2};
        ASSERT_TRUE(exporter->confirmFrame());
        EXPECT_EQ(
            exporter->namingOptions().frames,
            (std::vector<std::pair<int, Seconds>>{{20, Seconds(40.0)}, {22, Seconds(44.0)}, {24, Seconds(48.0)}}));
    }
}

// C5 has nine grid position files and no frame in any of them, so confirming it tries each file,
// collects nine warnings and adds the closing message.
TEST_F(ExporterTest, WhenNoSelectedLocationFileHasFramesExportIsImpossibleForGood)
{
    open(threeLocationXvol());
    zv::test::LogCapture log;
    const auto exporter = exporterFor({locationC5()});
    ASSERT_TRUE(exporter->hasLocationOptions());
    EXPECT_FALSE(exporter->confirmLocation());
    std::vector<std::string> expected;
    for (const boost::filesystem::path& path : volFilesOf(locationC5()))
        expected.push_back("File " + path.string() + " is empty.");
    expected.push_back(NOT_A_SINGLE);
    // Nine files and the closing message. Asserted so that the counts of 20 and 21 below rest on a
    // known start.
    ASSERT_EQ(expected.size(), 10u);
    EXPECT_EQ(exporter->initialWarnings(), expected);
    EXPECT_EQ(log.matching(" is empty.").size(), 9u);
    EXPECT_TRUE(log.contains(NOT_A_SINGLE, spdlog::level::err));
    EXPECT_FALSE(exporter->canExport());
    // The records stay as they were.
    EXPECT_TRUE(exporter->namingOptions().locations.empty());
    // Without a file there is no frame to list or probe.
    EXPECT_TRUE(exporter->confirmFrame());
    EXPECT_TRUE(exporter->namingOptions().frames.empty());
    EXPECT_TRUE(exporter->contentOptions().availableTypes.empty());

    // The warnings add up over the confirmations, and not even a selection with a usable file
    // (B3 #1's) brings the export back.
    EXPECT_FALSE(exporter->confirmLocation());
    // The second confirmation tries the nine files again and adds its own ten entries: 10 + 10 =
    // 20.
    EXPECT_EQ(exporter->initialWarnings().size(), 20u);
    EXPECT_EQ(exporter->initialWarnings().back(), NOT_A_SINGLE);
    exporter->locationOptions().mode = 0;
    EXPECT_FALSE(exporter->confirmLocation());
    EXPECT_FALSE(exporter->canExport());
    // One more entry, for the missing file of B3 #0. B3 #1 then loads, so neither the nine empty
    // files of C5 nor the closing message add to the list, yet the confirmation still returns
    // false.
    ASSERT_EQ(exporter->initialWarnings().size(), 21u);
    EXPECT_EQ(exporter->initialWarnings().back(),
              "Failed to load file " + volFilesOf(locationB3First()).at(0).string() + ".");
    EXPECT_TRUE(exporter->namingOptions().locations.empty());
}

TEST_F(ExporterTest, OnlyAnOpenVolOrXvolCanBeExported)
{
    const std::string message = "Mode must be either VOL_OPEN or XVOL_OPEN";
    // False both when construction succeeds and when a RuntimeError carries another text; an
    // exception of a different type leaves the lambda and fails the test.
    const auto refused = [this, &message] {
        try {
            exporterFor({});
        } catch (const RuntimeError& error) {
            return error.what() == message;
        }
        return false;
    };
    zv::test::LogCapture log;
    // The fixture starts with an open file, which has to go before the state with nothing open can
    // be tested.
    m_coordinator.close(false);
    EXPECT_TRUE(refused()) << "nothing open";

    // An acquisition being recorded.
    AcquisitionSettings settings = zv::test::threeLocations();
    settings.savePath().setValue(native(m_out / "recording.xvol"));
    ASSERT_TRUE(m_coordinator.create(MicroscopeDescription("ZV09", "S-17", "2.1", 4), SetupMetadata(settings, "Set-up"),
                                     uncropped(), HardwareAutofocusSettings()));
    // Makes sure the refusal that follows is due to the recording and not to a failed create(),
    // which would leave nothing open as before.
    ASSERT_EQ(m_coordinator.mode(), storage::OpenedFilesCoordinator::Mode::XVOL_WRITING);
    EXPECT_TRUE(refused()) << "being recorded";
    m_coordinator.close(true);
    // One line for each of the two refusals: the message is logged as well as thrown.
    EXPECT_EQ(log.matching(message).size(), 2u);
    EXPECT_TRUE(log.contains(message, spdlog::level::err));
}

} // namespace zv::export_core::test
