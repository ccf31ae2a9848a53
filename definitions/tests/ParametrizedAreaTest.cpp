/*
 * Checks how rectangular well areas become ordered acquisition locations, alone and in lists, and
 * how areas are stored and read back. Small helpers build areas and user locations from well names
 * such as "B3", and describe() flattens a pattern into a string, so an expectation reads as a
 * route over the plate. A single area gives a plain raster, while a list merges its areas and
 * walks neighbouring columns in opposite directions. User locations replace the default location
 * of their well in both forms. Where log output is checked, the LogCapture has to exist before the
 * call it watches.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/acquisition/ParametrizedArea.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv::acquisition {
namespace {

using test::messageOf;

// The letter gives the zero-based x and the number, less one, the zero-based y: "C3" becomes (2,
// 2). The letter is not checked, so it must be upper case; 'a' would give x = 32.
WellAddress well(const std::string& name)
{
    return WellAddress(name[0] - 'A', std::stoi(name.substr(1)) - 1, "");
}

// Passes the corners on in the order given, without sorting them, so a test can hand in swapped
// corners.
ParametrizedArea area(const std::string& from, const std::string& to, const std::string& name = "area")
{
    return ParametrizedArea(name, GridScan(), 1, FluoParametersList(), well(from), well(to),
                            ParametrizedArea::UserAnnotations());
}

// The number sets both the number within the well and the x offset, in steps of 1e-6. With number
// 0 the offset is zero too, so describe() prints such a location like a default one.
Location userLocation(const std::string& wellName, int number)
{
    return Location(well(wellName), Position(Distance(number * 1e-6), Distance(0), Distance(0)), number, "location",
                    "Location");
}

/// "A1,A2,..."; user locations as "A2#3".
std::string describe(const LocationList& pattern)
{
    std::string text;
    for (const auto& location : pattern) {
        if (!text.empty())
            text += ",";
        text += location.well().wellName();
        // A location prints bare only if its name, number and offset all have the default values.
        // A difference in any one of them adds the number, so a shifted location numbered 0 would
        // show up as "A2#0".
        if (location.name() != "location" || location.numberWithinWell().value() != 0
            || location.centerOffset() != Position())
            text += "#" + std::to_string(location.numberWithinWell().value());
    }
    return text;
}

TEST(ParametrizedAreaTest, CornersAreNormalised)
{
    // "C3" is (2, 2) and "A1" is (0, 0), so the corners arrive swapped on both axes.
    const ParametrizedArea a = area("C3", "A1");
    EXPECT_EQ(a.cornerMin().x().value(), 0);
    EXPECT_EQ(a.cornerMin().y().value(), 0);
    EXPECT_EQ(a.cornerMax().x().value(), 2);
    EXPECT_EQ(a.cornerMax().y().value(), 2);
    EXPECT_EQ(a.cornerMin().name(), "corner_min");
    EXPECT_EQ(a.cornerMax().name(), "corner_max");
    // "A3" is (0, 2) and "C1" is (2, 0), so neither argument is the minimum corner. The axes have
    // to be sorted separately to give (0, 0) and (2, 2).
    const ParametrizedArea mixed = area("A3", "C1");
    EXPECT_EQ(describe(mixed.generateAcquisitionPattern(LocationList())), "A1,A2,A3,B1,B2,B3,C1,C2,C3");
}

TEST(ParametrizedAreaTest, SingleAreaIsARaster)
{
    const ParametrizedArea a = area("A1", "B3");
    const LocationList pattern = a.generateAcquisitionPattern(LocationList());
    EXPECT_EQ(describe(pattern), "A1,A2,A3,B1,B2,B3");
    // Without user locations, the pattern and the plain location list visit the same wells in the
    // same order.
    EXPECT_EQ(describe(a.acquisitionLocations()), "A1,A2,A3,B1,B2,B3");
    // describe() relies on this default name to print a location without a number.
    EXPECT_EQ(pattern[0].name(), "location");
    EXPECT_EQ(pattern[0].displayName(), "Location");
}

TEST(ParametrizedAreaTest, ListPatterns)
{
    struct Case
    {
        const char* what;
        std::vector<ParametrizedArea> areas;
        std::string expected;
    };
    // In the first case column A is walked from 1 to 3 and column B back from 3 to 1. A column
    // without wells still counts as a turn: with B skipped, C runs upwards again, just like A. In
    // the overlap case A2 lies in both areas but is visited once, and B contributes only B2.
    const std::vector<Case> cases = {
        {"serpentine", {area("A1", "B3")}, "A1,A2,A3,B3,B2,B1"},
        {"skipped column still turns", {area("A1", "A2"), area("C1", "C2")}, "A1,A2,C1,C2"},
        {"overlap gives each well once", {area("A1", "A3"), area("A2", "B2")}, "A1,A2,A3,B2"},
        {"three columns", {area("A1", "C2")}, "A1,A2,B2,B1,C1,C2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(describe(ParametrizedAreaList(c.areas).generateAcquisitionPattern(LocationList())), c.expected);
        EXPECT_EQ(describe(ParametrizedAreaList(c.areas).acquisitionLocations()), c.expected);
    }
}

TEST(ParametrizedAreaTest, UserLocationsReplaceTheDefaultSortedByNumber)
{
    // The numbers for A2 arrive as 3, 1, 2 and must come out sorted. D9 lies outside A1 to A3, so
    // it must not appear in the pattern.
    const LocationList user(
        {userLocation("A2", 3), userLocation("A2", 1), userLocation("A2", 2), userLocation("D9", 1)}, "");
    EXPECT_EQ(describe(ParametrizedAreaList(area("A1", "A3")).generateAcquisitionPattern(user)),
              "A1,A2#1,A2#2,A2#3,A3");
    // A single area treats user locations the same way as a list does.
    EXPECT_EQ(describe(area("A1", "A3").generateAcquisitionPattern(user)), "A1,A2#1,A2#2,A2#3,A3");
}

TEST(ParametrizedAreaTest, AreaForLocationTakesTheFirstInListOrder)
{
    const ParametrizedAreaList list({area("A1", "B2", "first"), area("B2", "C3", "second")});
    // B2 belongs to both areas, so the result depends on list order alone.
    EXPECT_EQ((*list.areaForLocation(userLocation("B2", 0))).areaName().value(), "first");
    EXPECT_EQ((*list.areaForLocation(userLocation("C3", 0))).areaName().value(), "second");
    // D1 is at x = 3, beyond both areas. No match is reported as end(), which must be tested for
    // before dereferencing.
    EXPECT_EQ(list.areaForLocation(userLocation("D1", 0)), list.end());
}

TEST(ParametrizedAreaTest, UnsetCornersAreRefusedByBothPatterns)
{
    // An area built from fluo parameters alone has no corners, and therefore no range of wells to
    // walk.
    const ParametrizedArea global{FluoParametersList()};
    EXPECT_EQ(global.areaName().value(), "Global");
    EXPECT_EQ(global.riFireEach().value(), 1);
    EXPECT_FALSE(global.cornerMin().isValid());
    test::LogCapture log;
    EXPECT_EQ(messageOf<RuntimeError>([&] { ParametrizedAreaList(global).generateAcquisitionPattern(LocationList()); }),
              "Invalid corner detected");
    EXPECT_EQ(messageOf<RuntimeError>([&] { global.generateAcquisitionPattern(LocationList()); }),
              "Invalid corner detected");
    // One invalid coordinate is enough for refusal: the first corner is valid here and the second
    // lacks only its x.
    const ParametrizedArea halfSet("half", GridScan(), 1, FluoParametersList(), WellAddress(0, 0, ""),
                                   WellAddress(WellAddress::INVALID_COORD, 3, ""), ParametrizedArea::UserAnnotations());
    EXPECT_EQ(messageOf<RuntimeError>([&] { halfSet.generateAcquisitionPattern(LocationList()); }),
              "Invalid corner detected");
    // Three calls were refused above, and each must have logged its message once.
    EXPECT_EQ(log.matching("Invalid corner detected").size(), 3u);
}

TEST(ParametrizedAreaTest, EmptyListGivesAnEmptyPatternWithAWarning)
{
    test::LogCapture log;
    // Having no areas is not an error, unlike having an area without corners: the caller gets an
    // empty list and a warning.
    EXPECT_TRUE(ParametrizedAreaList().generateAcquisitionPattern(LocationList()).empty());
    EXPECT_TRUE(log.contains("No areas defined, returning empty location list", spdlog::level::warn));
}

TEST(ParametrizedAreaTest, CreateFromLocations)
{
    // The bounds are taken per axis. The smallest x comes from B2 and the smallest y from C1, so
    // the minimum corner is B1, which is none of the locations given.
    const LocationList locations({userLocation("B2", 0), userLocation("D5", 0), userLocation("C1", 0)}, "");
    const ParametrizedArea a = ParametrizedArea::createFromLocations(locations);
    EXPECT_EQ(a.areaName().value(), "Area");
    EXPECT_EQ(a.cornerMin().wellName(), "B1");
    EXPECT_EQ(a.cornerMax().wellName(), "D5");
    EXPECT_TRUE(a.gridscan().empty());
    EXPECT_EQ(a.riFireEach().value(), 1);

    test::LogCapture log;
    // Without locations there are no bounds to derive, so this throws instead of returning an area
    // with unset corners.
    EXPECT_EQ(messageOf<RuntimeError>([] { ParametrizedArea::createFromLocations(LocationList()); }),
              "Cannot create an area from an empty location list");
    EXPECT_TRUE(log.contains("Cannot create an area from an empty location list", spdlog::level::err));
}

TEST(ParametrizedAreaTest, StoredAreas)
{
    ParametrizedArea::UserAnnotations notes;
    notes.setValue({std::make_shared<SimpleProperty<std::string>>("HeLa", "cells", "")});
    const ParametrizedArea a(
        "tiles", GridScan(std::vector<Size2DProperty>{Size2DProperty(Distance(1e-4), Distance(0), "pos_0x0", "")}), 3,
        FluoParametersList(), well("B2"), well("C4"), notes);
    const auto stored = test::throughJson(a);
    EXPECT_EQ(ParametrizedArea(*stored), a);
    const ParametrizedAreaList list({a, area("A1", "A1")});
    EXPECT_EQ(ParametrizedAreaList(*test::throughJson(list)), list);

    const GroupProperty::Children children = stored->value();
    // Drops one child by name to imitate a stored area that lacks it. The group is also renamed,
    // to show that the stored name is not required to match.
    GroupProperty::Children rhythmless;
    for (const auto& child : children)
        if (child->name() != "ri_fire_each")
            rhythmless.push_back(child);
    const GroupProperty withoutRhythm(rhythmless, "other_name", "");
    const ParametrizedArea read(withoutRhythm);
    // The missing entry falls back to 1, not to the 3 that the area was built with.
    EXPECT_EQ(read.riFireEach().value(), 1);
    EXPECT_EQ(read.name(), "parametrized_area");

    // The annotations have no such fallback: without them reading fails, and the message names
    // both the child and its group.
    GroupProperty::Children noNotes;
    for (const auto& child : children)
        if (child->name() != "user_annotations")
            noNotes.push_back(child);
    EXPECT_EQ(messageOf<ValidationError>([&] { ParametrizedArea r(GroupProperty(noNotes, "parametrized_area", "")); }),
              "user_annotations not found in property parametrized_area");

    // Annotations do insist on their own group name, whereas the area above accepted "other_name".
    EXPECT_EQ(messageOf<ValidationError>([] { ParametrizedArea::UserAnnotations u(GroupProperty({}, "notes", "")); }),
              "Expected UserAnnotations key to be user_annotations but got notes");
}

} // namespace
} // namespace zv::acquisition
