/*
 * Checks that events are written, listed in order and refused correctly, with the optional timing
 * as the main subject. Entries go in through SegmentationEvents::insert() and come back through
 * query(), whose rows are read while the caller iterates. Single columns are also read over a
 * second connection, and states that an EventEntry cannot express are made with plain SQL. The
 * tests rely on the rows of ResultDetailsFile: inserts for locations 5 and 6 and populations 0 and
 * 3 have to succeed, while location 8 and population 7 have to be unknown.
 */
#include "ResultFixtures.h"
#include "sqlite3/statement/SegmentationEvents.h"

#include <record_store/EventEntry.h>
#include <record_store/SegmentationQuery.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::entriesOf;
using test::ResultDetailsFile;

// The result is fixed at 1, so an event of another result has to be built by hand.
EventEntry event(std::int64_t location, std::int64_t occurrence, const std::string& text,
                 std::optional<EventTiming> timing = std::nullopt, std::int64_t population = 0)
{
    return EventEntry{ResultId(1), LocationId(location), PopulationId(population), occurrence, text, timing};
}

class EventsTest : public ::testing::Test
{
protected:
    // Looks a row up by occurrence alone, so it suits tests in which no two events share one.
    // quote() also shows the storage type: an integer reads "1235", a floating-point value would
    // read "1235.0".
    std::string stored(const std::string& column, std::int64_t occurrence) const
    {
        return m_file.file().scalar("SELECT quote(" + column
                                    + ") FROM event WHERE occurrence = " + std::to_string(occurrence) + ";");
    }

    ResultDetailsFile m_file;
    SegmentationEvents m_events{m_file.db()};
};

TEST_F(EventsTest, ElapsedIsStoredAsRoundedMilliseconds)
{
    struct Case
    {
        double seconds;
        const char* stored;
        double readBack;
    };
    // Halves round away from zero: 1.2345 s is 1234.5 ms, stored as 1235 and read back as 1.235 s,
    // and -0.0005 s becomes -1 ms. 0.0004 s is below half a millisecond and becomes 0, which is
    // still a timing and not a NULL.
    const Case cases[] = {{1.2345, "1235", 1.235},
                          {0.0005, "1", 0.001},
                          {0.0004, "0", 0.0},
                          {-0.0005, "-1", -0.001},
                          {3600.0, "3600000", 3600.0}};
    std::vector<EventEntry> entries;
    // The case index serves as the occurrence, so it finds the row in stored() and, as the listing
    // is ordered by occurrence within a location, also the entry in read.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        entries.push_back(event(5, static_cast<std::int64_t>(i), "tick", EventTiming{cases[i].seconds, "red"}));
    m_events.insert(entries);

    const std::vector<EventEntry> read = entriesOf(*m_events.query(ResultId(1)));
    // Fatal, because the loop below indexes read by the number of cases.
    ASSERT_EQ(read.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].seconds);
        EXPECT_EQ(stored("elapsed", static_cast<std::int64_t>(i)), cases[i].stored);
        ASSERT_TRUE(read[i].timing.has_value());
        EXPECT_DOUBLE_EQ(read[i].timing->elapsed, cases[i].readBack);
        EXPECT_EQ(read[i].timing->color, "red");
    }
    EXPECT_EQ(m_file.foreignKeyViolations(), "<none>");
}

TEST_F(EventsTest, EventWithoutTimingKeepsBothColumnsNull)
{
    m_events.insert({event(6, 1, "divided")});
    EXPECT_EQ(stored("elapsed", 1), "NULL");
    EXPECT_EQ(stored("color", 1), "NULL");
    const auto read = entriesOf(*m_events.query(ResultId(1)));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], event(6, 1, "divided"));
}

TEST_F(EventsTest, ListingIsOrderedByLocationThenOccurrence)
{
    // The entries go in out of order, and their texts do not follow the sort keys, so neither
    // insertion order nor text order could pass for the expected one.
    m_events.insert({event(6, 2, "c", EventTiming{2.0, "blue"}), event(5, 9, "b"), event(6, 1, "a"),
                     event(5, 3, "d", EventTiming{0.5, "green"}, 3)});
    // An entry that had a timing loses it when the next row has none.
    const auto read = entriesOf(*m_events.query(ResultId(1)));
    EXPECT_EQ(read, (std::vector<EventEntry>{event(5, 3, "d", EventTiming{0.5, "green"}, 3), event(5, 9, "b"),
                                             event(6, 1, "a"), event(6, 2, "c", EventTiming{2.0, "blue"})}));
    // A result without events gives an empty listing, not an error.
    EXPECT_TRUE(entriesOf(*m_events.query(ResultId(2))).empty());
}

