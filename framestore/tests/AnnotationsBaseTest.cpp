/*
 * Checks the part that the annotation records have in common: the timepoint, location, gridscan
 * index and cycle number, with their defaults, names and limits. It also covers children added by
 * the caller, the frame identifier derived from the record, and how accessors behave when the
 * child list has been altered. The limits are tested along two paths, construction from values and
 * construction from a stored group, which must agree down to the message.
 */
#include "AnnotationTestRecords.h"

#include <properties/ValidationError.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>

namespace zv::test {
namespace {

using anno::Annotations;
using Seconds = Annotations::Seconds;

TEST(AnnotationsBaseTest, DefaultRecordHoldsTheDefaultValues)
{
    const Annotations record;
    EXPECT_EQ(record.timepoint().value().count(), 0.0);
    // The default well is marked by the largest int in both coordinates, while the gridscan index
    // and cycle number use -1.
    EXPECT_EQ(record.location().well().x().value(), 2147483647);
    EXPECT_EQ(record.location().well().y().value(), 2147483647);
    EXPECT_EQ(record.location().centerOffset().coord(Axis::X).count(), 0.0);
    EXPECT_EQ(record.location().centerOffset().coord(Axis::Y).count(), 0.0);
    EXPECT_EQ(record.location().centerOffset().coord(Axis::Z).count(), 0.0);
    EXPECT_EQ(record.location().numberWithinWell().value(), 0);
    EXPECT_EQ(record.gridscanIndex().value(), -1);
    EXPECT_EQ(record.cycleNumber().value(), -1);
    EXPECT_EQ(Annotations::annotations_prop_key(), "annotations");
}

TEST(AnnotationsBaseTest, BaseChildrenCarryTheirNamesAndLimits)
{
    const Annotations record = sampleBase();
    EXPECT_EQ(record.timepoint().displayName(), "");
    EXPECT_EQ(record.location().name(), "location");
    EXPECT_EQ(record.location().displayName(), "Location");
    EXPECT_EQ(record.gridscanIndex().displayName(), "");
    EXPECT_EQ(record.gridscanIndex().min(), -1);
    // The gridscan index has a fixed upper limit of 1024, whereas the cycle number may go up to
    // the largest int.
    EXPECT_EQ(record.gridscanIndex().max(), 1024);
    EXPECT_EQ(record.cycleNumber().displayName(), "");
    EXPECT_EQ(record.cycleNumber().min(), -1);
    EXPECT_EQ(record.cycleNumber().max(), 2147483647);
    EXPECT_EQ(record.timepoint().min(), anno::DurationProperty::MINIMUM_POSSIBLE_VALUE);
    // The conditional replaces the location's display name with an empty string, because
    // "Location" was already checked above and is the one name that is not empty.
    for (const auto& child : record.value())
        EXPECT_EQ(child->name() == "location" ? "" : child->displayName(), "") << child->name();
}

TEST(AnnotationsBaseTest, LocationChildIsANewLocationNamedLocation)
{
    const Location given = sampleLocation();
    const Annotations record(Seconds(1.0), given, 0, 0);
    EXPECT_EQ(record.location().name(), "location");
    EXPECT_EQ(record.location().well().x().value(), 1);
    EXPECT_EQ(record.location().well().y().value(), 2);
    EXPECT_EQ(record.location().numberWithinWell().value(), 4);
    EXPECT_EQ(record.location().centerOffset().coord(Axis::Y).count(), -2.5e-6);
    // The record renames only its own location; the caller's object still has the name it was
    // created with.
    EXPECT_EQ(given.name(), "somewhere");
}

TEST(AnnotationsBaseTest, ExtraChildrenFollowTheBaseAndTheFirstOfAKeyWins)
{
    const auto first = std::make_shared<anno::StringProperty>("first", "note", "");
    const auto second = std::make_shared<anno::StringProperty>("second", "note", "");
    const auto fakeTime = std::make_shared<anno::DurationProperty>(Seconds(99.0), "timepoint", "");
    const auto fakeCycle = std::make_shared<anno::IntProperty>(42, "cycle_number", "");
    // Of the four extras only the first note survives. The base children come first, so the fake
    // timepoint of 99 and the fake cycle number of 42 lose to 5.0 and 2, and the second note loses
    // to the first.
    const Annotations record(Seconds(5.0), sampleLocation(), 1, 2, {fakeTime, first, fakeCycle, second});
    EXPECT_EQ(keysOf(record), BASE_KEYS + Keys{"note"});
    EXPECT_EQ(record.timepoint().value().count(), 5.0);
    EXPECT_EQ(record.cycleNumber().value(), 2);
    // Extra children from values are kept as given, not copied.
    EXPECT_EQ(record.at("note").get(), first.get());
}

TEST(AnnotationsBaseTest, GridscanIndexAndCycleNumberLimits)
{
    struct Case
    {
        int gridscanIndex;
        int cycleNumber;
        bool accepted;
        // Compared only when accepted is false.
        std::string message;
    };
    // The values sit on the limits and one step beyond: 1024 passes and 1025 fails, -1 passes and
    // -2 fails. Each refused case breaks one limit only, so it is clear which property the message
    // must name.
    const std::vector<Case> cases{
        {1024, 0, true, ""},
        {-1, -1, true, ""},
        {1025, 0, false, "Value 1025 exceeds maximum 1024 for property gridscan_index"},
        {-2, 0, false, "Value -2 is less than minimum -1 for property gridscan_index"},
        {0, -2, false, "Value -2 is less than minimum -1 for property cycle_number"},
        {0, 2147483647, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.gridscanIndex) + "/" + std::to_string(c.cycleNumber));
        // Wrapped in a lambda so that the constructor runs, and may throw, inside the assertion
        // and not before it.
        const auto fromValues = [&] { Annotations(Seconds(0.0), sampleLocation(), c.gridscanIndex, c.cycleNumber); };
        // A stored record with wide limits of its own: the reader applies the record's limits.
        const GroupProperty stored(
            {std::make_shared<anno::DurationProperty>(Seconds(1.0), "timepoint", ""),
             std::make_shared<Location>(WellAddress(0, 0, "well"), Position(), 0, "location", ""),
             std::make_shared<anno::IntProperty>(c.gridscanIndex, "gridscan_index", "Grid"),
             std::make_shared<anno::IntProperty>(c.cycleNumber, "cycle_number", "Cycle")},
            "stored", "");
        // The braces matter: with parentheses the statement would declare a new default record
        // called stored, and the group would never be read.
        const auto fromGroup = [&] { Annotations{stored}; };
        if (c.accepted) {
            EXPECT_NO_THROW(fromValues());
            EXPECT_NO_THROW(fromGroup());
        } else {
            EXPECT_EQ(messageOf<ValidationError>(fromValues), c.message);
            EXPECT_EQ(messageOf<ValidationError>(fromGroup), c.message);
        }
    }
}

TEST(AnnotationsBaseTest, FrameIdentifierCarriesCycleLocationAndGridscanIndex)
{
    const FrameIdentifier byDefault = Annotations().getFrameIdentifier();
    // An identifier made from a default record carries the -1 markers through unchanged.
    EXPECT_EQ(byDefault.cycle.value(), -1);
    EXPECT_EQ(byDefault.index, -1);
    const FrameIdentifier sample = sampleBase().getFrameIdentifier();
    EXPECT_EQ(sample.cycle, CycleId(3));
    EXPECT_EQ(sample.index, 17);
    EXPECT_TRUE(sample.location == sampleBase().location());
}

TEST(AnnotationsBaseTest, AccessorsReachTheChildInsideTheRecord)
{
    Annotations record = sampleBase();
    // The accessor returns a reference to the stored child, so the new value must also be visible
    // when the child is fetched by key. 1024 is the highest index allowed.
    record.gridscanIndex().setValue(1024);
    record.timepoint().setValue(Seconds(7.0));
    EXPECT_EQ(dynamic_cast<const anno::IntProperty&>(*record.at("gridscan_index")).value(), 1024);
    EXPECT_EQ(record.timepoint().value().count(), 7.0);
}

TEST(AnnotationsBaseTest, AccessorOfAMissingOrMistypedChildFails)
{
    Annotations record = sampleBase();
    auto children = record.value();
    children.erase(children.begin()); // "timepoint"
    // With timepoint erased, the list is location, gridscan_index, cycle_number, so index 2 is the
    // cycle number. It is replaced by a float under the same name, which gives a child that is
    // found but has the wrong type.
    children[2] = std::make_shared<anno::FloatProperty>(1.5, "cycle_number", "");
    record.setValue(children);
    // The two failures differ: a missing child gives out_of_range with its key in the message, a
    // child of the wrong type gives bad_cast. The untouched gridscan index stays readable.
    EXPECT_EQ(messageOf<std::out_of_range>([&] { record.timepoint(); }), "timepoint not found");
    EXPECT_THROW(record.cycleNumber(), std::bad_cast);
    EXPECT_EQ(record.gridscanIndex().value(), 17);
}

} // namespace
} // namespace zv::test
