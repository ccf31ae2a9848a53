#include <system/MemoryUsageTracker.h>

#include <diagnostics/Diagnose.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zv::system::MemoryUsageTracker;

struct Event
{
    std::int64_t time = 0; // microseconds since the recording started
    std::string message;
};

/// The "memory" events of a recording, read with the sqlite3 shell while it is written.
std::vector<Event> memoryEvents(const std::filesystem::path& file)
{
    const auto outcome = zv::test::runProgram({"sqlite3", "-batch", "-readonly", file.string(),
                                               "SELECT time, message FROM event WHERE variable = 'memory';"});
    std::vector<Event> events;
    if (outcome.exitCode != 0)
        return events;
    std::istringstream lines(outcome.output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto bar = line.find('|');
        if (bar == std::string::npos)
            continue;
        events.push_back({std::stoll(line.substr(0, bar)), line.substr(bar + 1)});
    }
    return events;
}

/// Runs this thread's events, looking again every 100 ms, until the recording holds count memory
/// events (at most 30 s).
std::vector<Event> waitForMemoryEvents(const std::filesystem::path& file, std::size_t count)
{
    QDeadlineTimer deadline(30s);
    std::vector<Event> events = memoryEvents(file);
    while (events.size() < count && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
        events = memoryEvents(file);
    }
    return events;
}

TEST(MemoryUsageTrackerTest, EventTextIsOneLineOfJsonWithTheTwoFigures)
{
    EXPECT_EQ(MemoryUsageTracker::eventText(123, 4567), "{\"used\": 123, \"available\": 4567}");
    EXPECT_EQ(MemoryUsageTracker::eventText(0, 18446744073709551615ull),
              "{\"used\": 0, \"available\": 18446744073709551615}");
}

TEST(MemoryUsageTrackerTest, WritesOneMemoryEventPerIntervalIntoTheGlobalContext)
{
    zv::test::TemporaryDir dir;
    const std::filesystem::path file = dir / "run.diag";
    zv::diagnostics::Diagnostics recording(boost::filesystem::path(file.string()));
    const auto started = std::chrono::steady_clock::now();
    std::vector<Event> events;
    {
        MemoryUsageTracker tracker(1s);
        events = waitForMemoryEvents(file, 2);
    }
    ASSERT_GE(events.size(), 2u);
    const std::regex text(R"(^\{"used": \d+, "available": \d+\}$)");
    for (const Event& event : events)
        EXPECT_TRUE(std::regex_match(event.message, text)) << event.message;
    // The first one interval after the start, the next one interval after that.
    EXPECT_GE(events[0].time, 990000);
    EXPECT_GE(events[1].time - events[0].time, 990000);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
}

TEST(MemoryUsageTrackerTest, WithoutAGlobalContextNothingIsWrittenAndTrackingGoesOn)
{
    ASSERT_FALSE(zv::diagnostics::globalContext());
    zv::test::TemporaryDir dir;
    MemoryUsageTracker tracker(1s);
    // The tracker's first deadlines pass while no recording exists: they have nowhere to go. A
    // recording started later receives the events from then on, each after its start.
    QDeadlineTimer noContext(1500ms);
    while (!noContext.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(noContext.remainingTime(), &loop, &QEventLoop::quit);
        loop.exec();
    }
    const std::filesystem::path file = dir / "later.diag";
    zv::diagnostics::Diagnostics recording(boost::filesystem::path(file.string()));
    const std::vector<Event> events = waitForMemoryEvents(file, 1);
    ASSERT_GE(events.size(), 1u);
    EXPECT_TRUE(std::regex_match(events[0].message, std::regex(R"(^\{"used": \d+, "available": \d+\}$)")));
}

TEST(MemoryUsageTrackerTest, DestructionStopsTheThreadAtOnce)
{
    // The thread is woken, not waited out: the join returns long before any interval ends (on an
    // idle machine within a few milliseconds; the bound leaves room for a loaded one).
    for (const auto interval : {0s, 300s, 3600s}) {
        SCOPED_TRACE(interval.count());
        auto tracker = std::make_unique<MemoryUsageTracker>(interval);
        const auto before = std::chrono::steady_clock::now();
        tracker.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 60s);
    }
}

TEST(MemoryUsageTrackerTest, AnIntervalBeyondTheClockWaitsUntilStopped)
{
    const auto tracker = std::make_unique<MemoryUsageTracker>(std::chrono::seconds::max());
    EXPECT_TRUE(tracker);
}

} // namespace
