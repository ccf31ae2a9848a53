/*
 * Exercises the record of a pause, which holds a cycle, a start time, an end time and notes,
 * together with the list that collects such records. Records are sent through JSON and read back,
 * also after children were removed, retyped or given bad values, to pin down which stored forms
 * are accepted. A record read back takes its fixed names, while a list keeps the name it was
 * stored under. Assignment must give independent copies in both cases.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/acquisition/PauseInformation.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv::acquisition {
namespace {

using test::messageOf;
using Seconds = PauseInformation::Seconds;

PauseInformation samplePause()
{
    return PauseInformation(CycleId(3), Seconds(12.5), Seconds(40), "medium changed");
}

TEST(PauseInformationTest, ChildrenAndNames)
{
    const PauseInformation p = samplePause();
    EXPECT_EQ(p.name(), "pause_information");
    EXPECT_EQ(p.displayName(), "Pause Information");
    // The order counts as well as the names, because children are compared by index; other tests
    // here replace the cycle as child 0.
    const std::vector<std::pair<std::string, std::string>> children = {
        {"cycle", "Cycle"}, {"start_time", "Start Time"}, {"end_time", "End Time"}, {"user_notes", "User Notes"}};
    ASSERT_EQ(p.value().size(), children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(p.value()[i]->name(), children[i].first);
        EXPECT_EQ(p.value()[i]->displayName(), children[i].second);
    }
    EXPECT_EQ(p.cycle().value(), 3);
    EXPECT_EQ(p.startTime().value(), Seconds(12.5));
    EXPECT_EQ(p.endTime().value(), Seconds(40));
    EXPECT_EQ(p.userNotes().value(), "medium changed");
}

TEST(PauseInformationTest, RoundTripAndStoredNames)
{
    const PauseInformation p = samplePause();
    EXPECT_EQ(PauseInformation(*test::throughJson(p)), p);
    GroupProperty renamed = *test::throughJson(p);
    // Same children under a different group name. Reading looks at the children only and restores
    // the record's own name and display name.
    const GroupProperty other(renamed.value(), "old_pause", "Old pause");
    const PauseInformation read(other);
    EXPECT_EQ(read.name(), "pause_information");
    EXPECT_EQ(read.displayName(), "Pause Information");
    EXPECT_EQ(read, p);
}

TEST(PauseInformationTest, StoredFailures)
{
    const auto stored = test::throughJson(samplePause());
    GroupProperty::Children noEnd;
    for (const auto& child : stored->value())
        if (child->name() != "end_time")
            noEnd.push_back(child);
    // The message names the group as it was stored, "paused", and not the record's usual name.
    EXPECT_EQ(messageOf<ValidationError>([&] { PauseInformation p(GroupProperty(noEnd, "paused", "")); }),
              "end_time not found in property paused");

    GroupProperty::Children floatCycle = stored->value();
    // The value 3.0 is a whole number, but the child's type is double. Reading compares types and
    // does not convert.
    floatCycle[0] = std::make_shared<NumericProperty<double>>(3.0, "cycle", "");
    const std::string message =
        messageOf<ValidationError>([&] { PauseInformation p(GroupProperty(floatCycle, "paused", "")); });
    // rfind with position 0 is a prefix test. The rest of the message is left open, and the full
    // text is printed on failure.
    EXPECT_EQ(message.rfind("cycle in property paused doesn't match expected type: ", 0), 0u) << message;

    GroupProperty::Children negative = stored->value();
    // Here the type is right and the value is not, so the refusal comes from validating the cycle.
    negative[0] = std::make_shared<NumericProperty<int>>(-1, "cycle", "");
    EXPECT_THROW(PauseInformation p(GroupProperty(negative, "paused", "")), ValidationError);
}

TEST(PauseInformationTest, CycleLimitsAndTimes)
{
    // Zero is the lowest cycle accepted. The two times are not compared with each other, so a
    // pause from 10 to 5 can be built.
    EXPECT_THROW(PauseInformation(CycleId(-1), Seconds(0), Seconds(1), ""), ValidationError);
    EXPECT_NO_THROW(PauseInformation(CycleId(0), Seconds(0), Seconds(1), ""));
    EXPECT_NO_THROW(PauseInformation(CycleId(1), Seconds(10), Seconds(5), "ends before it starts"));
}

TEST(PauseInformationTest, DefaultConstructorRefuses)
{
    test::LogCapture log;
    // The constructor has to exist for code that needs a default-constructible type, but calling
    // it throws.
    EXPECT_EQ(messageOf<LogicError>([] { PauseInformation p; }),
              "Cannot generate default instance. This is here for compilation purposes.");
    EXPECT_EQ(log.matching("Cannot generate default instance").size(), 1u);
}

TEST(PauseInformationTest, AssignmentTakesDisplayNameAndCopies)
{
    PauseInformation a = samplePause();
    PauseInformation b(CycleId(7), Seconds(1), Seconds(2), "b");
    b.setDisplayName("Pause B");
    // Assignment takes over the display name along with the values.
    a = b;
    EXPECT_EQ(a.displayName(), "Pause B");
    EXPECT_EQ(a.name(), "pause_information");
    EXPECT_EQ(a.cycle().value(), 7);
    // The children must have been copied: if they were shared, this would change b as well.
    a.cycle().setValue(9);
    EXPECT_EQ(b.cycle().value(), 7);
}

TEST(PauseInformationTest, Lists)
{
    PauseInformationList list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.name(), "pause_information_list");
    // Removing from an empty list is allowed and does nothing.
    list.pop_front();
    EXPECT_TRUE(list.empty());
    list.push_back(samplePause());
    list.push_back(samplePause());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], list[1]);

    PauseInformationList copy;
    copy = list;
    // Copying a list copies its records too, so the change to 11 leaves the source at 3.
    copy[0].cycle().setValue(11);
    EXPECT_EQ(list[0].cycle().value(), 3);

    const GroupProperty stored = *test::throughJson(list);
    // The list keeps the stored name "history", where a single record would return to its own
    // name.
    const PauseInformationList read(GroupProperty(stored.value(), "history", ""));
    EXPECT_EQ(read.name(), "history");
    EXPECT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1], samplePause());
    EXPECT_EQ(PauseInformationList(stored), list);
}

} // namespace
} // namespace zv::acquisition
