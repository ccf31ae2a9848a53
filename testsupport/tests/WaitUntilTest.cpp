#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace zv::test {
namespace {

using namespace std::chrono_literals;

TEST(WaitUntil, ServesTheEventThatMakesTheConditionTrue)
{
    bool fired = false;
    QTimer::singleShot(20ms, [&fired] { fired = true; });
    EXPECT_TRUE(waitUntil([&fired] { return fired; }, 60s));
}

TEST(WaitUntil, SeesAConditionThatAnotherThreadChangesWithoutAnEvent)
{
    std::atomic<bool> set{false};
    std::thread setter([&set] {
        std::this_thread::sleep_for(20ms);
        set = true;
    });
    const bool seen = waitUntil([&set] { return set.load(); }, 60s);
    setter.join();
    EXPECT_TRUE(seen);
}

TEST(WaitUntil, IsFalseOnceTheLimitHasPassed)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitUntil([] { return false; }, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, scaled(50ms));
}

} // namespace
} // namespace zv::test
