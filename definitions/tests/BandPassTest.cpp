/*
 * Checks that two band pass property groups keep their values, names and types when built from
 * numbers, written to JSON and read back. BandPass1024 chooses its layout by the version child:
 * without one it looks for the older bandpass_ names, with version 1 for i, j and radius, and it
 * refuses version 2. CircularBandPass stores no version and holds SpectralDistance values. The
 * helpers assemble stored groups by hand, so the tests can also feed in layouts that the classes
 * do not write themselves.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/BandPass1024.h>
#include <definitions/CircularBandPass.h>

#include <properties/ValidationError.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

namespace zv {
namespace {

using test::messageOf;

// Every child becomes a property of type double, in the order given. The exact type matters,
// because the readers refuse a child that holds another one.
GroupProperty::Children floats(const std::vector<std::pair<std::string, double>>& values)
{
    GroupProperty::Children children;
    for (const auto& [name, value] : values)
        children.push_back(std::make_shared<NumericProperty<double>>(value, name, ""));
    return children;
}

// The version is an int property, so it cannot come from floats and is appended to its result.
std::shared_ptr<Property> versionChild(int version)
{
    return std::make_shared<NumericProperty<int>>(version, "version", "Version");
}

// Keeps the group's own order, so comparing the result pins the order of the children as well as
// their names.
std::vector<std::string> childNames(const GroupProperty& group)
{
    std::vector<std::string> names;
    for (const auto& child : group.value())
        names.push_back(child->name());
    return names;
}

TEST(BandPass1024Test, HoldsIJRadiusAndVersionOneAndReadsBackFromJson)
{
    const BandPass1024 bandpass(256, 256, 170, "BandPass");
    EXPECT_EQ(childNames(bandpass), (std::vector<std::string>{"i", "j", "radius", "version"}));
    EXPECT_EQ(bandpass.name(), "bandpass");
    EXPECT_EQ(BandPass1024::prop_key(), "bandpass");
    EXPECT_EQ(bandpass.version().value(), 1);
    EXPECT_EQ(bandpass.coordI().value(), 256.0);
    EXPECT_EQ(bandpass.coordJ().value(), 256.0);
    EXPECT_EQ(bandpass.radius().value(), 170.0);

    const auto stored = test::throughJson(bandpass);
    // Stops the test here, since the pointer is dereferenced next.
    ASSERT_TRUE(stored);
    const BandPass1024 back(*stored);
    EXPECT_TRUE(back == static_cast<const Property&>(bandpass));
    EXPECT_EQ(back.displayName(), "BandPass");
}

TEST(BandPass1024Test, UnversionedLayoutIsReadAndWrittenBackAsVersionOne)
{
    const GroupProperty legacy(floats({{"bandpass_x", 10}, {"bandpass_y", 20}, {"bandpass_radius", 30}}), "bandpass",
                               "");
    const BandPass1024 bandpass(legacy);
    EXPECT_EQ(bandpass.coordI().value(), 10.0);
    EXPECT_EQ(bandpass.coordJ().value(), 20.0);
    EXPECT_EQ(bandpass.radius().value(), 30.0);

    // Writing always uses the current names, so bandpass_x turns into i and bandpass_y into j, and
    // the result carries version 1.
    const auto written = test::throughJson(bandpass);
    ASSERT_TRUE(written);
    EXPECT_EQ(childNames(*written), (std::vector<std::string>{"i", "j", "radius", "version"}));
    EXPECT_EQ(VersionedGroupProperty::versionOf(*written), 1u);
}

// When both old spellings are present, the coord names win: i is 2 and not 1, j is 4 and not 3.
// The radius has a single old name.
TEST(BandPass1024Test, UnversionedLayoutPrefersTheCoordNames)
{
    const GroupProperty legacy(floats({{"bandpass_x", 1},
                                       {"bandpass_coord_i", 2},
                                       {"bandpass_y", 3},
                                       {"bandpass_coord_j", 4},
                                       {"bandpass_radius", 5}}),
                               "bandpass", "");
    const BandPass1024 bandpass(legacy);
    EXPECT_EQ(bandpass.coordI().value(), 2.0);
    EXPECT_EQ(bandpass.coordJ().value(), 4.0);
    EXPECT_EQ(bandpass.radius().value(), 5.0);
}

// Without a version child the names i, j and radius are not looked up, even though they are all
// there. None of the old names is found, and the error reports the radius.
TEST(BandPass1024Test, UnversionedLayoutIgnoresTheCurrentNames)
{
    test::LogCapture log;
    const GroupProperty unversioned(floats({{"i", 1}, {"j", 2}, {"radius", 3}}), "bandpass", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { BandPass1024 b(unversioned); }),
              "Invalid BandPass1024: cannot retrieve radius");
    EXPECT_EQ(log.matching("Invalid BandPass1024: cannot retrieve radius").size(), 1u);
}

TEST(BandPass1024Test, UnknownVersionIsLoggedAndRefused)
{
    test::LogCapture log;
    auto children = floats({{"i", 1}, {"j", 2}, {"radius", 3}});
    // An unknown version is a LogicError, not a ValidationError, and it is raised although the
    // other children would fit version 1.
    children.push_back(versionChild(2));
    const GroupProperty newer(children, "bandpass", "");
    EXPECT_EQ(messageOf<LogicError>([&] { BandPass1024 b(newer); }), "Unexpected BandPass1024 version 2");
    const auto lines = log.matching("Unexpected BandPass1024 version 2");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("Definitions"), std::string::npos);
    EXPECT_NE(lines[0].text.find("BandPass1024:"), std::string::npos);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
}

TEST(BandPass1024Test, VersionOneNeedsEveryCurrentChildOfTheRightType)
{
    auto missingJ = floats({{"i", 1}, {"radius", 3}});
    missingJ.push_back(versionChild(1));
    // With version 1 there is no fallback for a missing child: the lookup of j fails with the
    // standard exception.
    EXPECT_THROW(BandPass1024(GroupProperty(missingJ, "bandpass", "")), std::out_of_range);

    GroupProperty::Children mistyped = floats({{"i", 1}, {"j", 2}});
    // The value 3 would be a valid radius, but it is held as an int, and the reader casts the
    // child instead of converting its number.
    mistyped.push_back(std::make_shared<NumericProperty<int>>(3, "radius", ""));
    mistyped.push_back(versionChild(1));
    EXPECT_THROW(BandPass1024(GroupProperty(mistyped, "bandpass", "")), std::bad_cast);
}

// The limit applies on both ways in, so a stored group cannot bring in a radius that the
// constructor would refuse.
TEST(BandPass1024Test, NegativeRadiusIsRefusedBuiltOrStored)
{
    EXPECT_THROW(BandPass1024(1, 2, -1, "BandPass"), ValidationError);
    auto stored = floats({{"i", 1}, {"j", 2}, {"radius", -1}});
    stored.push_back(versionChild(1));
    EXPECT_THROW(BandPass1024(GroupProperty(stored, "bandpass", "")), ValidationError);
}

TEST(BandPass1024Test, AssignmentCopiesValuesAndKeepsTheDisplayName)
{
    BandPass1024 a(1, 2, 3, "Mine");
    const BandPass1024 b(4, 5, 6, "BandPass");
    a = b;
    EXPECT_EQ(a.displayName(), "Mine");
    EXPECT_EQ(a.coordI().value(), 4.0);
    // Changing a after the assignment must leave b at 6, which shows that the two do not share
    // their child properties.
    a.radius().setValue(99);
    EXPECT_EQ(b.radius().value(), 6.0);
}

TEST(CircularBandPassTest, KeepsTheStoredNamesAndShowsItsChildrenCapitalised)
{
    // The negative y is deliberate: unlike a radius below zero in BandPass1024, it is accepted and
    // survives the round trip.
    const CircularBandPass window(SpectralDistance(1e5), SpectralDistance(-2e5), SpectralDistance(3e5), "window",
                                  "Window");
    EXPECT_EQ(childNames(window), (std::vector<std::string>{"x", "y", "radius"}));
    EXPECT_EQ(window.x().displayName(), "X");
    EXPECT_EQ(window.y().displayName(), "Y");
    EXPECT_EQ(window.radius().displayName(), "Radius");

    const auto stored = test::throughJson(window);
    ASSERT_TRUE(stored);
    const CircularBandPass back(*stored);
    EXPECT_TRUE(back == static_cast<const Property&>(window));
    EXPECT_EQ(back.name(), "window");
    EXPECT_EQ(back.displayName(), "Window");
    EXPECT_EQ(back.y().value(), SpectralDistance(-2e5));
}

TEST(CircularBandPassTest, MissingOrMistypedChildIsAStandardError)
{
    const GroupProperty missing(floats({}), "window", "");
    // Braces are needed here, because parentheses would declare a variable named missing instead
    // of constructing from it.
    EXPECT_THROW(CircularBandPass{missing}, std::out_of_range);
    // The children have the right names but hold plain doubles where SpectralDistance is expected,
    // so the cast fails.
    const GroupProperty mistyped(floats({{"x", 1}, {"y", 2}, {"radius", 3}}), "window", "");
    EXPECT_THROW(CircularBandPass{mistyped}, std::bad_cast);
}

} // namespace
} // namespace zv
