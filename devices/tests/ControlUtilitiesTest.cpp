#include "devices/utils/IterativeTimer.h"
#include "devices/utils/PID2D.h"
#include "devices/utils/WaitTimeout.h"

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/RecordingDelayProvider.h>
#include <zvtools/Exception.h>

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

namespace {

TEST(PID2D, FirstStepTakesTheMeasurementAsPreviousError)
{
    PID2D pid(0, 0, 0, 0, 0, 0, 1, 0, 0.1);
    const auto [ux, uy] = pid.step(1, 0);
    EXPECT_DOUBLE_EQ(ux, -2); // error -1 minus the measurement 1
    EXPECT_DOUBLE_EQ(uy, 0);
    EXPECT_TRUE(pid.hasPrevious);
    // From now on the derivative uses the real previous error.
    const auto [ux2, uy2] = pid.step(0.5, 0);
    EXPECT_DOUBLE_EQ(ux2, -0.5 - -1);
    EXPECT_DOUBLE_EQ(uy2, 0);
}

TEST(PID2D, CombinesTheThreeTermsPerAxis)
{
    PID2D pid(10, -4, 2, 3, 0.5, 0.25, 1, 2, 0.1);
    pid.step(8, -4);                       // errors (2, 0)
    const auto [ux, uy] = pid.step(7, -6); // errors (3, 2), integrals (5, 2)
    EXPECT_DOUBLE_EQ(ux, 5 * 0.5 + 3 * 2 + (3 - 2) * 1);
    EXPECT_DOUBLE_EQ(uy, 2 * 0.25 + 2 * 3 + (2 - 0) * 2);
    EXPECT_DOUBLE_EQ(pid.integralX, 5);
    EXPECT_DOUBLE_EQ(pid.previousErrorY, 2);
}

TEST(PID2D, EnvelopeDecaysAndStabilityIsStrict)
{
    PID2D pid(0, 0, 0, 0, 0, 0, 0, 0, 5);
    pid.step(3, 4); // magnitude 5
    EXPECT_DOUBLE_EQ(pid.errorEnvelope, 5);
    EXPECT_FALSE(pid.stable()) << "tolerance equal to the envelope is not stable";
    pid.step(0, 0);
    EXPECT_DOUBLE_EQ(pid.errorEnvelope, 4);
    EXPECT_TRUE(pid.stable());
    pid.step(std::numeric_limits<double>::quiet_NaN(), 0);
    EXPECT_DOUBLE_EQ(pid.errorEnvelope, 0.8 * 4) << "a NaN magnitude keeps the decayed value";
}

TEST(PID2D, StartValueAndGainUpdate)
{
    PID2D pid(0, 0, 0, 0, 2, 0, 0, 0, 1);
    pid.step(1, 1);
    pid.setStartValue(6, 7);
    EXPECT_FALSE(pid.hasPrevious);
    EXPECT_DOUBLE_EQ(pid.integralX, 3);
    EXPECT_DOUBLE_EQ(pid.integralY, -1) << "zero integral gain keeps the sum";
    EXPECT_DOUBLE_EQ(pid.previousErrorX, -1);
    pid.updatePID(1, 2, 3, 4, 5, 6);
    EXPECT_DOUBLE_EQ(pid.kdY, 6);
    EXPECT_DOUBLE_EQ(pid.integralX, 3);
    EXPECT_DOUBLE_EQ(pid.setpointX, 0);
}

// Runs the event loop until the timer reports its timeout (at most 30 s: ticks come late on a busy machine).
bool waitForTimeout(const zv::devices::IterativeTimer& timer)
{
    QEventLoop loop;
    bool timedOut = false;
    QObject::connect(&timer, &zv::devices::IterativeTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return timedOut;
}

TEST(IterativeTimer, RunsTheFunctionLimitTimesAndTimesOutOnTheLastTick)
{
    for (std::uint64_t limit : {1u, 2u, 5u}) {
        SCOPED_TRACE(limit);
        zv::test::LogCapture log;
        zv::devices::IterativeTimer timer;
        int runs = 0;
        int runsAtTimeout = -1;
        QObject::connect(&timer, &zv::devices::IterativeTimer::timeout, [&] { runsAtTimeout = runs; });
        timer.runFuncAndStartTimer(1, limit, [&] { ++runs; });
        EXPECT_EQ(runs, 1) << "runs once at once";
        ASSERT_TRUE(waitForTimeout(timer));
        EXPECT_EQ(runsAtTimeout, static_cast<int>(limit));
        EXPECT_EQ(timer.iterations(), limit);
        EXPECT_TRUE(log.contains("IterativeTimer timed out after " + std::to_string(limit) + " iterations",
                                 spdlog::level::warn));
        // The timeout stopped the timer: a further tick would have run the function again.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_EQ(runs, static_cast<int>(limit));
    }
}

TEST(IterativeTimer, RestartKeepsFunctionAndLimit)
{
    zv::devices::IterativeTimer timer;
    int runs = 0;
    timer.runFuncAndStartTimer(1, 3, [&] { ++runs; });
    ASSERT_TRUE(waitForTimeout(timer));
    EXPECT_EQ(runs, 3);
    timer.restartTimer(1);
    EXPECT_EQ(timer.iterations(), 0u);
    ASSERT_TRUE(waitForTimeout(timer));
    EXPECT_EQ(runs, 5) << "restart does not run at once: ticks 1 and 2 run, tick 3 times out";
}

TEST(IterativeTimer, RestartWithoutFunctionIsALogicError)
{
    zv::devices::IterativeTimer timer;
    zv::test::expectLoggedThrow<zv::LogicError>(
        [&] { timer.restartTimer(1); },
        "Undefined iteration function, cannot reset timer. Function must be set through runFuncAndStartTimer first.");
}

TEST(IterativeTimer, StopEndsTheTicks)
{
    zv::devices::IterativeTimer timer;
    int runs = 0;
    QEventLoop loop;
    timer.runFuncAndStartTimer(1, 1000, [&] {
        if (++runs == 3) {
            timer.stop();
            loop.quit();
        }
    });
    // Ticks come late on a busy machine: wait for the third, however long it takes.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(runs, 3);
    // Stopped: ticks that would have come meanwhile do not run the function again.
    QEventLoop after;
    QTimer::singleShot(20, &after, &QEventLoop::quit);
    after.exec();
    EXPECT_EQ(runs, 3);
}

TEST(WaitTimeout, TrueConditionReturnsWithoutPause)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(zv::waitTimeout([] { return true; }, 0, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(WaitTimeout, TimesOutInMillisecondsNotWholeSeconds)
{
    int polls = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(zv::waitTimeout(
        [&] {
            ++polls;
            return false;
        },
        100, 5));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
    EXPECT_LT(elapsed, std::chrono::milliseconds(900)) << "a whole-second clock would wait 1 s";
    EXPECT_GT(polls, 1);
}

TEST(WaitTimeout, ConditionThatBecomesTrue)
{
    int polls = 0;
    EXPECT_TRUE(zv::waitTimeout([&] { return ++polls == 3; }, -1, 1));
    EXPECT_EQ(polls, 3);
}

TEST(WaitTimeout, PausesThroughItsDelayProviderBetweenPolls)
{
    zv::test::RecordingDelayProvider delays;
    int polls = 0;
    EXPECT_TRUE(zv::waitTimeout([&] { return ++polls == 3; }, -1, 40, delays));
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(delays.delays(),
              std::vector<zv::test::RecordingDelayProvider::Duration>(2, std::chrono::milliseconds(40)));
    delays.clear();
    EXPECT_TRUE(zv::waitTimeout([] { return true; }, 0, 10000, delays));
    EXPECT_TRUE(delays.delays().empty());
}

TEST(WaitTimeout, EmptyConditionThrows)
{
    EXPECT_THROW(zv::waitTimeout({}, 10, 1), std::bad_function_call);
}

} // namespace
