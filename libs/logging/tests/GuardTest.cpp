/*
 * Runs bodies inside guard that return, throw or are cancelled, and checks the result, the failure
 * action and the captured log lines. The types declared here play the roles a caller can name: an
 * exception that passes and one that was logged before. The last test needs a real thread, because
 * a forced unwind comes from cancelling one and cannot be thrown by a body.
 */
#include "LoggingTestSupport.h"

#include <logging/Guard.h>
#include <testsupport/LogCapture.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace zv::test {
namespace {

namespace lg = zv::logger;

// Deliberately no std::exception: a guard passes it on by its type alone, without asking for its
// text.
struct Refusal
{
};

/// Stands for a library's own error, logged by its log-then-throw helper where it is raised.
struct LoggedError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct FailureCase
{
    const char* name;
    std::function<void()> raise;
    // The text expected both in the log line and in the failure action's argument.
    const char* what;
};

TEST_F(LoggingTest, AGuardedFailureIsLoggedOnceWithTheCallersTextAndRunsTheFailureAction)
{
    const FailureCase cases[] = {
        {"standard exception", [] { throw std::runtime_error("No space left on device"); }, "No space left on device"},
        {"logic error", [] { throw std::out_of_range("no well B13"); }, "no well B13"},
        {"not a standard exception", [] { throw 42; }, "unknown exception"},
        {"thrown text", [] { throw "a bare text"; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that the count of one line below covers this case alone.
        LogCapture capture;
        std::string given = "not run";
        const int result = lg::guard(
            "Storage", "Writer", 12, "Saving the frame failed",
            [&]() -> int {
                c.raise();
                return 1;
            },
            [&](const std::string& what) {
                given = what;
                return -1;
            });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(given, c.what);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::err);
        // No closing bracket in the search: the name is padded to 12 characters, so blanks follow
        // "Storage" before the "]".
        EXPECT_NE(lines[0].text.find("[Storage"), std::string::npos) << lines[0].text;
        EXPECT_NE(lines[0].text.find(std::string("Writer:12 Saving the frame failed: ") + c.what + "\r\n"),
                  std::string::npos)
            << lines[0].text;
    }
}

TEST_F(LoggingTest, AGuardThatSucceedsGivesTheBodysResultAndLogsNothing)
{
    LogCapture capture;
    bool failed = false;
    EXPECT_EQ(lg::guard(
                  "Storage", ZV_HERE, "Reading failed", [] { return std::string("frame"); },
                  [&] {
                      failed = true;
                      return std::string();
                  }),
              "frame");
    EXPECT_FALSE(failed);
    EXPECT_TRUE(capture.lines().empty());
}

// The empty value is Result(): 0 for int, "" for std::string, and nothing for void, where the
// guard simply returns. Each of the three failures is still logged.
TEST_F(LoggingTest, AGuardWithoutAFailureActionGivesAnEmptyValue)
{
    LogCapture capture;
    EXPECT_EQ(lg::guard("Storage", ZV_HERE, "Counting failed", []() -> int { throw std::runtime_error("gone"); }), 0);
    EXPECT_EQ(lg::guard("Storage", ZV_HERE, "Naming failed", []() -> std::string { throw 7; }), "");
    lg::guard("Storage", ZV_HERE, "Closing failed", [] { throw std::runtime_error("closed twice"); });
    EXPECT_EQ(capture.matching("failed: ").size(), 3u);
    EXPECT_TRUE(capture.contains("Closing failed: closed twice"));
}

TEST_F(LoggingTest, TheTypeAGuardLetsPassGoesOnUnloggedAndEverythingElseStops)
{
    LogCapture capture;
    int failures = 0;
    const auto run = [&](const std::function<void()>& body) {
        // This action takes no text, so guard calls it without arguments; the tests that take a
        // std::string cover the other branch.
        lg::guard<Refusal>("Devices", ZV_HERE, "Device work failed", body, [&] { ++failures; });
    };
    EXPECT_THROW(run([] { throw Refusal(); }), Refusal);
    EXPECT_EQ(failures, 0);
    // Checked before the next run, which does log a line.
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_NO_THROW(run([] { throw std::runtime_error("timeout"); }));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(capture.matching("Device work failed: timeout").size(), 1u);
}

TEST_F(LoggingTest, AFailureLoggedWhereItWasRaisedIsNotLoggedAgainAndItsActionStillRuns)
{
    LogCapture capture;
    std::vector<std::string> given;
    const auto run = [&](const std::function<void()>& body) {
        // NothingPasses is spelled out because AlreadyLogged is the second template parameter and
        // cannot be named without the first.
        return lg::guard<lg::NothingPasses, LoggedError>(
            "Devices", ZV_HERE, "Error caught",
            [&] {
                body();
                return true;
            },
            [&](const std::string& what) {
                given.push_back(what);
                return false;
            });
    };
    EXPECT_FALSE(run([] { throw LoggedError("No spot could be detected"); }));
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_FALSE(run([] { throw std::logic_error("empty image"); }));
    // Both texts arrive, in order: the action is told what failed even when the guard itself logs
    // nothing.
    EXPECT_EQ(given, (std::vector<std::string>{"No spot could be detected", "empty image"}));
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.contains("Error caught: empty image", spdlog::level::err));
}

/// A thread that blocks inside a guarded call until it is cancelled.
struct CancelledWork
{
    // Nothing is ever written to the pipe, so read on its first end blocks until the cancel.
    int pipe[2] = {-1, -1};
    std::atomic<bool> entered{false};
    std::atomic<bool> unwound{false};
    std::atomic<bool> failureRan{false};
    std::atomic<bool> returned{false};

