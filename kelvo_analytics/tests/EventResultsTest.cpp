// The event reader on hand-made "events.json" files written through the property serializer:
// entries in file order, time stamps and colours, and every refusal with its exact text.

#include <kelvo_analytics/protocols/EventResults.h>

#include <properties/ValidationError.h>
#include <zvtools/JsonSerializer.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QByteArray>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace zv::kelvo_analytics::protocols {
namespace {

using Seconds = Event::Seconds;
using Children = GroupProperty::Children;

constexpr storage::ResultId RESULT{4};
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

/// One event group; the children named in leftOut are not written.
std::shared_ptr<Property> eventGroup(const std::string& name, int occurrence, const std::string& text, int location,
                                     int population, double seconds, const std::string& color,
                                     const std::set<std::string>& leftOut = {})
{
    const Children all{std::make_shared<NumericProperty<int>>(occurrence, "occurrence", ""),
                       std::make_shared<SimpleProperty<std::string>>(text, "text", ""),
                       std::make_shared<NumericProperty<int>>(location, "location", ""),
                       std::make_shared<NumericProperty<int>>(population, "population", ""),
                       std::make_shared<NumericProperty<Seconds>>(Seconds(seconds), "timestamp", ""),
                       std::make_shared<SimpleProperty<std::string>>(color, "color", "")};
    Children kept;
    for (const auto& child : all)
        if (leftOut.count(child->name()) == 0)
            kept.push_back(child);
    return std::make_shared<GroupProperty>(kept, name, "");
}

class EventResultsTest : public ::testing::Test
{
protected:
    boost::filesystem::path write(const Property& root) const
    {
        const QByteArray bytes = propertyToByteArray(root);
        return m_folder.writeFile("events.json", bytes.toStdString()).string();
    }
    boost::filesystem::path write(const Children& events) const { return write(GroupProperty(events, "events", "")); }

    std::vector<storage::EventEntry> read(const boost::filesystem::path& path) const
    {
        return parseEventResults(path, RESULT, m_locations);
    }

    test::TemporaryDir m_folder;
    // Wells (1, 2) and (3, 1), number 0 within the well.
    const LocationIdsByQuickId m_locations{{102000, storage::LocationId(7)}, {301000, storage::LocationId(9)}};
};

TEST_F(EventResultsTest, EventsBecomeEntriesInFileOrder)
{
    const auto path = write({eventGroup("b", 2, "second", 301000, 1, 90.5, "#ff0000"),
                             eventGroup("a", 1, "first", 102000, 0, 0.0, "#00ff00")});
    const std::vector<storage::EventEntry> expected{
        {RESULT, storage::LocationId(9), storage::PopulationId(1), 2, "second", storage::EventTiming{90.5, "#ff0000"}},
        {RESULT, storage::LocationId(7), storage::PopulationId(0), 1, "first", storage::EventTiming{0.0, "#00ff00"}}};
    EXPECT_EQ(read(path), expected);
}

TEST_F(EventResultsTest, AMissingFileGivesNoEventsAndTheInfoLine)
{
    test::LogCapture log;
    EXPECT_TRUE(read((m_folder / "events.json").string()).empty());
    EXPECT_TRUE(log.contains("EventResults:", spdlog::level::info));
    EXPECT_TRUE(log.contains(" No events file to parse", spdlog::level::info));
}

TEST_F(EventResultsTest, ARootWithoutChildrenGivesNoEvents)
{
    EXPECT_TRUE(read(write(Children{})).empty());
}

TEST_F(EventResultsTest, ANotANumberTimeStampGivesNoTimeAndNoColour)
{
    const auto entries = read(write({eventGroup("e", 0, "no time", 102000, 0, NOT_A_NUMBER, "#123456")}));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].timing.has_value());
    EXPECT_EQ(entries[0].text, "no time");
}

TEST_F(EventResultsTest, EachMalformedFileFailsWithItsExactText)
{
    const struct
    {
        const char* what;
        std::string content;
        std::string message;
    } cases[] = {
        {"an event without color, also with a NaN time stamp",
         propertyToByteArray(
             GroupProperty({eventGroup("e1", 0, "t", 102000, 0, NOT_A_NUMBER, "", {"color"})}, "events", ""))
             .toStdString(),
         "color not found in property e1"},
        {"an event without occurrence",
         propertyToByteArray(
             GroupProperty({eventGroup("e2", 0, "t", 102000, 0, 1.0, "c", {"occurrence"})}, "events", ""))
             .toStdString(),
         "occurrence not found in property e2"},
        {"a location of another type",
         propertyToByteArray(
             GroupProperty({std::make_shared<GroupProperty>(
                               Children{std::make_shared<NumericProperty<int>>(0, "occurrence", ""),
                                        std::make_shared<SimpleProperty<std::string>>("t", "text", ""),
                                        std::make_shared<SimpleProperty<std::string>>("A1", "location", "")},
                               "e3", "")},
                           "events", ""))
             .toStdString(),
         std::string("location in property e3 doesn't match expected type: ") + std::bad_cast().what()},
        {"a child that is no group",
         propertyToByteArray(
             GroupProperty({std::make_shared<SimpleProperty<std::string>>("x", "loose", "")}, "events", ""))
             .toStdString(),
         "Couldn't convert events"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = m_folder.writeFile("events.json", c.content).string();
        test::expectThrowWithMessage<ValidationError>([&] { read(path); }, c.message);
    }
}

TEST_F(EventResultsTest, AnUnknownLocationQuickIdIsOutOfRange)
{
    const auto path =
        write({eventGroup("e", 0, "known", 102000, 0, 1.0, "c"), eventGroup("f", 1, "unknown", 999000, 0, 1.0, "c")});
    test::expectThrowWithMessage<std::out_of_range>([&] { read(path); }, "invalid map<K, T> key");
}

TEST_F(EventResultsTest, ARootThatIsNoGroupOrTextThatIsNoJsonFails)
{
    const auto notAGroup = write(SimpleProperty<std::string>("x", "events", ""));
    EXPECT_THROW(read(notAGroup), std::bad_cast);
    const auto notJson = m_folder.writeFile("events.json", "{\"name\": \"events\", ").string();
    EXPECT_THROW(read(notJson), std::exception);
}

TEST_F(EventResultsTest, AnEventIsAFreshCopyOfItsGroup)
{
    const auto group = std::dynamic_pointer_cast<GroupProperty>(eventGroup("e", 3, "t", 102000, 2, 4.0, "#fff"));
    const Event event(*group);
    EXPECT_EQ(event.name(), "e");
    EXPECT_NE(event.at("text").get(), group->at("text").get());
    EXPECT_EQ(event.occurrence().value(), 3);
    EXPECT_EQ(event.population().value(), 2);
    EXPECT_EQ(event.location().value(), 102000);
    EXPECT_EQ(event.timestamp().value(), Seconds(4.0));
    EXPECT_EQ(event.color().value(), "#fff");
    const auto copy = std::dynamic_pointer_cast<Event>(event.clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text().value(), "t");
}

} // namespace
} // namespace zv::kelvo_analytics::protocols
