#include <testsupport/PeerProcess.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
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

// Every connection to the port is refused at once, and no other socket can take the port while
// the object lives, not even as a connection's own end.
TEST(RefusingPortTest, RefusesEveryConnectionAndKeepsThePortFromOthers)
{
    const RefusingPort nobody;
    ASSERT_GT(nobody.port(), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(nobody.port()));
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        const int connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int error = errno;
        ::close(client);
        EXPECT_EQ(connected, -1);
        EXPECT_EQ(error, ECONNREFUSED);
    }
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    const int one = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const int bound = ::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(other);
    EXPECT_EQ(bound, -1);
    EXPECT_EQ(error, EADDRINUSE);
}

} // namespace
} // namespace zv::test