    static void* run(void* self)
    {
        auto& work = *static_cast<CancelledWork*>(self);
        struct Unwound
        {
            std::atomic<bool>& flag;
            ~Unwound() { flag = true; }
        };
        lg::guard(
            "Devices", ZV_HERE, "Waiting for the device failed",
            [&] {
                // Declared first in the body, so its destructor sets the flag when the stack is
                // unwound; this shows that destructors run during a cancel.
                Unwound unwound{work.unwound};
                work.entered = true;
                char byte = 0;
                // read is a cancellation point: the cancel arrives as a forced unwind in here.
                while (true)
                    if (read(work.pipe[0], &byte, 1) < 0)
                        throw std::runtime_error("read failed");
            },
            [&] { work.failureRan = true; });
        work.returned = true;
        return nullptr;
    }
};

// The guard's catch-all does catch the forced unwind, but describeCurrent rethrows it before
// logFailure or the failure action is reached. So the body's destructor runs, while failureRan and
// returned stay false and nothing is logged.
TEST_F(LoggingTest, ACancelledThreadUnwindsThroughAGuardUnloggedAndEnds)
{
#if defined(__SANITIZE_THREAD__)
    // The cancel unwinds through the sanitizer's own read interceptor, which is not built to be
    // unwound: the thread ends with the interceptor's ignores still set, which the sanitizer
    // reports as a fault of its own and ends the program for.
    GTEST_SKIP() << "a thread cancelled inside an intercepted call is fatal to ThreadSanitizer";
#endif
    LogCapture capture;
    CancelledWork work;
    ASSERT_EQ(::pipe(work.pipe), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &CancelledWork::run, &work), 0);
    // A cancel sent earlier could end the thread before it is inside the guard. One that arrives
    // between the flag and read stays pending and takes effect in read.
    while (!work.entered)
        sched_yield();
    ASSERT_EQ(pthread_cancel(thread), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    // Closed only after the join: with the write end gone, read would return 0 at once and the
    // loop would spin instead of blocking.
    close(work.pipe[0]);
    close(work.pipe[1]);

    // Tells a cancelled thread from one that returned, which would give a null result.
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_TRUE(work.unwound);
    EXPECT_FALSE(work.failureRan);
    EXPECT_FALSE(work.returned);
    EXPECT_TRUE(capture.lines().empty());
}

} // namespace
} // namespace zv::test
