/*
 * Checks that cancelling a token on one thread is seen on another, and that throwIfCancelled then
 * throws and logs on each call.
 */
#include <zvtools/CancellationToken.h>
#include <zvtools/Exception.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <thread>

namespace zv {
namespace {

TEST(CancellationToken, NewTokenIsNotCancelledAndDoesNotThrow)
{
    test::LogCapture capture;
    CancellationToken token;
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled("Task has been cancelled"));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(CancellationToken, CancelSeenOnOtherThreadThrowsAndLogsEveryTime)
{
    CancellationToken token;
    // join() returns before the flag is read, so the result doesn't depend on timing; the second
    // cancel shows that repeating it changes nothing.
    std::thread([&token] { token.cancel(); }).join();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());

    // Started after the cancelling, so the two lines counted below come from the two throws.
    test::LogCapture capture;
    for (int i = 0; i < 2; ++i) {
        try {
            token.throwIfCancelled("Task has been cancelled");
            FAIL() << "no exception";
        } catch (const TaskCancelledException& e) {
            EXPECT_STREQ(e.what(), "Task has been cancelled");
        }
    }
    const auto lines = capture.matching(" Task has been cancelled\r\n");
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, spdlog::level::err);
        EXPECT_NE(line.text.find("[Tools"), std::string::npos);
        EXPECT_NE(line.text.find("CancellationToken:"), std::string::npos);
    }
}

} // namespace
} // namespace zv
