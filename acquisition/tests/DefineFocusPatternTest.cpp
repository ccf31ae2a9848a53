// The focus pattern of a focus definition: the spread of indices over an area, the serpentine of
// focus points, the control points taken from free navigation, and the edits of the focus
// locations with their diagnostics.

#include "AcquisitionTestData.h"

#include <acquisition/focus/DefineFocusPattern.h>
#include <acquisition/testing/EmulatedAcquisition.h>

#include <definitions/stage/WellplateCatalogue.h>
#include <diagnostics/Diagnose.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zv::acquisition::test {
namespace {

using fixtures::area;

class Pattern : public DefineFocusPattern
{
public:
    using DefineFocusPattern::indicesFor;
};

using Wells = std::vector<std::pair<int, int>>;

Wells wellsOf(const LocationList& locations)
{
    Wells wells;
    for (const auto& location : locations)
        wells.emplace_back(location.well().x().value(), location.well().y().value());
    return wells;
}

Location at(int x, int y, int number = 0, double zMetres = 0.0)
{
    return Location(WellAddress(x, y, ""), Position(Distance(0.0), Distance(0.0), Distance(zMetres)), number,
                    "location", "Location");
}

WellPlate plateWithMargin(double metres)
{
    WellPlate plate = fixtures::cataloguePlate(stage::WellplateCatalogue::model96Wells6mm);
    plate.zFocusMargin().setValue(Distance(metres));
    return plate;
}

ParametrizedAreaList areas(const std::vector<ParametrizedArea>& list)
{
    ParametrizedAreaList result;
    for (const auto& a : list)
        result.push_back(a);
    return result;
}

// --- indicesFor ----------------------------------------------------------------------------------

TEST(DefineFocusPatternTest, IndicesSpreadOverTheRangeWithBothEndsAndSymmetricGaps)
{
    struct Row
    {
        int first, last;
        unsigned int maxStep;
        std::vector<int> indices;
    };
    const Row rows[] = {{0, 5, 2, {0, 2, 3, 5}},
                        {0, 4, 2, {0, 2, 4}},
                        {2, 9, 3, {2, 4, 7, 9}},
                        {3, 5, 2, {3, 5}},
                        {4, 4, 2, {4}},
                        // An odd count: the middle index is the high end's.
                        {0, 11, 3, {0, 3, 5, 8, 11}},
                        {0, 1, 5, {0, 1}},
                        // A step of 0 counts as 1: every index.
                        {0, 3, 0, {0, 1, 2, 3}},
                        {2, 3, 0, {2, 3}},
                        {7, 7, 0, {7}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.first << ", " << row.last << ", " << row.maxStep);
        EXPECT_EQ(Pattern::indicesFor(row.first, row.last, row.maxStep), row.indices);
    }
}

TEST(DefineFocusPatternTest, ARangeBackwardsIsLoggedAndRefused)
{
    zv::test::LogCapture log;
    try {
        Pattern::indicesFor(5, 3, 2);
        FAIL() << "no exception";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(), "Wrong indices: 5 - 3");
    }
    const auto lines = log.matching("Wrong indices: 5 - 3");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_NE(lines[0].text.find("DefineFocusPattern:"), std::string::npos) << lines[0].text;
}

// --- generateFocusPattern ------------------------------------------------------------------------

