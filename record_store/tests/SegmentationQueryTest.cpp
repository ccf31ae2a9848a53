/*
 * Checks how SegmentationQuery and its iterators walk the rows of an SQL statement, with a small
 * event table and a row provider defined here. TestEvents keeps one prototype; events() puts the
 * result id into the prototype's provider and builds a query from it. Each begin() runs the
 * statement afresh, with bind() supplying the parameter and read() turning a row into an entry.
 * The tests cover order, end and misuse of iterators, repeated and interleaved walks, and queries
 * staying as they were when the prototype changes.
 */
#include "ScratchDatabase.h"
#include "sqlite3/Sqlite3SegmentationQueryIterator.h"

#include <record_store/Ids.h>
#include <record_store/SegmentationQuery.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zv::storage {
namespace {

using statement::Sqlite3Statement;
using zv::test::LogCapture;

using Event = std::pair<std::int64_t, std::string>;

/// The events of one result: ?1 is the result id.
class TestEventProvider : public ProviderImpl<Event>
{
public:
    void bind(Sqlite3Statement& statement) override { statement.bind(1, resultId); }
    // Fills the inherited entry from the current row and returns true. Returning false ends the
    // iteration as if there were no more rows, and an exception passes to whoever advanced the
    // iterator.
    bool read(Sqlite3Statement& statement) override
    {
        if (statement.columnText(1) == "stop")
            return false;
        if (statement.columnText(1) == "broken")
            detail::raiseRuntimeError(ZV_HERE, "Inconsistent row");
        entry = {statement.columnInt64(0), statement.columnText(1)};
        return true;
    }

    // Starts at -1, which matches no row of the test table, until events() sets it.
    ResultId resultId{-1};
};

/// A statement group in small: owns the prototype and hands out queries as a read operation does.
class TestEvents
{
public:
    explicit TestEvents(sqlite3* db,
                        const std::string& sql = "SELECT id, name FROM event WHERE result_id = ?1 ORDER BY id;")
        : m_prototype(db, sql)
    {
    }

    // The id must be set before the query is built, because a query keeps the parameters the
    // prototype had at that moment.
    SegmentationQuery<Event> events(ResultId result)
    {
        m_prototype.rowProvider().resultId = result;
        return SegmentationQuery<Event>(m_prototype);
    }

