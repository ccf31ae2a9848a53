/*
 * Covers the stage location types: a position offset, a location made of well, offset and number,
 * and a list of locations. Values are built in memory, then compared, copied, printed or sent
 * through property JSON and read back by the constructors that take a generic group. Two themes
 * recur: copies must never share children with their source, and reading a group must refuse wrong
 * children with a precise message.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>

#include <properties/ChildAccess.h>
#include <properties/SimpleProperty.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv {
namespace {

using namespace zv::literals;
using test::messageOf;

// Distances are held in metres, so 12.5 here is stored as 12.5e-6.
Position micrometres(double x, double y, double z)
{
    return Position(Distance(x * 1e-6), Distance(y * 1e-6), Distance(z * 1e-6));
}

Location location(int x, int y, int n, const Position& offset = Position())
{
    return Location(WellAddress(x, y, ""), offset, n, "location", "Location");
}

TEST(LocationTest, BuiltFromValuesWithFixedChildren)
{
    const Location place(WellAddress(1, 2, "somewhere"), micrometres(12.5, -3, 0), 2, "location", "Location");
    // The order of the three children matters to later cases, which pick them by index: 0 is the
    // well, 1 the position, 2 the number.
    ASSERT_EQ(place.value().size(), 3u);
    EXPECT_EQ(place.value()[0]->name(), "well");
    EXPECT_EQ(place.value()[1]->name(), "position");
    EXPECT_EQ(place.value()[2]->name(), "numberWithinWell");
    EXPECT_EQ(place.well().name(), "well");
    EXPECT_EQ(place.well().displayName(), "well");
    EXPECT_EQ(place.centerOffset().displayName(), "");
    EXPECT_EQ(place.numberWithinWell().displayName(), "# Within Well");
    EXPECT_EQ(place.numberWithinWell().min(), 0);
    EXPECT_EQ(place.numberWithinWell().max(), 999);
    EXPECT_EQ(Location::prop_key(), "location");
}

TEST(LocationTest, StrPrintsNumberWellAndOffsetInMicrometres)
{
    // The first well coordinate becomes the letter and the second, plus one, the number: (1, 2)
    // prints as B3 and (0, 0) as A1.
    EXPECT_EQ(location(1, 2, 2, micrometres(12.5, -3, 0)).str(), "[#2 of well B3 at pos 12.5,-3,0] um");
    EXPECT_EQ(location(0, 0, 0).str(), "[#0 of well A1 at pos 0,0,0] um");
}

TEST(LocationTest, QuickIdKeysWellAndNumberWithoutOverflow)
{
    const int invalid = WellAddress::INVALID_COORD;
    // The key is x * 100000 + y * 1000 + n. For (1, 2, 2) that is 100000 + 2000 + 2 = 102002, and
    // for (7, 11, 999) it is 700000 + 11000 + 999 = 711999. An invalid coordinate acts like -1
    // once wrapped, so (invalid, 5, 3) gives -100000 + 5000 + 3 = -94997.
    const struct
    {
        int x;
        int y;
        int n;
        int key;
    } cases[] = {{0, 0, 0, 0},
                 {1, 2, 2, 102002},
                 {7, 11, 999, 711999},
                 // Outside any well: the wide key wrapped to 32 bits, not an overflow.
                 {invalid, invalid, 0, -101000},
                 {invalid, 5, 3, -94997}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.n));
        EXPECT_EQ(location(c.x, c.y, c.n).quickID(), c.key);
    }
}

TEST(LocationTest, NumberWithinWellIsLimitedToThreeDigits)
{
    EXPECT_NO_THROW(location(0, 0, 999));
    // The limit keeps quick keys distinct: a number of 1000 would add as much to the key as one
    // step of the second well coordinate.
    EXPECT_THROW(location(0, 0, 1000), ValidationError);
    EXPECT_THROW(location(0, 0, -1), ValidationError);
}

TEST(LocationTest, OrderedByWellNumberThenOffsetIgnoringNames)
{
    // Each line lets one field decide while the later fields point the other way or tie. Here x is
    // 0 against 1, so the 9s that follow must not count.
    EXPECT_TRUE(location(0, 9, 9) < location(1, 0, 0));
    EXPECT_TRUE(location(1, 0, 9) < location(1, 1, 0));
    EXPECT_TRUE(location(1, 1, 0) < location(1, 1, 1));
    EXPECT_TRUE(location(1, 1, 1, micrometres(1, 9, 9)) < location(1, 1, 1, micrometres(2, 0, 0)));
    EXPECT_TRUE(location(1, 1, 1, micrometres(1, 1, 9)) < location(1, 1, 1, micrometres(1, 2, 0)));
    EXPECT_TRUE(location(1, 1, 1, micrometres(1, 1, 1)) < location(1, 1, 1, micrometres(1, 1, 2)));

    const Location named(WellAddress(1, 1, ""), Position(), 1, "a", "A");
    const Location renamed(WellAddress(1, 1, ""), Position(), 1, "b", "B");
    // Neither is smaller, so a sorted container treats locations that differ only in name as the
    // same key.
    EXPECT_FALSE(named < renamed);
    EXPECT_FALSE(renamed < named);

    // NaN is neither smaller nor larger than 0.0, so the comparison has to stop at X. If it were
    // taken for a tie, Z would decide, and -1.0 < 1.0 would wrongly make the first location
    // smaller.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Location unordered = location(1, 1, 1, Position(Distance(nan), Distance(0.0), Distance(-1.0)));
    const Location plain = location(1, 1, 1, Position(Distance(0.0), Distance(0.0), Distance(1.0)));
    EXPECT_FALSE(unordered < plain);
    EXPECT_FALSE(plain < unordered);
}

TEST(LocationTest, RoundTripsThroughPropertyJson)
{
    const Location place(WellAddress(4, 7, ""), micrometres(1.5, -2.25, 30), 12, "location", "Location");
    const auto group = test::throughJson(place);
    ASSERT_TRUE(group);
    // The group read from JSON is generic; this constructor turns it back into a typed location
    // and checks its children.
    const Location back(*group);
    EXPECT_TRUE(back == place);
    EXPECT_EQ(back.str(), place.str());
    EXPECT_EQ(back.quickID(), place.quickID());
}

TEST(LocationTest, ReadingRejectsMissingMistypedAndNegativeChildren)
{
    const Location place = location(1, 2, 3);
    // Takes well and position only, so the lookup of the third child fails and the message names
    // both the child and its parent.
    const GroupProperty withoutNumber({place.value()[0]->clone(), place.value()[1]->clone()}, "location", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { Location{withoutNumber}; }),
              "numberWithinWell not found in property location");

    // The child has the right name but holds the text "3", which must be refused and not converted
    // to a number.
    const GroupProperty mistyped({place.value()[0]->clone(), place.value()[1]->clone(),
                                  std::make_shared<SimpleProperty<std::string>>("3", "numberWithinWell", "")},
                                 "location", "");
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // message begins with this text. The rest of the message is left unchecked.
    EXPECT_EQ(messageOf<ValidationError>([&] {
                  Location{mistyped};
              }).rfind("numberWithinWell in property location doesn't match expected type: ", 0),
              0u);

    // The well is given as a plain pair of integers, so -1 can be stored there and is refused only
    // when the location is built.
    const GroupProperty negativeWell(
        {std::make_shared<Dim2DProperty>(-1, 0, "well", "well"), place.value()[1]->clone(), place.value()[2]->clone()},
        "location", "");
    EXPECT_THROW(Location{negativeWell}, ValidationError);
}

TEST(LocationTest, CopiesAndAssignmentShareNothingAndKeepTheirNames)
{
    const Location source = location(1, 2, 3, micrometres(1, 2, 3));
    Location copy = source;
    copy.numberWithinWell().setValue(7);
    // An offset of a whole metre on the copy would be obvious in the source, which must still read
    // 1e-6.
    copy.centerOffset().setAxis(Axis::X, Distance(1.0));
    EXPECT_EQ(source.numberWithinWell().value(), 3);
    EXPECT_DOUBLE_EQ(source.centerOffset().coord(Axis::X).count(), 1e-6);

    // The cast succeeds only if the clone is a real Location and not just a generic group with the
    // same children.
    const auto clone = std::dynamic_pointer_cast<Location>(source.clone());
    ASSERT_TRUE(clone);
    clone->well().x().setValue(5);
    EXPECT_EQ(source.well().x().value(), 1);

    // A source with an extra child: assignment takes only well, position and number.
    GroupProperty::Children extended = source.value();
    extended.push_back(std::make_shared<SimpleProperty<std::string>>("note", "extra", ""));
    Location widened = source;
    // Widened now holds four children. The assignment below must bring target to three, with
    // number 3 taken from source, while target keeps its own name.
    widened.setValue(extended);
    Location target(WellAddress(0, 0, ""), Position(), 0, "target", "Target");
    target = widened;
    EXPECT_EQ(target.name(), "target");
    EXPECT_EQ(target.displayName(), "Target");
    EXPECT_EQ(target.value().size(), 3u);
    EXPECT_EQ(target.numberWithinWell().value(), 3);
}

TEST(PositionTest, ArithmeticAndAxesGiveFreshRecords)
{
    // The operators return new positions: Y is 2.0 + 0.25 = 2.25 in the sum, and Z is 3.0 - (-1.0)
    // = 4.0 in the difference.
    const Position a(Distance(1.0), Distance(2.0), Distance(3.0));
    const Position b(Distance(0.5), Distance(0.25), Distance(-1.0));
    const Position sum = a + b;
    const Position difference = a - b;
    const Position scaled = a * 2.0;
    EXPECT_DOUBLE_EQ(sum.coord(Axis::Y).count(), 2.25);
    EXPECT_DOUBLE_EQ(difference.coord(Axis::Z).count(), 4.0);
    EXPECT_DOUBLE_EQ(scaled.coord(Axis::X).count(), 2.0);
    for (const Position* p : {&sum, &difference, &scaled}) {
        EXPECT_EQ(p->name(), "position");
        EXPECT_EQ(p->displayName(), "");
    }

    const Position origin;
    // Unlike setAxis, incrementAxis leaves its object alone and returns the raised position, so
    // origin stays at 0.
    const Position raised = origin.incrementAxis(Axis::Z, Distance(1e-6));
    EXPECT_DOUBLE_EQ(raised.coord(Axis::Z).count(), 1e-6);
    EXPECT_DOUBLE_EQ(origin.coord(Axis::Z).count(), 0.0);

    Position moved;
    moved.setAxis(Axis::Y, Distance(-4.0));
    // Axis Y is the child called height, so both ways of reaching it must agree.
    EXPECT_DOUBLE_EQ(moved.height().value().count(), -4.0);
}

TEST(PositionTest, UndefinedAxisIsLoggedAndRefused)
{
    test::LogCapture log;
    Position p;
    // The cast makes an axis value that is none of X, Y and Z, to reach the branch that refuses
    // it.
    const auto bad = static_cast<Axis>(3);
    EXPECT_EQ(messageOf<LogicError>([&] { p.coord(bad); }), "Undefined axis!");
    EXPECT_EQ(messageOf<LogicError>([&] { p.setAxis(bad, Distance(1.0)); }), "Undefined axis!");
    EXPECT_EQ(messageOf<LogicError>([&] { p.incrementAxis(bad, Distance(1.0)); }), "Undefined axis!");
    // One line for each of the three refused calls, so an error is logged as well as thrown.
    EXPECT_EQ(log.matching("Undefined axis!").size(), 3u);
}

TEST(PositionTest, StrAndJsonAndKeyCheck)
{
    EXPECT_EQ(Position().str(), " position [width=0, height=0, depth=0] um");

    const Position p(Distance(12.5e-6), Distance(-3e-6), Distance(1e-3));
    const auto group = test::throughJson(p);
    ASSERT_TRUE(group);
    const Position back(*group);
    EXPECT_TRUE(back == p);

    // The children are those of a valid position; the group's name alone causes the refusal.
    const GroupProperty misnamed(Position().value(), "offset", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { Position{misnamed}; }),
              "Key should be 'position', was instead 'offset'");

    Position target;
    target = p;
    EXPECT_EQ(target.name(), "position");
    EXPECT_DOUBLE_EQ(target.coord(Axis::Z).count(), 1e-3);
}

TEST(LocationListTest, BuiltReadAndCopiedAsAList)
{
    const LocationList empty(std::vector<Location>{}, "");
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.name(), "locations");
    EXPECT_EQ(empty.displayName(), "");
    EXPECT_EQ(LocationList().name(), LocationList::prop_key());

    Location first = location(0, 0, 0);
    LocationList list({first, location(1, 2, 3, micrometres(4, 5, 6))}, "visits");
    EXPECT_EQ(list.name(), "visits");
    // The list holds its own copies, so changing first after the list was built must leave element
    // 0 at number 0.
    first.numberWithinWell().setValue(9);
    EXPECT_EQ(list[0].numberWithinWell().value(), 0);

    list.push_back(location(2, 2, 2));
    EXPECT_EQ(list.size(), 3u);

    const auto group = test::throughJson(list);
    ASSERT_TRUE(group);
    const LocationList back(*group);
    EXPECT_TRUE(back == list);
    EXPECT_EQ(back[1].str(), "[#3 of well B3 at pos 4,5,6] um");

    LocationList copy = list;
    // Copying a list must copy the wells inside it as well, or this write would show up in the
    // original.
    copy[0].well().x().setValue(4);
    EXPECT_EQ(list[0].well().x().value(), 0);

    // The child is named like a location but holds text. The message names the list, visits, not
    // the child that failed.
    const GroupProperty notLocations({std::make_shared<SimpleProperty<std::string>>("x", "location", "")}, "visits",
                                     "");
    EXPECT_EQ(messageOf<ValidationError>([&] { LocationList{notLocations}; }), "Couldn't convert visits");
}

TEST(LocationListTest, ReadAsAChildOrItsDefault)
{
    const LocationList list(location(3, 3, 3));
    // The list built from one location carries the default name, which is what lets the lookup by
    // "locations" find it in the holder.
    const GroupProperty holder({list.clone()}, "settings", "");
    EXPECT_TRUE(childOrDefault<LocationList>(holder, "locations", LocationList()) == list);
    // Settings without the child yield the supplied default instead of an error.
    const GroupProperty older(GroupProperty::Children(), "settings", "");
    EXPECT_TRUE(childOrDefault<LocationList>(older, "locations", LocationList()).empty());
}

} // namespace
} // namespace zv