TEST(DefineFocusPatternTest, AnAreaIsWalkedAsASerpentineAlongYAtThePlatesFocusMargin)
{
    struct Row
    {
        const char* name;
        std::pair<int, int> from, to;
        unsigned int maxStep;
        Wells wells;
    };
    const Row rows[] = {
        {"one well", {3, 4}, {3, 4}, 2, {{3, 4}}},
        {"six wide, one high", {0, 0}, {5, 0}, 2, {{0, 0}, {2, 0}, {3, 0}, {5, 0}}},
        // The middle y is walked with x descending.
        {"three y values", {0, 0}, {2, 2}, 1, {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}},
        {"two y values", {1, 3}, {5, 4}, 2, {{1, 3}, {3, 3}, {5, 3}, {5, 4}, {3, 4}, {1, 4}}},
        {"step 0", {0, 0}, {2, 0}, 0, {{0, 0}, {1, 0}, {2, 0}}},
    };
    const WellPlate plate = plateWithMargin(40e-6);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DefineFocusPattern pattern;
        pattern.generateFocusPattern(areas({area(WellAddress(row.from.first, row.from.second, ""),
                                                 WellAddress(row.to.first, row.to.second, ""))}),
                                     {}, plate, row.maxStep);
        EXPECT_EQ(wellsOf(pattern.focusPoints()), row.wells);
        for (const auto& point : pattern.focusPoints()) {
            EXPECT_EQ(point.centerOffset().coord(Axis::X).count(), 0.0);
            EXPECT_EQ(point.centerOffset().coord(Axis::Y).count(), 0.0);
            EXPECT_EQ(point.centerOffset().coord(Axis::Z).count(), 40e-6);
            EXPECT_EQ(point.numberWithinWell().value(), 0);
            EXPECT_EQ(point.name(), "location");
            EXPECT_EQ(point.displayName(), "Location");
        }
        EXPECT_TRUE(pattern.controlPoints().empty());
    }
}

TEST(DefineFocusPatternTest, OverlappingAreasListTheirSharedWellsTwiceInAreaOrder)
{
    DefineFocusPattern pattern;
    pattern.generateFocusPattern(
        areas({area(WellAddress(0, 0, ""), WellAddress(1, 1, "")), area(WellAddress(1, 1, ""), WellAddress(2, 1, ""))}),
        {}, plateWithMargin(0.0), 4);
    EXPECT_EQ(wellsOf(pattern.focusPoints()), (Wells{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 1}, {2, 1}}));
}

TEST(DefineFocusPatternTest, ANewPatternStartsEmptyAndABackwardsAreaKeepsTheEarlierAreasPoints)
{
    DefineFocusPattern pattern;
    pattern.setFocusFor(at(0, 0), FocusInfo{1e-3, std::nullopt});
    pattern.setAFImageFor(at(0, 0), framedata::HardwareAutofocus());
    ParametrizedArea backwards = area(WellAddress(0, 0, ""), WellAddress(0, 0, ""));
    backwards.cornerMin().x().setValue(3);
    zv::test::LogCapture log;
    EXPECT_THROW(pattern.generateFocusPattern(areas({area(WellAddress(1, 1, ""), WellAddress(1, 1, "")), backwards}),
                                              {}, plateWithMargin(0.0), 2),
                 RuntimeError);
    EXPECT_TRUE(log.contains("Wrong indices: 3 - 0", spdlog::level::err));
    EXPECT_EQ(wellsOf(pattern.focusPoints()), (Wells{{1, 1}}));
    EXPECT_TRUE(pattern.controlPoints().empty());
    EXPECT_TRUE(pattern.controlImages().empty());
}

