#include <webpanel/SlotGuard.h>

#include <testsupport/LogCapture.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

#include <pthread.h>
#include <unistd.h>

namespace zv::webpanel {
namespace {

[[noreturn]] void fail()
{
    throw std::runtime_error("disk full");
}

TEST(SlotGuard, ThrowingSlotsAnswerTheirNeutralValueAndLog)
{
    test::LogCapture log;
    EXPECT_FALSE(guardSlot(ZV_HERE, "flag", []() -> bool { fail(); }));
    EXPECT_EQ(guardSlot(
                  ZV_HERE, "index", []() -> int { fail(); }, -1),
              -1);
    EXPECT_EQ(guardSlot(ZV_HERE, "count", []() -> int { fail(); }), 0);
    EXPECT_EQ(guardSlot(ZV_HERE, "text", []() -> QString { fail(); }), QString());
    EXPECT_EQ(guardSlot(ZV_HERE, "object", []() -> QJsonObject { fail(); }), QJsonObject());
    EXPECT_EQ(guardSlot(ZV_HERE, "array", []() -> QJsonArray { fail(); }), QJsonArray());
    guardSlot(ZV_HERE, "nothing", [] { fail(); });
    guardSlot(ZV_HERE, "other", [] { throw 42; });
    for (const char* slot : {"flag", "index", "count", "text", "object", "array", "nothing"})
        EXPECT_TRUE(log.contains(std::string(slot) + " failed: disk full", spdlog::level::err)) << slot;
    EXPECT_TRUE(log.contains("other failed: unknown exception", spdlog::level::err));
    EXPECT_TRUE(log.contains("[Webpanel"));
    EXPECT_TRUE(log.contains("SlotGuardTest:"));
}

TEST(SlotGuard, SuccessfulSlotsAnswerTheirResult)
{
    test::LogCapture log;
    EXPECT_EQ(guardSlot(
                  ZV_HERE, "index", [] { return 3; }, -1),
              3);
    EXPECT_EQ(guardSlot(ZV_HERE, "object", [] { return QJsonObject{{"a", 1}}; }), (QJsonObject{{"a", 1}}));
    int calls = 0;
    guardSlot(ZV_HERE, "nothing", [&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.matching("failed").empty());
}

/// A part of a slot guarded under its own text: what it logs and answers when its body throws
/// (a standard exception or anything else), and that it answers the body's result otherwise.
struct OwnTextCase
{
    const char* name;
    std::function<int()> body;
    int answer;
    const char* logged; // nullptr: nothing is logged
};

TEST(SlotGuard, APartGuardedUnderItsOwnTextLogsThatTextAndAnswersItsFallback)
{
    const OwnTextCase cases[] = {
        {"standard exception", []() -> int { fail(); }, -7, "Error retrieving the pauses: disk full"},
        {"other exception", []() -> int { throw 42; }, -7, "Error retrieving the pauses: unknown exception"},
        {"success", [] { return 5; }, 5, nullptr},
    };
    for (const OwnTextCase& row : cases) {
        SCOPED_TRACE(row.name);
        test::LogCapture log;
        // The fallback is the caller's own, not the neutral value of the result.
        EXPECT_EQ(guardSlot(ZV_HERE, FailureText{"Error retrieving the pauses"}, row.body, -7), row.answer);
        if (row.logged) {
            EXPECT_TRUE(log.contains(row.logged, spdlog::level::err));
            EXPECT_TRUE(log.contains("[Webpanel"));
            EXPECT_TRUE(log.contains("SlotGuardTest:"));
            EXPECT_EQ(log.matching("Error retrieving").size(), 1u);
        } else {
            EXPECT_TRUE(log.matching("Error retrieving").empty());
        }
        // Its own text only: the slot's "<slot> failed" is not said of it.
        EXPECT_TRUE(log.matching("failed").empty());
    }
}

TEST(SlotGuard, APartAnsweringNothingSkipsTheRestOfItsBodyAndLogsItsText)
{
    test::LogCapture log;
    int reached = 0;
    guardSlot(ZV_HERE, FailureText{"Error retrieving number of cycles"}, [&] {
        ++reached;
        fail();
        ++reached;
    });
    EXPECT_EQ(reached, 1);
    EXPECT_TRUE(log.contains("Error retrieving number of cycles: disk full", spdlog::level::err));
    guardSlot(ZV_HERE, FailureText{"Error retrieving number of cycles"}, [&] { ++reached; });
    EXPECT_EQ(reached, 2);
    EXPECT_EQ(log.matching("Error retrieving").size(), 1u);
}

/// A thread that blocks inside a part guarded under its own text until it is cancelled.
struct CancelledPart
{
    int pipe[2] = {-1, -1};
    std::atomic<bool> entered{false};
    std::atomic<bool> unwound{false};
    std::atomic<bool> returned{false};

    static void* run(void* self)
    {
        auto& part = *static_cast<CancelledPart*>(self);
        struct Unwound
        {
            std::atomic<bool>& flag;
            ~Unwound() { flag = true; }
        };
        static_cast<void>(guardSlot(
            ZV_HERE, FailureText{"Error waiting for the file"},
            [&]() -> int {
                Unwound unwound{part.unwound};
                part.entered = true;
                char byte = 0;
                // read is a cancellation point: the cancel arrives as a forced unwind in here.
                while (true)
                    if (read(part.pipe[0], &byte, 1) < 0)
                        throw std::runtime_error("read failed");
            },
            -1));
        part.returned = true;
        return nullptr;
    }
};

TEST(SlotGuard, ACancelledThreadUnwindsThroughAPartGuardedUnderItsOwnText)
{
#if defined(__SANITIZE_THREAD__)
    // The cancel unwinds through the sanitizer's own read interceptor, which is not built to be
    // unwound: the thread ends with the interceptor's ignores still set, which the sanitizer
    // reports as a fault of its own and ends the program for.
    GTEST_SKIP() << "a thread cancelled inside an intercepted call is fatal to ThreadSanitizer";
#endif
    test::LogCapture log;
    CancelledPart part;
    ASSERT_EQ(::pipe(part.pipe), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &CancelledPart::run, &part), 0);
    while (!part.entered)
        sched_yield();
    ASSERT_EQ(pthread_cancel(thread), 0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    close(part.pipe[0]);
    close(part.pipe[1]);

    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_TRUE(part.unwound);
    // Neither the fallback was answered nor the failure logged: the thread just ended.
    EXPECT_FALSE(part.returned);
    EXPECT_TRUE(log.matching("Error waiting").empty());
}

} // namespace
} // namespace zv::webpanel
