#include <testsupport/PeerProcess.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

namespace zv::test {
namespace {

using namespace std::chrono_literals;

TEST(PeerProcessFunction, EndsWithTheBodysValueOrOneWhenItThrows)
{
    const struct
    {
        const char* name;
        std::function<int()> body;
        int exitCode;
    } cases[] = {
        {"returns", [] { return 7; }, 7},
        {"throws", []() -> int { throw std::runtime_error("no"); }, 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        PeerProcess peer(row.body);
        ASSERT_TRUE(peer.started());
        const ChildOutcome outcome = peer.wait(60s);
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.exitCode, row.exitCode);
    }
}

TEST(PeerProcessFunction, ReadsItsInputAndItsOutputIsReadAsItComes)
{
    PeerProcess peer([] {
        std::cout << "ready" << std::endl;
        std::string line;
        std::getline(std::cin, line);
        std::cout << "got " << line << std::endl;
        // A session of its own: the group that stop and kill end is the child's alone.
        return ::getsid(0) == ::getpid() && ::getpgid(0) == ::getpid() ? 0 : 2;
    });
    ASSERT_EQ(peer.waitForLine("ready", 60s), "");
    ASSERT_TRUE(peer.write("hello\n"));
    EXPECT_EQ(peer.waitForLine("got ", 60s), "hello");
    const ChildOutcome outcome = peer.wait(60s);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, 0);
}

TEST(PeerProcessFunction, OneThatOutlivesTheWaitIsKilledAndFailsTheTest)
{
    PeerProcess peer([] {
        for (;;)
            ::pause();
        return 0;
    });
    ChildOutcome outcome;
    ::testing::TestPartResultArray failures;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        outcome = peer.wait(50ms);
    }
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(outcome.signal, SIGKILL);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("ran longer than 50 ms"), std::string::npos);
}

} // namespace
} // namespace zv::test