TEST(DefineFocusPatternTest, FreeNavigationSpotsBecomeControlPointsOnlyAtAZeroMarginAndNeverReplaceOne)
{
    const Location inPattern = at(0, 0, 3, 0.0);
    const Location elsewhere = at(7, 11, 0, 0.0);
    const Location alsoInPattern = at(2, 0, 0, 5e-6);
    std::map<Location, FreeNavInfo> spots;
    spots.emplace(inPattern, FreeNavInfo(Distance(1.5e-3)));
    spots.emplace(elsewhere, FreeNavInfo(Distance(1.6e-3)));
    spots.emplace(alsoInPattern, FreeNavInfo(Distance(1.7e-3)));
    const ParametrizedAreaList list = areas({area(WellAddress(0, 0, ""), WellAddress(2, 0, ""))});

    struct Row
    {
        const char* name;
        double margin;
        std::map<std::pair<int, int>, double> controlPoints;
    };
    const Row rows[] = {{"zero margin", 0.0, {{{0, 0}, 1.5e-3}, {{2, 0}, 1.7e-3}}}, {"a margin", 30e-6, {}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DefineFocusPattern pattern;
        pattern.generateFocusPattern(list, spots, plateWithMargin(row.margin), 1);
        ASSERT_EQ(wellsOf(pattern.focusPoints()), (Wells{{0, 0}, {1, 0}, {2, 0}}));
        std::map<std::pair<int, int>, double> found;
        for (const auto& [well, info] : pattern.controlPoints()) {
            found.emplace(std::make_pair(well.x().value(), well.y().value()), info.z);
            EXPECT_FALSE(info.spotCenter);
        }
        EXPECT_EQ(found, row.controlPoints);
    }

    // Two spots of one well (numbers 0 and 3): the first in map order gives the control point,
    // the second does not replace it.
    spots.emplace(at(0, 0, 0, 0.0), FreeNavInfo(Distance(1.4e-3)));
    DefineFocusPattern pattern;
    pattern.generateFocusPattern(list, spots, plateWithMargin(0.0), 1);
    ASSERT_EQ(pattern.controlPoints().count(WellAddress(0, 0, "")), 1u);
    EXPECT_EQ(pattern.controlPoints().at(WellAddress(0, 0, "")).z, 1.4e-3);
}

// --- control points and images -------------------------------------------------------------------

TEST(DefineFocusPatternTest, ControlPointsAndImagesBelongToTheWellWhateverTheLocationInIt)
{
    DefineFocusPattern pattern;
    EXPECT_FALSE(pattern.isControlPoint(at(1, 2)));
    pattern.setFocusFor(at(1, 2, 0), FocusInfo{2e-3, std::make_pair(10.0, 20.0)});
    pattern.setFocusFor(at(1, 2, 5, 1e-4), FocusInfo{2.5e-3, std::nullopt});
    EXPECT_TRUE(pattern.isControlPoint(at(1, 2, 7, -3e-4)));
    EXPECT_FALSE(pattern.isControlPoint(at(2, 1)));
    ASSERT_EQ(pattern.controlPoints().size(), 1u);
    EXPECT_EQ(pattern.controlPoints().begin()->second.z, 2.5e-3);
    EXPECT_FALSE(pattern.controlPoints().begin()->second.spotCenter);

    framedata::HardwareAutofocus first;
    framedata::HardwareAutofocus second;
    pattern.setAFImageFor(at(1, 2, 1), first);
    pattern.setAFImageFor(at(1, 2, 2), second);
    ASSERT_EQ(pattern.controlImages().size(), 1u);

    // A copy is a pattern of its own.
    DefineFocusPattern copy = pattern;
    copy.reset();
    EXPECT_TRUE(copy.controlPoints().empty());
    EXPECT_TRUE(copy.controlImages().empty());
    EXPECT_EQ(pattern.controlPoints().size(), 1u);
    copy = pattern;
    EXPECT_EQ(copy.controlPoints().size(), 1u);
    EXPECT_EQ(copy.controlImages().size(), 1u);
}

// --- updateFocusLocations ------------------------------------------------------------------------

class FocusLocationEdits : public ::testing::Test
{
protected:
    zv::test::TemporaryDir folder;
    std::filesystem::path file = folder / "define-focus.diag";
    zv::test::LogCapture log;
};

TEST_F(FocusLocationEdits, AddedLocationsAreVisitedNearestFirstAndRemovedOnesLoseTheirControlPoints)
{
    {
        diagnostics::Diagnostics recording(boost::filesystem::path(file.string()));
        DefineFocusPattern pattern;
        for (const auto& well : Wells{{0, 0}, {1, 1}, {2, 0}, {5, 5}})
            pattern.setFocusFor(at(well.first, well.second), FocusInfo{1e-3, std::nullopt});
        pattern.setAFImageFor(at(1, 1), framedata::HardwareAutofocus());
        pattern.setAFImageFor(at(3, 3), framedata::HardwareAutofocus());

        // Row letter by row letter (x); each row along its numbers (y) from the end nearer to the
        // previous row's last well. The locations are kept as given (numbers, offsets).
        LocationList added;
        for (const auto& location : {at(1, 4, 2), at(0, 2), at(1, 0), at(0, 5), at(2, 1), at(1, 3), at(2, 6)})
            added.push_back(location);
        LocationList removed;
        removed.push_back(at(1, 1, 4));
        removed.push_back(at(3, 3));
        removed.push_back(at(1, 1));
        pattern.updateFocusLocations(added, removed);

        EXPECT_EQ(wellsOf(pattern.focusPoints()), (Wells{{0, 2}, {0, 5}, {1, 4}, {1, 3}, {1, 0}, {2, 1}, {2, 6}}));
        EXPECT_EQ(pattern.focusPoints()[2].numberWithinWell().value(), 2);
        // Control points of wells neither added nor removed remain; the removed well's image goes
        // with it, and so does the image of a well that had no control point.
        EXPECT_TRUE(pattern.isControlPoint(at(0, 0)));
        EXPECT_TRUE(pattern.isControlPoint(at(2, 0)));
        EXPECT_TRUE(pattern.isControlPoint(at(5, 5)));
        EXPECT_FALSE(pattern.isControlPoint(at(1, 1)));
        EXPECT_TRUE(pattern.controlImages().empty());
    }
    EXPECT_EQ(log.matching("Trying to remove focus point which was not in the list: ").size(), 2u);
    EXPECT_TRUE(
        log.contains("Trying to remove focus point which was not in the list: " + at(3, 3).str(), spdlog::level::warn));
    EXPECT_TRUE(
        log.contains("Trying to remove focus point which was not in the list: " + at(1, 1).str(), spdlog::level::warn));
    EXPECT_TRUE(log.contains("Added 7 and removed 3 control points", spdlog::level::info));

    std::string rows;
    for (const auto& well : Wells{{0, 2}, {0, 5}, {1, 4}, {1, 3}, {1, 0}, {2, 1}, {2, 6}})
        rows += "DefineFocus|add_control_point|" + at(well.first, well.second).well().str() + "\n";
    rows += "DefineFocus|remove_control_point|" + at(1, 1).well().str() + "\n";
    EXPECT_EQ(sqlite(file, "SELECT c.name, e.variable, e.message FROM event e JOIN context c ON e.context_id = c.id "
                           "WHERE e.variable LIKE '%_control_point' ORDER BY e.rowid;"),
              rows);
    EXPECT_EQ(
        sqlite(file, "SELECT p.name FROM context c JOIN context p ON c.parent = p.id WHERE c.name = 'DefineFocus';"),
        "Global\n");
}

TEST_F(FocusLocationEdits, WithBothListsEmptyTheFocusPointsEmptyAndTheControlPointsStay)
{
    DefineFocusPattern pattern;
    pattern.generateFocusPattern(areas({area(WellAddress(0, 0, ""), WellAddress(1, 0, ""))}), {}, plateWithMargin(0.0),
                                 1);
    pattern.setFocusFor(at(0, 0), FocusInfo{1e-3, std::nullopt});
    ASSERT_EQ(pattern.focusPoints().size(), 2u);
    pattern.updateFocusLocations(LocationList(), LocationList());
    EXPECT_TRUE(pattern.focusPoints().empty());
    EXPECT_TRUE(pattern.isControlPoint(at(0, 0)));
    EXPECT_TRUE(log.contains("Added 0 and removed 0 control points", spdlog::level::info));
}

TEST_F(FocusLocationEdits, WithoutARecordingNothingIsWrittenAndTheEditsStillApply)
{
    DefineFocusPattern pattern;
    pattern.setFocusFor(at(4, 4), FocusInfo{1e-3, std::nullopt});
    LocationList removed;
    removed.push_back(at(4, 4));
    LocationList added;
    added.push_back(at(0, 1));
    pattern.updateFocusLocations(added, removed);
    EXPECT_EQ(wellsOf(pattern.focusPoints()), (Wells{{0, 1}}));
    EXPECT_TRUE(pattern.controlPoints().empty());
    EXPECT_TRUE(log.contains("Added 1 and removed 1 control points"));
}

} // namespace
} // namespace zv::acquisition::test
