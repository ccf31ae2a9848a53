/*
 * Checks that sleep-mode blockers share one request to the operating system: the first asks for it
 * and the last one to go gives it back. The back-end is process-wide state, so the fixture swaps
 * in a fake that records its calls and restores the former one after each test. Refusals, a
 * missing back-end and an unreachable system bus must leave a blocker that reports failure and
 * logs it.
 */
#include <foundation/SleepModeBlocker.h>

#include "LogindSleepInhibitor.h"

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using zv::SleepModeBlocker;

/// Records what the blockers ask of the operating system.
class FakeBackend : public zv::ISleepModeBackend
{
public:
    // With false the fake refuses every request, though it still records that it was asked.
    explicit FakeBackend(bool accepts = true) : m_accepts(accepts) {}
    bool acquire() override
    {
        calls.push_back("acquire");
        held = m_accepts;
        return m_accepts;
    }
    void release() override
    {
        calls.push_back("release");
        held = false;
    }

    std::vector<std::string> calls;
    bool held = false;

private:
    bool m_accepts;
};

class SleepModeBlockerTest : public ::testing::Test
{
protected:
    // Can be called several times in a test: only the first call stores what it replaced, so the
    // back-end from before the test is the one restored.
    void install(std::shared_ptr<zv::ISleepModeBackend> backend)
    {
        auto previous = SleepModeBlocker::setBackend(std::move(backend));
        if (!m_previous)
            m_previous = std::move(previous);
    }
    void TearDown() override
    {
        if (m_previous)
            SleepModeBlocker::setBackend(*m_previous);
    }

private:
    // The optional tells "nothing replaced yet" from a replaced back-end that was null, which must
    // be restored too.
    std::optional<std::shared_ptr<zv::ISleepModeBackend>> m_previous;
};

TEST_F(SleepModeBlockerTest, AcceptedRequestIsHeldForTheBlockersLifetime)
{
    auto backend = std::make_shared<FakeBackend>();
    install(backend);
    {
        SleepModeBlocker blocker;
        EXPECT_TRUE(blocker.success());
        EXPECT_TRUE(backend->held);
    }
    EXPECT_FALSE(backend->held);
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"acquire", "release"}));
}

TEST_F(SleepModeBlockerTest, NestedBlockersKeepTheSystemAwakeUntilTheLastOneGoes)
{
    struct Case
    {
        const char* name;
        std::vector<int> destructionOrder;
    };
    // The numbers are indexes into the list of blockers, in the order in which they are destroyed.
    for (const Case& c : {Case{"first created goes first", {0, 1, 2}}, Case{"last created goes first", {2, 1, 0}},
                          Case{"middle goes first", {1, 0, 2}}}) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<FakeBackend>();
        // A new fake for each case starts with an empty call list; no blocker from the case before
        // is alive at this point.
        install(backend);
        std::vector<std::unique_ptr<SleepModeBlocker>> blockers;
        for (int i = 0; i < 3; ++i) {
            blockers.push_back(std::make_unique<SleepModeBlocker>());
            EXPECT_TRUE(blockers.back()->success());
        }
        for (std::size_t step = 0; step < c.destructionOrder.size(); ++step) {
            blockers[static_cast<std::size_t>(c.destructionOrder[step])].reset();
            // With three blockers the request is held after steps 0 and 1 and released after step
            // 2.
            EXPECT_EQ(backend->held, step + 1 < c.destructionOrder.size()) << "after step " << step;
        }
        // Three blockers lead to one request and one release, whatever the order.
        EXPECT_EQ(backend->calls, (std::vector<std::string>{"acquire", "release"}));
    }
}

TEST_F(SleepModeBlockerTest, RefusedRequestIsReportedAndLoggedAndTriedAgainByTheNextBlocker)
{
    auto backend = std::make_shared<FakeBackend>(false);
    install(backend);
    zv::test::LogCapture capture;
    {
        SleepModeBlocker first;
        EXPECT_FALSE(first.success());
        EXPECT_TRUE(capture.contains("Sleep mode is not blocked: the request was refused", spdlog::level::warn));
        SleepModeBlocker second;
        EXPECT_FALSE(second.success());
    }
    // Two requests and no release: a refusal is not remembered for the next blocker, and what was
    // never granted is not given back.
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"acquire", "acquire"}));
}

TEST_F(SleepModeBlockerTest, WithoutABackendNothingIsHeldAndALineIsLogged)
{
    // A null back-end is a valid setting; a blocker can still be created and only reports that it
    // failed.
    install(nullptr);
    zv::test::LogCapture capture;
    SleepModeBlocker blocker;
    EXPECT_FALSE(blocker.success());
    EXPECT_TRUE(capture.contains("Sleep mode is not blocked: no keep-awake back-end", spdlog::level::warn));
}

TEST_F(SleepModeBlockerTest, RequestStaysWithTheBackendThatGrantedIt)
{
    auto first = std::make_shared<FakeBackend>();
    auto second = std::make_shared<FakeBackend>();
    install(first);
    auto blocker = std::make_unique<SleepModeBlocker>();
    SleepModeBlocker::setBackend(second);
    // Created after the swap, but while the first blocker still holds the request, so it joins
    // that request and does not ask the new back-end.
    SleepModeBlocker nested;
    EXPECT_TRUE(nested.success());
    blocker.reset();
    // The nested blocker alone now keeps the first back-end's request alive. It goes at the end of
    // the test body, before TearDown restores the former back-end.
    EXPECT_TRUE(first->held);
    EXPECT_TRUE(second->calls.empty());
}

TEST_F(SleepModeBlockerTest, LogindBackendWithoutASystemBusRefuses)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Qt's D-Bus thread synchronises in code ThreadSanitizer cannot see";
#endif
    // Nothing listens there: the blocker must go on without keeping the system awake.
    const zv::test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    // Installed after the bus address is redirected, so the inhibitor cannot reach a real system
    // bus.
    install(std::make_shared<zv::LogindSleepInhibitor>());
    zv::test::LogCapture capture;
    SleepModeBlocker blocker;
    EXPECT_FALSE(blocker.success());
    // Two messages are expected: the cause at info level, and the blocker's own warning that sleep
    // is not blocked.
    EXPECT_TRUE(capture.contains("No system bus to ask logind for a sleep inhibitor", spdlog::level::info));
    EXPECT_TRUE(capture.contains("Sleep mode is not blocked", spdlog::level::warn));
}

} // namespace
