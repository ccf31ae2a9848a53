/*
 * Exercises AsyncFutureQueue through its futures: order by priority, canceling, stopping,
 * destruction and the passing on of exceptions. Several tests share a pattern: Gate blocks the
 * worker, tasks are queued behind it, open() lets them go, and the futures or RunOrder then show
 * what ran. The steps are tied together by promises and futures, not by sleeps.
 */
#include <foundation/AsyncFutureQueue.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <QFuture>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zv::AsyncFutureQueue;
using Priority = zv::AsyncFutureQueue::Priority;

/// Keeps the worker busy until opened, so that later tasks stay pending.
class Gate
{
public:
    // Returns once the worker is inside the gate task, so whatever is queued afterwards stays
    // pending until open(). A gate serves once: a promise gives out its future and takes its value
    // a single time.
    QFuture<void> occupy(AsyncFutureQueue& queue)
    {
        auto future = queue.enqueue<void>(
            [this] {
                m_entered.set_value();
                m_open.get_future().wait();
            },
            Priority::High);
        EXPECT_EQ(m_entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future;
    }
    void open() { m_open.set_value(); }

private:
    std::promise<void> m_entered;
    std::promise<void> m_open;
};

class RunOrder
{
public:
    std::function<int()> task(int id)
    {
        // The task holds a pointer to the recorder, so the tests wait for their futures before it
        // goes out of scope.
        return [this, id] {
            std::lock_guard lock(m_mutex);
            m_order.push_back(id);
            return id;
        };
    }
    std::vector<int> order() const
    {
        std::lock_guard lock(m_mutex);
        return m_order;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_order;
};

class NamedError : public QException
{
public:
    explicit NamedError(std::string name) : m_name(std::move(name)) {}
    // Qt stores an exception through clone() and rethrows it through raise(); without both
    // overrides the future would not deliver a NamedError.
    void raise() const override { throw *this; }
    NamedError* clone() const override { return new NamedError(*this); }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
};

TEST(AsyncFutureQueueTest, HighPriorityTaskOvertakesPendingNormalOnes)
{
    AsyncFutureQueue queue;
    queue.start();
    Gate gate;
    gate.occupy(queue);
    RunOrder runs;
    std::vector<QFuture<int>> futures;
    for (int id = 1; id <= 3; ++id)
        futures.push_back(queue.enqueue(runs.task(id), Priority::Normal));
    futures.push_back(queue.enqueue(runs.task(4), Priority::High));
    gate.open();
    for (auto& future : futures)
        future.waitForFinished();
    // Task 4 was queued last but with High, so it passes the three waiting ones, which keep their
    // own order.
    EXPECT_EQ(runs.order(), (std::vector<int>{4, 1, 2, 3}));
    EXPECT_EQ(futures[3].result(), 4);
}

TEST(AsyncFutureQueueTest, EqualPrioritiesRunInTheOrderTheyWereQueued)
{
    struct Case
    {
        const char* name;
        std::vector<Priority> queued;
        std::vector<int> expected;
    };
    const auto N = Priority::Normal;
    const auto H = Priority::High;
    // A run of 64 equal tasks can expose a heap sorted by priority alone, which does not keep
    // equal entries in order.
    std::vector<int> many(64);
    for (int i = 0; i < 64; ++i)
        many[static_cast<std::size_t>(i)] = i;
    // In the interleaved case the High tasks have the indices 1, 3 and 5 and run first, then 0, 2,
    // 4 and 6.
    const std::vector<Case> cases{
        {"normal only", std::vector<Priority>(64, N), many},
        {"high only", std::vector<Priority>(64, H), many},
        {"interleaved", {N, H, N, H, N, H, N}, {1, 3, 5, 0, 2, 4, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsyncFutureQueue queue;
        queue.start();
        Gate gate;
        gate.occupy(queue);
        RunOrder runs;
        std::vector<QFuture<int>> futures;
        for (std::size_t i = 0; i < c.queued.size(); ++i)
            futures.push_back(queue.enqueue(runs.task(static_cast<int>(i)), c.queued[i]));
        gate.open();
        for (auto& future : futures)
            future.waitForFinished();
        EXPECT_EQ(runs.order(), c.expected);
    }
}

TEST(AsyncFutureQueueTest, StopAndWaitCancelsPendingTasksAndLetsTheRunningOneComplete)
{
    AsyncFutureQueue queue;
    queue.start();
    Gate gate;
    QFuture<void> running = gate.occupy(queue);
    RunOrder runs;
    std::vector<QFuture<int>> pending;
    for (int id = 0; id < 5; ++id)
        pending.push_back(queue.enqueue(runs.task(id), Priority::Normal));

    // Runs on a thread of its own because stopAndWait blocks until the gate opens. The future is
    // kept in a variable: the destructor of a discarded one would wait here, before open() is
    // reached.
    auto stopping = std::async(std::launch::async, [&queue] { queue.stopAndWait(); });
    for (auto& future : pending)
        future.waitForFinished(); // returns once stopAndWait has discarded them
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "stopAndWait must wait for the running task";
    gate.open();
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    EXPECT_TRUE(running.isFinished());
    // The running task ended normally, so its future is finished without being canceled.
    EXPECT_FALSE(running.isCanceled());
    for (auto& future : pending) {
        EXPECT_TRUE(future.isCanceled());
        EXPECT_TRUE(future.isFinished());
    }
    EXPECT_TRUE(runs.order().empty());
    EXPECT_TRUE(queue.isFinished());
}

TEST(AsyncFutureQueueTest, EnqueueAfterStopGivesACanceledFinishedFutureAndNeverRuns)
{
    AsyncFutureQueue queue;
    queue.start();
    queue.stopAndWait();
    bool ran = false;
    bool canceledHandlerRan = false;
    QFuture<int> future = queue.enqueue<int>(
        [&ran] {
            ran = true;
            return 1;
        },
        Priority::High);
    EXPECT_TRUE(future.isCanceled());
    EXPECT_TRUE(future.isFinished());
    // The handler is attached to a future that is canceled already, so it runs at once, within
    // this call.
    future.onCanceled([&canceledHandlerRan] {
        canceledHandlerRan = true;
        return 0;
    });
    EXPECT_TRUE(canceledHandlerRan);
    EXPECT_FALSE(ran);
    queue.stopAndWait(); // a second stop returns at once
}

TEST(AsyncFutureQueueTest, StdExceptionIsLoggedAndReachesTheFutureAsQException)
{
    zv::test::LogCapture capture;
    AsyncFutureQueue queue;
    queue.start();
    QFuture<int> failing =
        queue.enqueue<int>([]() -> int { throw std::runtime_error("disk went away"); }, Priority::Normal);
    // Shows that the worker survives the exception and goes on with the next task.
    QFuture<int> next = queue.enqueue<int>([] { return 7; }, Priority::Normal);

    EXPECT_THROW(failing.waitForFinished(), QException);
    EXPECT_EQ(next.result(), 7);
    const auto lines = capture.matching("Exception caught: disk went away");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_NE(lines[0].text.find("[Foundation"), std::string::npos);
}

TEST(AsyncFutureQueueTest, QExceptionReachesTheFutureWithItsOwnTypeAndIsNotLogged)
{
    zv::test::LogCapture capture;
    AsyncFutureQueue queue;
    queue.start();
    QFuture<void> failing = queue.enqueue<void>([] { throw NamedError("index.json"); }, Priority::Normal);
    try {
        failing.waitForFinished();
        ADD_FAILURE() << "no exception";
    } catch (const NamedError& error) {
        EXPECT_EQ(error.name(), "index.json");
    }
    EXPECT_FALSE(capture.contains("Exception caught"));
}

TEST(AsyncFutureQueueTest, ExceptionOfAnotherKindStaysInTheFuture)
{
    AsyncFutureQueue queue;
    queue.start();
    QFuture<int> failing = queue.enqueue<int>([]() -> int { throw 42; }, Priority::Normal);
    // An int is neither a QException nor a std::exception; what arrives is Qt's wrapper for
    // exceptions of unknown type.
    EXPECT_THROW(failing.waitForFinished(), QUnhandledException);
    EXPECT_EQ(queue.enqueue<int>([] { return 1; }, Priority::Normal).result(), 1);
}

TEST(AsyncFutureQueueTest, TaskQueuedWhileTheThreadGoesIdleRuns)
{
    AsyncFutureQueue queue;
    queue.start();
    // Each round waits for its task, so the next one is queued just as the worker runs out of
    // work. Repeating this gives a lost wake-up many chances to show as a timeout.
    for (int round = 0; round < 200; ++round) {
        std::promise<void> ran;
        queue.enqueue<void>([&ran] { ran.set_value(); }, Priority::Normal);
        ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << round;
    }
}

TEST(AsyncFutureQueueTest, CanceledFutureSkipsItsTaskButEndsFinished)
{
    AsyncFutureQueue queue;
    queue.start();
    Gate gate;
    gate.occupy(queue);
    bool ran = false;
    QFuture<void> future = queue.enqueue<void>([&ran] { ran = true; }, Priority::Normal);
    future.cancel();
    // Queued behind the canceled task with equal priority, so its result proves that the worker is
    // already past that task when ran is read.
    QFuture<int> after = queue.enqueue<int>([] { return 3; }, Priority::Normal);
    gate.open();
    EXPECT_EQ(after.result(), 3);
    EXPECT_TRUE(future.isFinished());
    EXPECT_FALSE(ran);
}

TEST(AsyncFutureQueueTest, DestroyingAQueueThatNeverStartedFinishesItsFutures)
{
    QFuture<int> future;
    {
        // start() is never called, so it falls to the destructor to finish the future.
        AsyncFutureQueue queue;
        future = queue.enqueue<int>([] { return 1; }, Priority::Normal);
    }
    EXPECT_TRUE(future.isFinished());
    EXPECT_TRUE(future.isCanceled());
}

TEST(AsyncFutureQueueTest, DestructorCancelsPendingWorkOfARunningQueue)
{
    Gate gate;
    QFuture<int> pending;
    // Declared outside the block: a std::async future waits in its destructor, which inside the
    // block would come before gate.open() and never end.
    std::future<void> destroyed;
    {
        auto queue = std::make_unique<AsyncFutureQueue>();
        queue->start();
        gate.occupy(*queue);
        pending = queue->enqueue<int>([] { return 1; }, Priority::Normal);
        // The other thread takes over the queue, since its destructor blocks while the gate task
        // runs; this thread stays free to open the gate.
        destroyed = std::async(std::launch::async, [q = std::move(queue)]() mutable { q.reset(); });
    }
    pending.waitForFinished();
    gate.open();
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(pending.isCanceled());
}

} // namespace
