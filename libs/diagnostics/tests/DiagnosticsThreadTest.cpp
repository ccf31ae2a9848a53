/*
 * Tests the background writer directly, without the context classes above it. Calls on
 * DiagnosticsThread post items that it writes through the Sqlite3Database it owns; destroying or
 * stopping it finishes what was posted before and closes the file. The tests therefore end the
 * thread first and only then read the rows with DiagnosticsFile. Ids are chosen by the tests,
 * which makes it possible to post duplicates and events of contexts that were never started.
 */
#include "DiagnosticsFile.h"
#include "DiagnosticsItem.h"
#include "DiagnosticsThread.h"
#include "Sqlite3Database.h"

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>
#include <spdlog/details/os.h>

#include <unistd.h>

#include <future>
#include <latch>
#include <map>
#include <numeric>
#include <thread>

namespace zv::diagnostics {
namespace {

namespace fs = boost::filesystem;
using test::DiagnosticsFile;

class DiagnosticsThreadTest : public ::testing::Test
{
protected:
    std::unique_ptr<DiagnosticsThread> makeThread()
    {
        return std::make_unique<DiagnosticsThread>(std::make_unique<Sqlite3Database>(m_file));
    }

    zv::test::TemporaryDir m_folder;
    // Initialized from m_folder, so it has to stay declared after it.
    fs::path m_file{(m_folder / "run.diag").string()};
};

TEST_F(DiagnosticsThreadTest, ThreadNumberIsTheOperatingSystemThreadIdThatTheLogShows)
{
    // The kernel's thread id, not a pthread handle, so a row can be matched with the log lines of
    // the same thread.
    EXPECT_EQ(DiagnosticsThread::threadNumber(), ::gettid());
    EXPECT_EQ(DiagnosticsThread::threadNumber(), static_cast<std::int64_t>(spdlog::details::os::thread_id()));
    std::int64_t other = 0;
    std::thread([&other] { other = DiagnosticsThread::threadNumber(); }).join();
    EXPECT_NE(other, DiagnosticsThread::threadNumber());
}

TEST_F(DiagnosticsThreadTest, ItemsAreWrittenWithTheirStampsAndInPostingOrder)
{
    auto thread = makeThread();
    thread->startContext(10, "Plain", 0);
    thread->startContext(11, "Valued", 10, -4);
    // Context 10 was started without a value, so this fills an empty column. It is also never
    // stopped, and its stop must stay NULL.
    thread->updateValue(10, 99);
    for (int i = 0; i < 50; ++i)
        thread->addEvent(11, "Loop.cpp", i, "i", std::to_string(i));
    thread->stopContext(11);
    // Waits until everything posted is written; reading earlier could miss rows.
    thread.reset();

    DiagnosticsFile read(m_file);
    const auto contexts = read.contexts();
    ASSERT_EQ(contexts.size(), 2u);
    const auto& plain = contexts.at(10);
    const auto& valued = contexts.at(11);
    EXPECT_EQ(plain.name, "Plain");
    EXPECT_EQ(plain.parent, 0);
    EXPECT_EQ(plain.value, 99);
    EXPECT_EQ(plain.stop, std::nullopt);
    EXPECT_EQ(valued.parent, 10);
    EXPECT_EQ(valued.value, -4);
    // The column holds the thread that posted the item, not the one that wrote it to the file.
    EXPECT_EQ(plain.thread, ::gettid());
    EXPECT_EQ(valued.thread, ::gettid());
    EXPECT_LE(0, plain.start);
    EXPECT_LE(plain.start, valued.start);

    const auto events = read.events();
    ASSERT_EQ(events.size(), 50u);
    // The stamps form one chain: start of 10, start of 11, the 50 events, stop of 11. Equal
    // neighbours are allowed because two posts may fall on the same clock reading.
    std::int64_t time = valued.start;
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].message, std::to_string(i));
        EXPECT_EQ(events[i].line, i);
        EXPECT_EQ(events[i].thread, ::gettid());
        EXPECT_LE(time, events[i].time);
        time = events[i].time;
    }
    ASSERT_TRUE(valued.stop);
    EXPECT_LE(time, *valued.stop);
}

TEST_F(DiagnosticsThreadTest, EventFilesAreReducedToTheirLastComponent)
{
    // Slash and backslash both separate, also mixed in one path, because the last of either kind
    // counts. Nothing follows the one in "folder/", so the result is empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/build/src/acquisition/Cycle.cpp", "Cycle.cpp"},
        {R"(C:\build\src\devices\Camera.cpp)", "Camera.cpp"},
        {R"(C:\build/src\mixed/Stage.cpp)", "Stage.cpp"},
        {R"(src/mixed\Other.cpp)", "Other.cpp"},
        {"Plain.cpp", "Plain.cpp"},
        {"", ""},
        {"folder/", ""},
    };
    auto thread = makeThread();
    // Context 1 is never started here; its events are expected in the file all the same. The index
    // serves as line number.
    for (std::size_t i = 0; i < cases.size(); ++i)
        thread->addEvent(1, cases[i].first, static_cast<std::int64_t>(i), "", "");
    thread.reset();

    const auto events = DiagnosticsFile(m_file).events();
    ASSERT_EQ(events.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_EQ(events[i].file, cases[i].second);
    }
}

