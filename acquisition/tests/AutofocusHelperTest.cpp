/*
 * Drives an AutofocusHelper through the steps of a run and compares the heights it gives back with
 * ones worked out by hand. A helper is built over areas and gets a focus map through
 * setInterpolators(), which gives the locations their interpolators. Measured heights are gathered
 * with storeZ() and handed to one location by setMeasuredValuesToInterpolator(), while
 * updateInitialFocus() sets a reference height and spreads it to wells without a focus of their
 * own. Asking for a height before the interpolators are set is an error. The tests write heights
 * in micrometres, and small functions turn them into the metres the helper works in.
 */
#include "AcquisitionTestData.h"

#include <acquisition/AutofocusHelper.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace zv::acquisition {
namespace {

using fixtures::area;
using fixtures::cataloguePlate;
using fixtures::offsetMm;
using fixtures::vectorsMm;

// The height is stored in metres, so 40 becomes 40e-6. The spot centre is left as it is by
// default; a test that needs one sets it afterwards.
FocusInfo focusAt(double zMicrometres)
{
    FocusInfo focus;
    focus.z = zMicrometres * 1e-6;
    return focus;
}

// The same conversion for the calls that take a Distance: um(41) is 41e-6 m.
Distance um(double value)
{
    return Distance(value * 1e-6);
}

// The first coordinate is the letter of the well and the second its number, both from 0: at(1, 2)
// is B3.
Location at(int x, int y)
{
    return Location(WellAddress(x, y, ""), Position(), 0, "location", "");
}

// An offset of zero, to ask for the height at the middle of a location.
const Size2DProperty CENTER(Distance(0.0), Distance(0.0), "center", "");

// Gives micrometres, so that the expectations read like the heights put in. A tolerance of 1e-9
// here equals the 1e-15 m used where metres are compared directly.
double centreUm(const AutofocusHelper& helper, const Location& location)
{
    return helper.absoluteZ(location, CENTER).count() * 1e6;
}

/// The focus map of the locations, each at its height (micrometres), and the given wells.
FocusMap focusMap(const LocationList& locations, const std::vector<double>& heights,
                  const std::map<WellAddress, FocusInfo>& perWell = {})
{
    // The heights belong to the locations by index, so there must be at least as many of them; the
    // loop doesn't check it. The heights per well are separate: a well listed there counts as
    // having a focus of its own.
    FocusMap map;
    for (size_t i = 0; i < locations.size(); ++i)
        map.perLocation.emplace(locations[i].quickID(), focusAt(heights[i]));
    map.perWell = perWell;
    return map;
}

TEST(AutofocusHelperTest, NeedsAnArea)
{
    // The constructor itself throws, so a helper without an area can't come into being.
    zv::test::expectLoggedThrow<RuntimeError>(
        [] { AutofocusHelper helper(ParametrizedAreaList(), AutofocusState::SOFTWARE_AUTOFOCUS); },
        "Must have at least one area");
}

TEST(AutofocusHelperTest, WithoutLocationsTheFocusIsThePerWellMap)
{
    AutofocusHelper helper(ParametrizedAreaList(area(WellAddress(0, 0, ""), WellAddress(0, 1, ""))),
                           AutofocusState::SOFTWARE_AUTOFOCUS);
    // The list of locations is empty, so no interpolator is made, and the entry of A2 comes back
    // from currentFocus() as it was given.
    helper.setInterpolators(LocationList(), FocusMap({}, {{WellAddress(0, 1, ""), focusAt(33)}}));
    const FocusMap focus = helper.currentFocus();
    EXPECT_TRUE(focus.perLocation.empty());
    ASSERT_EQ(focus.perWell.size(), 1u);
    EXPECT_EQ(focus.perWell.at(WellAddress(0, 1, "")).z, focusAt(33).z);
    EXPECT_EQ(helper.autofocusState(), AutofocusState::SOFTWARE_AUTOFOCUS);
}

TEST(AutofocusHelperTest, ReferenceHeightPadsTheMeasuredHeightsAndKeepsThem)
{
    // Tiles spanning 1.2 mm in one row: five autofocus points.
    const ParametrizedAreaList areas(
        area(WellAddress(0, 0, ""), WellAddress(0, 1, ""), GridScan::generateGridscan(13, 1, vectorsMm(0.1, 0.1))));
    const LocationList locations = areas.acquisitionLocations();
    ASSERT_EQ(locations.size(), 2u);
    AutofocusHelper helper(areas, AutofocusState::SOFTWARE_AUTOFOCUS);
    // Both wells have focus of their own: the reference height spreads to none of them.
    helper.setInterpolators(
        locations,
        focusMap(locations, {40, 60}, {{WellAddress(0, 0, ""), focusAt(40)}, {WellAddress(0, 1, ""), focusAt(60)}}));

    // The points are placed around this position, 1 mm and 2 mm from the origin; its height of 0
    // is replaced by that of the interpolator.
    const Position base(Distance(1e-3), Distance(2e-3), Distance(0.0));
    ASSERT_EQ(helper.autofocusLocations(locations[0], base).size(), 5u);
    // Heights are taken in the order of the autofocus points, so these three belong to the first
    // three of five.
    helper.storeZ(um(41));
    helper.storeZ(um(42));
    helper.storeZ(um(43));
    helper.updateInitialFocus(locations[0], um(45));

    const std::vector<Position> points = helper.autofocusLocations(locations[0], base);
    // The two points without a measurement get the reference height of 45, while the measured 41,
    // 42 and 43 stay.
    const std::vector<double> expected{41, 42, 43, 45, 45};
    ASSERT_EQ(points.size(), expected.size());
    for (size_t k = 0; k < points.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(points[k].coord(Axis::Z).count(), expected[k] * 1e-6, 1e-15);
        EXPECT_NEAR(points[k].coord(Axis::Y).count(), 2e-3, 1e-15);
    }
    // The tiles reach from -0.6 mm to +0.6 mm around the base, so the first point is at 0.4 mm and
    // the last at 1.6 mm.
    EXPECT_NEAR(points.front().coord(Axis::X).count(), 1e-3 - 0.6e-3, 1e-15);
    EXPECT_NEAR(points.back().coord(Axis::X).count(), 1e-3 + 0.6e-3, 1e-15);

    // The three heights are still there for the next hand-over.
    helper.setMeasuredValuesToInterpolator(locations[1]);
    const std::vector<Position> second = helper.autofocusLocations(locations[1], base);
    // The second well gets the same three heights, but its other two points keep the 60 it started
    // with: the 45 went to the first well only.
    const std::vector<double> secondExpected{41, 42, 43, 60, 60};
    for (size_t k = 0; k < second.size(); ++k)
        EXPECT_NEAR(second[k].coord(Axis::Z).count(), secondExpected[k] * 1e-6, 1e-15);
    // ... and gone after it.
    helper.storeZ(um(50));
    // The hand-over before emptied the store, so 50 is now the only height and goes to the first
    // point. The second point still has its 42 from the earlier measurement.
    helper.setMeasuredValuesToInterpolator(locations[0]);
    const std::vector<Position> third = helper.autofocusLocations(locations[0], base);
    EXPECT_NEAR(third[0].coord(Axis::Z).count(), 50e-6, 1e-15);
    EXPECT_NEAR(third[1].coord(Axis::Z).count(), 42e-6, 1e-15);
}

TEST(AutofocusHelperTest, PlateSpreadReplacesOnlyWellsWithoutFocus)
{
    // A1 to A4; A4 has a focus of its own.
    const ParametrizedAreaList areas(area(WellAddress(0, 0, ""), WellAddress(0, 3, "")));
    const LocationList locations = areas.acquisitionLocations();
    ASSERT_EQ(locations.size(), 4u);
    AutofocusHelper helper(areas, AutofocusState::SOFTWARE_AUTOFOCUS);
    // A4 gets 103 as a location and 130 as a well. The two differ on purpose, to show which of
    // them is used where.
    FocusMap initial = focusMap(locations, {100, 101, 102, 103}, {{WellAddress(0, 3, ""), focusAt(130)}});
    initial.perLocation[locations[0].quickID()].spotCenter = std::make_pair(5.0, 6.0);
    helper.setInterpolators(locations, initial);

    // The spread runs from the new 110 at A1 to the 130 of the well A4 in three equal steps of
    // 20/3, which gives about 116.67 at A2 and 123.33 at A3. A4 has a focus of its own, so its
    // interpolator is left at 103.
    helper.updateInitialFocus(locations[0], um(110));
    EXPECT_NEAR(centreUm(helper, locations[0]), 110.0, 1e-9);
    EXPECT_NEAR(centreUm(helper, locations[1]), 110.0 + 20.0 / 3, 1e-9);
    EXPECT_NEAR(centreUm(helper, locations[2]), 110.0 + 40.0 / 3, 1e-9);
    EXPECT_NEAR(centreUm(helper, locations[3]), 103.0, 1e-9);

    const FocusMap focus = helper.currentFocus();
    // Only A1 and A4 are listed per well. The interpolated A2 and A3 are not entered, so they
    // still count as wells without a focus of their own.
    ASSERT_EQ(focus.perWell.size(), 2u);
    EXPECT_NEAR(focus.perWell.at(WellAddress(0, 0, "")).z, 110e-6, 1e-15);
    // The new height of A1 takes along the spot centre that was given with its location.
    EXPECT_EQ(focus.perWell.at(WellAddress(0, 0, "")).spotCenter, std::make_optional(std::make_pair(5.0, 6.0)));
    ASSERT_EQ(focus.perLocation.size(), 4u);
    // The heights per location follow the interpolators, so A2 reports the interpolated value and
    // no longer its first 101.
    EXPECT_NEAR(focus.perLocation.at(locations[1].quickID()).z, (110.0 + 20.0 / 3) * 1e-6, 1e-15);
    EXPECT_EQ(focus.perLocation.at(locations[0].quickID()).spotCenter, std::make_optional(std::make_pair(5.0, 6.0)));
}

TEST(AutofocusHelperTest, WellOutOfReachKeepsItsInterpolator)
{
    // A1 to B3; A3 has a focus of its own. Once A1 is known, row A is reached, row B is not.
    const ParametrizedAreaList areas(area(WellAddress(0, 0, ""), WellAddress(1, 2, "")));
    const LocationList locations(std::vector<Location>{at(0, 0), at(0, 1), at(0, 2), at(1, 0), at(1, 1), at(1, 2)});
    AutofocusHelper helper(areas, AutofocusState::SOFTWARE_AUTOFOCUS);
    helper.setInterpolators(
        locations, focusMap(locations, {100, 101, 102, 200, 201, 202}, {{WellAddress(0, 2, ""), focusAt(130)}}));

    // The messages counted below are written at debug level, so the level has to be lowered, and
    // the capture begun, before the update.
    zv::test::ScopedLogLevel level("Acquisition", spdlog::level::debug);
    zv::test::LogCapture log;
    helper.updateInitialFocus(locations[0], um(110));
    // A2 lies halfway between the 110 of A1 and the 130 of A3.
    EXPECT_NEAR(centreUm(helper, at(0, 1)), 120.0, 1e-9);
    // Not 0 m, which would drive the objective into the plate.
    EXPECT_NEAR(centreUm(helper, at(1, 0)), 200.0, 1e-9);
    EXPECT_NEAR(centreUm(helper, at(1, 1)), 201.0, 1e-9);
    EXPECT_NEAR(centreUm(helper, at(1, 2)), 202.0, 1e-9);
    // Three wells keep their focus, B1, B2 and B3, and one is interpolated, A2. A3 has its own
    // focus and appears in neither count.
    EXPECT_EQ(log.matching(" Keeping the focus of ").size(), 3u);
    EXPECT_EQ(log.matching(" Updating initial interpolated focus for ").size(), 1u);
    EXPECT_TRUE(log.contains(" Updating initial focus for ", spdlog::level::debug));

    // A single well with focus reaches no other well.
    AutofocusHelper alone(areas, AutofocusState::SOFTWARE_AUTOFOCUS);
    alone.setInterpolators(locations, focusMap(locations, {100, 101, 102, 200, 201, 202}));
    // Index 4 is B2. It takes the 150 itself, and with no second well to interpolate towards the
    // others stay at their first heights.
    alone.updateInitialFocus(locations[4], um(150));
    EXPECT_NEAR(centreUm(alone, at(1, 1)), 150.0, 1e-9);
    EXPECT_NEAR(centreUm(alone, at(0, 0)), 100.0, 1e-9);
    EXPECT_NEAR(centreUm(alone, at(1, 2)), 202.0, 1e-9);
}

TEST(AutofocusHelperTest, SecondFocusMapKeepsTheInterpolators)
{
    const ParametrizedAreaList areas(area(WellAddress(0, 0, ""), WellAddress(0, 1, "")));
    const LocationList locations = areas.acquisitionLocations();
    AutofocusHelper helper(areas, AutofocusState::NO_AUTOFOCUS);
    helper.setInterpolators(locations, focusMap(locations, {10, 20}));
    // The second call replaces the map per well but not the interpolators that exist: the
    // locations stay at 10 and 20, while currentFocus() lists A1 with the new 70.
    helper.setInterpolators(locations, focusMap(locations, {70, 80}, {{WellAddress(0, 0, ""), focusAt(70)}}));
    EXPECT_NEAR(centreUm(helper, locations[0]), 10.0, 1e-9);
    EXPECT_NEAR(centreUm(helper, locations[1]), 20.0, 1e-9);
    const FocusMap focus = helper.currentFocus();
    ASSERT_EQ(focus.perWell.size(), 1u);
    EXPECT_EQ(focus.perWell.at(WellAddress(0, 0, "")).z, focusAt(70).z);
}

TEST(AutofocusHelperTest, LocationWithoutFocusIsRefusedAfterTheEarlierOnes)
{
    const ParametrizedAreaList areas(area(WellAddress(0, 0, ""), WellAddress(0, 2, "")));
    const LocationList locations = areas.acquisitionLocations();
    AutofocusHelper helper(areas, AutofocusState::SOFTWARE_AUTOFOCUS);
    FocusMap initial = focusMap(locations, {1, 2, 3});
    // A2, the middle one of three, loses its focus, so there is a location before the gap and one
    // after it.
    initial.perLocation.erase(locations[1].quickID());
    zv::test::expectLoggedThrow<RuntimeError>([&] { helper.setInterpolators(locations, initial); },
                                              "Did not expect empty initial focus for " + locations[1].str());
    // The locations are taken in order and the first one without focus ends the call. What was set
    // up before it stays: A1 is valid, while A2 and A3, though A3 has a focus, are not.
    EXPECT_TRUE(helper.isValidLocation(locations[0]));
    EXPECT_FALSE(helper.isValidLocation(locations[1]));
    EXPECT_FALSE(helper.isValidLocation(locations[2]));
}

TEST(AutofocusHelperTest, PlatePositionAtTheFocusOfTheOffset)
{
    const WellPlate plate = cataloguePlate(stage::WellplateCatalogue::model96Wells6mm);
    // A 2 x 2 hardware grid whose height rises by 2 um per column.
    const ParametrizedAreaList areas(
        area(WellAddress(0, 0, ""), WellAddress(0, 1, ""), GridScan::generateGridscan(2, 2, vectorsMm(0.1, 0.1))));
    const LocationList locations = areas.acquisitionLocations();
    AutofocusHelper helper(areas, AutofocusState::HARDWARE_AUTOFOCUS);

    // Before there are interpolators toPosition() gives the plain position on the plate. It
    // doesn't throw, unlike absoluteZ().
    const Position unfocused = plate.convertToAbsolutePosition(locations[0]);
    EXPECT_EQ(helper.toPosition(plate, locations[0], offsetMm(0.05, 0.05)), unfocused);

    helper.setInterpolators(locations, focusMap(locations, {10, 20}));
    // One height for each of the four tiles in the order of the grid, 10 in the first column and
    // 12 in the second, row after row.
    for (double z : {10.0, 12.0, 10.0, 12.0})
        helper.storeZ(um(z));
    helper.setMeasuredValuesToInterpolator(locations[0]);
    const Position focused = helper.toPosition(plate, locations[0], offsetMm(0.05, 0.05));
    // The offset selects where the height is read and doesn't move the position: X and Y stay
    // those of the location.
    EXPECT_EQ(focused.coord(Axis::X), unfocused.coord(Axis::X));
    EXPECT_EQ(focused.coord(Axis::Y), unfocused.coord(Axis::Y));
    // The tiles are 0.1 mm apart and so lie 0.05 mm to either side of the middle. An offset of
    // 0.05 mm falls on the second column with its 12, and the middle between 10 and 12 gives 11.
    EXPECT_NEAR(focused.coord(Axis::Z).count(), 12e-6, 1e-15);
    EXPECT_NEAR(helper.toPosition(plate, locations[0], offsetMm(0.0, 0.0)).coord(Axis::Z).count(), 11e-6, 1e-15);
}

TEST(AutofocusHelperTest, LocationsWithoutInterpolatorAreOutOfRange)
{
    const ParametrizedAreaList areas(area(WellAddress(0, 0, ""), WellAddress(0, 1, "")));
    // Without setInterpolators() even a well inside the areas is unknown, and each of the calls
    // below throws instead of making up a height.
    AutofocusHelper helper(areas, AutofocusState::SOFTWARE_AUTOFOCUS);
    const Location unknown = at(0, 0);
    EXPECT_THROW(helper.absoluteZ(unknown, CENTER), std::out_of_range);
    EXPECT_THROW(helper.autofocusLocations(unknown, Position()), std::out_of_range);
    EXPECT_THROW(helper.spotCenter(unknown), std::out_of_range);
    EXPECT_THROW(helper.setMeasuredValuesToInterpolator(unknown), std::out_of_range);
    EXPECT_THROW(helper.updateInitialFocus(unknown, um(1)), std::out_of_range);
    // A location in none of the areas.
    const LocationList outside(at(5, 5));
    EXPECT_THROW(helper.setInterpolators(outside, focusMap(outside, {1})), std::out_of_range);
}

} // namespace
} // namespace zv::acquisition