TEST_F(EventsTest, HalfATimingFailsTheIterationAfterTheRowsBefore)
{
    m_events.insert({event(5, 1, "fine", EventTiming{1.0, "red"}), event(6, 1, "broken", EventTiming{1.0, "red"})});
    // An EventEntry holds elapsed time and colour in one optional, so a row with just one of them
    // can only be made by SQL.
    m_file.run("UPDATE event SET color = NULL WHERE loc_id = 6;");

    SegmentationQuery<EventEntry> query(*m_events.query(ResultId(1)));
    std::vector<std::string> texts;
    // Rows are converted one at a time, so the entry of location 5 has already reached the loop
    // when the row of location 6 throws.
    zv::test::expectLoggedThrow<RuntimeError>(
        [&] {
            for (const EventEntry& entry : query)
                texts.push_back(entry.text);
        },
        "Failed to retrieve event due to inconsistency 1 / 0");
    EXPECT_EQ(texts, (std::vector<std::string>{"fine"}));

    // The two numbers in the message tell which half is present, elapsed time first: "1 / 0" lacks
    // the colour, "0 / 1" the time.
    m_file.run("UPDATE event SET color = 'red', elapsed = NULL WHERE loc_id = 6;");
    zv::test::expectLoggedThrow<RuntimeError>([&] { entriesOf(*m_events.query(ResultId(1))); },
                                              "Failed to retrieve event due to inconsistency 0 / 1");
}

TEST_F(EventsTest, FailedInsertStopsAndKeepsTheEntriesBefore)
{
    struct Case
    {
        const char* name;
        EventEntry entry;
        const char* message;
    };
    // The first case differs from the stored entry in its text only, which shows that the text is
    // not part of the key. NaN has no whole number of milliseconds, and 1e300 s is far beyond a
    // 64-bit integer, so both are refused and not stored as some other value.
    const Case cases[] = {
        {"same key", event(5, 1, "again"), "Failed to insert new Event 1 for result 1, location 5, population 0"},
        {"unknown location", event(8, 2, "x"), "Failed to insert new Event 2 for result 1, location 8, population 0"},
        {"unknown population", event(5, 2, "x", std::nullopt, 7),
         "Failed to insert new Event 2 for result 1, location 5, population 7"},
        {"time without whole milliseconds",
         event(5, 4, "x", EventTiming{std::numeric_limits<double>::quiet_NaN(), "red"}),
         "Failed to insert new Event 4 for result 1, location 5, population 0"},
        {"time out of range", event(5, 4, "x", EventTiming{1e300, "red"}),
         "Failed to insert new Event 4 for result 1, location 5, population 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::expectLoggedThrow<RuntimeError>(
            [&] {
                // The third entry is valid by itself; it would be stored if insert() went on after
                // the failure.
                m_events.insert({event(5, 1, "first"), c.entry, event(6, 3, "never")});
            },
            c.message);
        // Clears the way for the next case, whose first entry has the same key. Only that entry is
        // deleted, so anything else an attempt had stored would show in the count after the loop.
        m_file.run("DELETE FROM event WHERE text = 'first';");
    }
    // Each attempt stored its first entry and nothing after the failing one.
    EXPECT_EQ(m_file.file().scalar("SELECT COUNT(*) FROM event;"), "0");

    zv::test::expectLoggedThrow<RuntimeError>(
        [&] {
            m_events.insert({event(5, 1, "first"), event(5, 1, "again")});
        },
        "Failed to insert new Event 1 for result 1, location 5, population 0");
    EXPECT_EQ(m_file.file().scalar("SELECT text FROM event;"), "first");
    // An empty list is accepted and writes nothing.
    m_events.insert({});
    EXPECT_EQ(m_file.file().scalar("SELECT COUNT(*) FROM event;"), "1");
}

TEST_F(EventsTest, QueryTakesTheResultOfTheLatestCallWhenItBegins)
{
    m_events.insert({event(5, 1, "of result 1")});
    m_events.insert({EventEntry{ResultId(2), LocationId(5), PopulationId(3), 1, "of result 2", std::nullopt}});

    // Both queries exist before either is iterated, and each must still list its own result. An id
    // bound at the time of the query() call would be overwritten by the second call, and the first
    // loop would then list result 2.
    SegmentationQuery<EventEntry> first(*m_events.query(ResultId(1)));
    SegmentationQuery<EventEntry> second(*m_events.query(ResultId(2)));
    std::vector<std::string> texts;
    for (const EventEntry& entry : first)
        texts.push_back(entry.text);
    for (const EventEntry& entry : second)
        texts.push_back(entry.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"of result 1", "of result 2"}));
}

} // namespace
} // namespace zv::storage::statement
