/*
 * Runs a fixed workload of six statement steps and checks which of them the SQL tracking writes to
 * a diagnostics recording. A Diagnostics object opens the recording, enableTrackingSql sets the
 * threshold, the statements run, and the recording is read back only after the Diagnostics object
 * has gone out of scope. Neither setting belongs to the fixture, so each test body runs only where
 * inFreshProcess() returns true. One test instead throws the switch while worker threads are
 * stepping.
 */
#include "ScratchDatabase.h"
#include "SqlTrackingSettings.h"
#include "sqlite3/statement/Sqlite3Statement.h"

#include <diagnostics/Diagnose.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace zv::storage::statement {
namespace {

// One row of the recording's event table. For a reported step, variable holds the SQL with its
// bound values filled in and message holds digits only.
struct Event
{
    std::string file;
    std::string variable;
    std::string message;
};

/// The events of a finished recording, read through a connection of our own.
std::vector<Event> recordedEvents(const std::filesystem::path& path)
{
    std::vector<Event> events;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    // Ordering by rowid gives the order of writing, which lets a test compare events with steps by
    // index.
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT file, variable, message FROM event ORDER BY rowid;", -1, &select, nullptr),
              SQLITE_OK);
    while (select && sqlite3_step(select) == SQLITE_ROW) {
        // The texts are copied into strings here because the next step invalidates the column
        // pointers.
        events.push_back({reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                          reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                          reinterpret_cast<const char*>(sqlite3_column_text(select, 2))});
    }
    sqlite3_finalize(select);
    sqlite3_close_v2(db);
    return events;
}

/// Three inserts and a query of three steps (two rows, then the end): six steps.
void runSixSteps(sqlite3* db)
{
    Sqlite3Statement insert(db, "INSERT INTO t (value) VALUES (?1);", StatementKind::Persistent);
    for (const char* value : {"a", "b"}) {
        insert.reset();
        insert.bind(1, std::string(value));
        ASSERT_TRUE(insert.execute());
    }
    // The third value is bound as an integer, so the expanded SQL shows 7 without quotes.
    insert.reset();
    insert.bind(1, 7);
    ASSERT_TRUE(insert.execute());
    // A new table hands out ids 1, 2 and 3, so the bound 2 selects 'a' and 'b' and leaves out the
    // 7.
    Sqlite3Statement select(db, "SELECT value FROM t WHERE id <= ?1;", StatementKind::SingleUse);
    select.bind(1, 2);
    ASSERT_TRUE(select.nextRow());
    ASSERT_TRUE(select.nextRow());
    ASSERT_FALSE(select.nextRow());
}

class SlowStatementTrackingTest : public ::testing::Test
{
protected:
    test::ScratchDatabase m_file{"CREATE TABLE t (id INTEGER PRIMARY KEY, value);"};
    zv::test::TemporaryDir m_folder;
};

TEST_F(SlowStatementTrackingTest, EveryStepIsReportedAtThresholdZero)
{
    if (!zv::test::inFreshProcess())
        return;
    const auto recording = m_folder / "run.diag";
    {
        diagnostics::Diagnostics diagnostics(boost::filesystem::path(recording.string()));
        // Without a global context a tracked step has nowhere to go, and the count below would
        // fail for the wrong reason.
        ASSERT_TRUE(diagnostics::globalContext());
        detail::enableTrackingSql(std::chrono::milliseconds(0));
        runSixSteps(m_file.db());
    }
    const auto events = recordedEvents(recording);
    const std::vector<std::string> expected = {
        "INSERT INTO t (value) VALUES ('a');", "INSERT INTO t (value) VALUES ('b');",
        "INSERT INTO t (value) VALUES (7);",   "SELECT value FROM t WHERE id <= 2;",
        "SELECT value FROM t WHERE id <= 2;",  "SELECT value FROM t WHERE id <= 2;"};
    // Stops the test on a mismatch, since the loop below indexes expected by the number of events.
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].variable, expected[i]);
        EXPECT_EQ(events[i].file, "Sqlite3Statement.cpp");
        // An empty message would pass the digit loop without a single check.
        ASSERT_FALSE(events[i].message.empty());
        for (const char c : events[i].message)
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << events[i].message;
    }
}

TEST_F(SlowStatementTrackingTest, NothingIsReportedWithoutTracking)
{
    if (!zv::test::inFreshProcess())
        return;
    const auto recording = m_folder / "run.diag";
    {
        diagnostics::Diagnostics diagnostics(boost::filesystem::path(recording.string()));
        runSixSteps(m_file.db());
    }
    // recordedEvents also expects the file to open and the event table to exist, so an empty
    // result means a recording without events rather than no recording.
    EXPECT_TRUE(recordedEvents(recording).empty());
}

TEST_F(SlowStatementTrackingTest, StepsAboveNoThresholdAreNotReported)
{
    if (!zv::test::inFreshProcess())
        return;
    const auto recording = m_folder / "run.diag";
    {
        diagnostics::Diagnostics diagnostics(boost::filesystem::path(recording.string()));
        detail::enableTrackingSql(std::chrono::hours(1));
        runSixSteps(m_file.db());
    }
    EXPECT_TRUE(recordedEvents(recording).empty());
}

TEST_F(SlowStatementTrackingTest, SwitchingOnWhileOtherThreadsStepIsSafe)
{
    if (!zv::test::inFreshProcess())
        return;
    // Each thread steps on a connection of its own while the switch is thrown: the settings are
    // read around every step without a lock.
    constexpr int threads = 4;
    std::vector<std::unique_ptr<test::ScratchDatabase>> files;
    for (int t = 0; t < threads; ++t)
        files.push_back(std::make_unique<test::ScratchDatabase>("CREATE TABLE t (id INTEGER PRIMARY KEY, value);"));
    std::atomic<int> started{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            Sqlite3Statement insert(files[std::size_t(t)]->db(), "INSERT INTO t (value) VALUES (?1);",
                                    StatementKind::Persistent);
            // Counted only after the statement is prepared, so the switch is thrown once every
            // worker has reached its stepping loop.
            started.fetch_add(1);
            for (int row = 0; row < 2000; ++row) {
                insert.reset();
                insert.bind(1, row);
                EXPECT_TRUE(insert.execute());
            }
        });
    }
    while (started.load() < threads)
        std::this_thread::yield();
    detail::enableTrackingSql(std::chrono::milliseconds(1000));
    for (auto& worker : workers)
        worker.join();
    for (const auto& file : files)
        EXPECT_EQ(file->scalar("SELECT count(*) FROM t;"), "2000");
}

TEST_F(SlowStatementTrackingTest, TrackingWithoutARecordingIsQuiet)
{
    if (!zv::test::inFreshProcess())
        return;
    // No Diagnostics object exists here, so steps that reach the threshold must still succeed
    // without a place to report to.
    ASSERT_FALSE(diagnostics::globalContext());
    detail::enableTrackingSql(std::chrono::milliseconds(0));
    runSixSteps(m_file.db());
    EXPECT_EQ(m_file.scalar("SELECT count(*) FROM t;"), "3");
}

} // namespace
} // namespace zv::storage::statement