    Sqlite3ValueProvider<TestEventProvider>& prototype() { return m_prototype; }

private:
    Sqlite3ValueProvider<TestEventProvider> m_prototype;
};

// Calls begin() exactly once, which counts towards the query's warning about repeated calls.
std::vector<std::string> namesOf(SegmentationQuery<Event>& query)
{
    std::vector<std::string> names;
    for (auto it = query.begin(); it != query.end(); ++it)
        names.push_back(it->second);
    return names;
}

class SegmentationQueryTest : public ::testing::Test
{
protected:
    // SQLite numbers the rows from 1 in insertion order: 1 and 2 belong to result 1, 3 to 5 to
    // result 2, 6 to 8 to result 3, and 9 to result 4.
    test::ScratchDatabase m_file{"CREATE TABLE event (id INTEGER PRIMARY KEY, result_id INTEGER, name TEXT);"
                                 "INSERT INTO event (result_id, name) VALUES (1, 'a1'), (1, 'b1'), (2, 'a2'),"
                                 " (2, 'b2'), (2, 'c2'), (3, 'x3'), (3, 'stop'), (3, 'y3'), (4, 'broken');"};
    TestEvents m_events{m_file.db()};
};

TEST_F(SegmentationQueryTest, RowsComeInOrderThroughRangeFor)
{
    auto query = m_events.events(ResultId(2));
    std::vector<Event> rows;
    for (const Event& event : query)
        rows.push_back(event);
    EXPECT_EQ(rows, (std::vector<Event>{{3, "a2"}, {4, "b2"}, {5, "c2"}}));
}

TEST_F(SegmentationQueryTest, EmptyResultBeginsAtTheEnd)
{
    auto query = m_events.events(ResultId(99));
    auto it = query.begin();
    EXPECT_TRUE(it == query.end());
    zv::test::expectLoggedThrow<LogicError>([&] { *it; }, "Invalid iteration");
    // Advancing an iterator that is already at the end is allowed and leaves it there, unlike
    // dereferencing it.
    ++it;
    EXPECT_TRUE(it == query.end());
    // A default-constructed iterator serves as the end of a query.
    EXPECT_TRUE(SegmentationQueryIterator<Event>() == query.end());
}

TEST_F(SegmentationQueryTest, DereferencingPastTheLastRowIsRefused)
{
    auto query = m_events.events(ResultId(1));
    auto it = query.begin();
    ++it;
    // Result 1 has two rows, so the second step moves past "b1" to the end.
    ++it;
    EXPECT_TRUE(it == query.end());
    zv::test::expectLoggedThrow<LogicError>([&] { *it; }, "Invalid iteration");
    zv::test::expectLoggedThrow<LogicError>([] { *SegmentationQueryIterator<Event>(); }, "Invalid iteration");
}

TEST_F(SegmentationQueryTest, EveryBeginAfterTheFirstIsReportedWithItsCount)
{
    auto query = m_events.events(ResultId(1));
    LogCapture log;
    EXPECT_EQ(namesOf(query), (std::vector<std::string>{"a1", "b1"}));
    EXPECT_TRUE(log.lines().empty());
    // This is the second begin(), as namesOf() made the first one without a warning.
    query.begin();
    EXPECT_TRUE(log.contains("Calling begin() is slow but has been done 2 times, try calling it as few times as "
                             "possible!",
                             spdlog::level::warn));
    // The copy takes over the count of 2 and then counts by itself. Both query and copy report 3
    // on their next begin(), which gives two lines with 3 and, with the earlier line for 2, three
    // warnings in total.
    auto copy = query;
    query.begin();
    EXPECT_TRUE(log.contains("has been done 3 times", spdlog::level::warn));
    copy.begin();
    EXPECT_EQ(log.matching("has been done 3 times").size(), 2u);
    EXPECT_EQ(log.matching("SegmentationQuery:").size(), 3u);
}

TEST_F(SegmentationQueryTest, TwoIterationsOfOneQueryInterleave)
{
    auto query = m_events.events(ResultId(2));
    auto first = query.begin();
    auto second = query.begin();
    // Two running iterators differ even while both stand on "a2"; they compare equal once both
    // have reached the end, as the last line of this test shows.
    EXPECT_FALSE(first == second);
    EXPECT_TRUE(first == first);
    EXPECT_EQ(first->second, "a2");
    ++first;
    // The step of the first iterator must not move the second, so each needs a running statement
    // of its own.
    EXPECT_EQ(second->second, "a2");
    ++first;
    EXPECT_EQ(first->second, "c2");
    ++second;
    EXPECT_EQ(second->second, "b2");
    ++first;
    EXPECT_TRUE(first == query.end());
    EXPECT_FALSE(second == query.end());
    ++second;
    ++second;
    EXPECT_TRUE(second == first);
}

TEST_F(SegmentationQueryTest, AQueryKeepsTheParametersItWasReturnedWith)
{
    auto ofResult1 = m_events.events(ResultId(1));
    // Begun before the prototype is pointed at result 2, and read only afterwards, to show that a
    // walk in progress keeps result 1.
    auto begunBetween = ofResult1.begin();
    auto ofResult2 = m_events.events(ResultId(2));
    EXPECT_EQ(namesOf(ofResult1), (std::vector<std::string>{"a1", "b1"}));
    EXPECT_EQ(namesOf(ofResult2), (std::vector<std::string>{"a2", "b2", "c2"}));
    EXPECT_EQ(begunBetween->second, "a1");
    ++begunBetween;
    EXPECT_EQ(begunBetween->second, "b1");

    // A changed text of the prototype reaches only later queries.
    m_events.prototype().setSql("SELECT id, name FROM event WHERE result_id = ?1 ORDER BY id DESC;");
    EXPECT_EQ(namesOf(ofResult2), (std::vector<std::string>{"a2", "b2", "c2"}));
    auto reversed = m_events.events(ResultId(2));
    EXPECT_EQ(namesOf(reversed), (std::vector<std::string>{"c2", "b2", "a2"}));
}

TEST_F(SegmentationQueryTest, EachBeginSeesTheFileAsItIsThen)
{
    auto query = m_events.events(ResultId(1));
    EXPECT_EQ(namesOf(query).size(), 2u);
    // Inserted on the same connection after the query was built and already run once; the next
    // begin() must find the new row.
    Sqlite3Statement insert(m_file.db(), "INSERT INTO event (result_id, name) VALUES (1, 'c1');",
                            statement::StatementKind::SingleUse);
    ASSERT_TRUE(insert.execute());
    EXPECT_EQ(namesOf(query), (std::vector<std::string>{"a1", "b1", "c1"}));
}

TEST_F(SegmentationQueryTest, ARowProviderCanEndOrBreakTheIteration)
{
    auto stopping = m_events.events(ResultId(3));
    // "y3" comes after the "stop" row and is not delivered, because read() returned false there.
    EXPECT_EQ(namesOf(stopping), (std::vector<std::string>{"x3"}));

    auto broken = m_events.events(ResultId(4));
    // begin() already reads the first row, so the exception leaves from begin() and not from a
    // later step.
    zv::test::expectLoggedThrow<RuntimeError>([&] { broken.begin(); }, "Inconsistent row");
}

TEST_F(SegmentationQueryTest, UncompilableTextFailsAtBegin)
{
    // Neither the prototype nor the query compiles the text when constructed, so the unknown table
    // shows up first at begin(), with the statement text as the message.
    TestEvents wrong(m_file.db(), "SELECT id, name FROM no_such_table WHERE result_id = ?1;");
    auto query = wrong.events(ResultId(1));
    EXPECT_EQ(zv::test::messageOf<std::runtime_error>([&] { query.begin(); }),
              "SELECT id, name FROM no_such_table WHERE result_id = ?1;");
}

TEST_F(SegmentationQueryTest, APrototypeCannotBeIterated)
{
    // Neither the prototype nor a snapshot taken from it is a running statement, so stepping
    // either one is refused as a logic error.
    zv::test::expectLoggedThrow<LogicError>([&] { m_events.prototype().next(); }, "Cannot iterate on empty query");
    zv::test::expectLoggedThrow<LogicError>([&] { m_events.prototype().snapshot()->next(); },
                                            "Cannot iterate on empty query");
}

} // namespace
} // namespace zv::storage