TEST_F(DiagnosticsThreadTest, StopWritesWhatCameBeforeAndDropsWhatComesAfter)
{
    auto thread = makeThread();
    thread->startContext(1, "Before", 0);
    thread->addEvent(1, "A.cpp", 1, "v", "before");
    thread->stop();
    // The file is complete and closed once stop returns.
    EXPECT_EQ(DiagnosticsFile(m_file).events().size(), 1u);

    thread->stop(); // returns at once
    thread->startContext(2, "After", 0);
    thread->updateValue(1, 5);
    thread->stopContext(1);
    thread->addEvent(1, "A.cpp", 2, "v", "after");
    // Posts from another thread must be dropped as well. It is waited for, so that no post can run
    // while the object is being destroyed.
    const auto fromOtherThread = std::async(std::launch::async, [&] { thread->addEvent(1, "B.cpp", 3, "v", "x"); });
    fromOtherThread.wait();
    thread.reset(); // only joins

    DiagnosticsFile read(m_file);
    const auto contexts = read.contexts();
    // Context 2 is absent, and the row of context 1 shows neither the value 5 nor a stop: all of
    // that was posted after the stop.
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts.at(1).name, "Before");
    EXPECT_EQ(contexts.at(1).value, std::nullopt);
    EXPECT_EQ(contexts.at(1).stop, std::nullopt);
    const auto events = read.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "before");
}

TEST_F(DiagnosticsThreadTest, ItemsOfEachPostingThreadKeepTheirOrder)
{
    constexpr int threads = 8;
    constexpr int perThread = 200;
    auto recording = makeThread();
    std::vector<std::int64_t> ids(threads);
    {
        // Holds the posters back until all eight are running, so that their posts interleave.
        // Being alive together also guarantees eight different thread ids.
        std::latch start(threads);
        // Leaving the block joins the threads, so all 1600 events are posted before the recording
        // is reset. Declared after the latch, the threads are gone before it is.
        std::vector<std::jthread> posters;
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([&, t] {
                // Each poster writes only its own element of a vector that was sized beforehand,
                // so no lock is needed.
                ids[t] = ::gettid();
                start.arrive_and_wait();
                for (int i = 0; i < perThread; ++i)
                    recording->addEvent(t, "Poster.cpp", i, "thread", std::to_string(t));
            });
        }
    }
    recording.reset();

    std::map<std::int64_t, std::vector<std::int64_t>> linesByThread;
    for (const auto& event : DiagnosticsFile(m_file).events()) {
        EXPECT_EQ(event.thread, ids.at(event.contextId));
        EXPECT_EQ(event.message, std::to_string(event.contextId));
        linesByThread[event.thread].push_back(event.line);
    }
    ASSERT_EQ(linesByThread.size(), static_cast<std::size_t>(threads));
    std::vector<std::int64_t> expected(perThread);
    std::iota(expected.begin(), expected.end(), 0);
    for (const auto& [thread, lines] : linesByThread)
        EXPECT_EQ(lines, expected) << "thread " << thread;
}

TEST_F(DiagnosticsThreadTest, UnknownItemKindIsLoggedAndEndsTheRecording)
{
    Sqlite3Database database(m_file);
    zv::test::LogCapture log;
    DiagnosticsItem unknown;
    unknown.kind = 9;
    // False is the answer for an unknown kind and for a shutdown alike; only the first logs an
    // error.
    EXPECT_FALSE(unknown.dispatch(database));
    EXPECT_TRUE(log.contains("Unexpected event type 9", spdlog::level::err));

    DiagnosticsItem shutdown;
    // A default-constructed item is a shutdown.
    EXPECT_EQ(shutdown.kind, DiagnosticsItem::Shutdown);
    EXPECT_FALSE(shutdown.dispatch(database));
    // Still the one line from the unknown kind: the shutdown added none.
    EXPECT_EQ(log.matching("Unexpected event type").size(), 1u);
}

TEST_F(DiagnosticsThreadTest, FailedWriteLosesOnlyItsItem)
{
    zv::test::LogCapture log;
    auto thread = makeThread();
    thread->startContext(1, "First", 0);
    // Breaks the uniqueness of the context id. The first row must stay as it is, and context 2,
    // posted afterwards, must still be written.
    thread->startContext(1, "Duplicate", 0);
    thread->startContext(2, "Second", 0);
    thread.reset();
    // Checked after the reset because the error arises when the item is written, not when it is
    // posted.
    EXPECT_TRUE(log.contains("Failed to execute statement: UNIQUE constraint failed: context.id", spdlog::level::err));
    const auto contexts = DiagnosticsFile(m_file).contexts();
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(contexts.at(1).name, "First");
    EXPECT_EQ(contexts.at(2).name, "Second");
}

} // namespace
} // namespace zv::diagnostics
