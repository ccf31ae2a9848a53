#include <foundation/ThreadUtils.h>

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <string>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

TEST(ThreadUtilsTest, PreciseSleepWaitsAtLeastTheGivenTime)
{
    for (const double milliseconds : {0.05, 0.5, 2.0}) {
        SCOPED_TRACE(milliseconds);
        const auto start = std::chrono::steady_clock::now();
        zv::preciseSleep(milliseconds);
        const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited.count(), milliseconds);
    }
}

TEST(ThreadUtilsTest, PreciseSleepOfNothingReturns)
{
    zv::preciseSleep(0.0);
    zv::preciseSleep(-5.0);
}

TEST(ThreadUtilsTest, SafeMoveToThreadRefusesAnObjectWithAParent)
{
    QObject parent;
    auto* child = new QObject(&parent);
    QThread target;
    try {
        zv::safeMoveToThread(child, &target);
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "A QObject with a parent cannot be moved to another thread");
    }
    EXPECT_EQ(child->thread(), QThread::currentThread());
}

TEST(ThreadUtilsTest, SafeMoveToThreadMovesAParentlessObject)
{
    QObject object;
    QThread target;
    zv::safeMoveToThread(&object, &target);
    EXPECT_EQ(object.thread(), &target);
}

/// A thread running its event loop, with an object of its own to post to.
class LoopThread
{
public:
    LoopThread()
    {
        m_thread.start();
        m_object.moveToThread(&m_thread);
    }
    ~LoopThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    QObject* object() { return &m_object; }
    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
    QObject m_object;
};

TEST(ThreadUtilsTest, PostedCallsRunOnTheTargetsThreadInPostingOrder)
{
    LoopThread loop;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<QThread*> threads;
    std::promise<void> last;
    for (int i = 0; i < 20; ++i) {
        zv::postTo(loop.object(), [&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            threads.push_back(QThread::currentThread());
            if (i == 19)
                last.set_value();
        });
    }
    ASSERT_EQ(last.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::lock_guard lock(mutex);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    for (QThread* thread : threads)
        EXPECT_EQ(thread, loop.thread());
}

TEST(ThreadUtilsTest, AskingAThreadGivesTheValueItComputesThere)
{
    LoopThread loop;
    const auto onLoop = [&loop](std::function<void()> call) { zv::postTo(loop.object(), std::move(call)); };
    bool silent = false;
    const std::optional<QThread*> where = zv::askThread<QThread*>(
        onLoop, [] { return QThread::currentThread(); }, std::chrono::seconds(30), [&] { silent = true; });
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(*where, loop.thread());
    EXPECT_FALSE(silent);
    // A run that calls at once answers at once.
    const auto atOnce = [](const std::function<void()>& call) { call(); };
    EXPECT_EQ(zv::askThread<int>(
                  atOnce, [] { return 7; }, std::chrono::milliseconds(0)),
              7);
}

TEST(ThreadUtilsTest, AskingAThreadThatDoesNotAnswerGivesNothing)
{
    struct Case
    {
        std::string name;
        std::function<void(std::function<void()>)> run;
        std::function<int()> query;
        bool silent;
    };
    std::function<void()> held;
    const std::vector<Case> cases{
        {"held up past the wait", [&held](std::function<void()> call) { held = std::move(call); }, [] { return 1; },
         true},
        {"dropped without running", [](const std::function<void()>&) {}, [] { return 1; }, false},
        {"a query that throws",
         [](const std::function<void()>& call) {
             try {
                 call();
             } catch (const std::runtime_error&) {
             }
         },
         []() -> int { throw std::runtime_error("no value"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool silent = false;
        EXPECT_EQ(zv::askThread<int>(c.run, c.query, std::chrono::milliseconds(20), [&] { silent = true; }),
                  std::nullopt);
        EXPECT_EQ(silent, c.silent);
    }
    // The answer that comes too late goes nowhere.
    ASSERT_TRUE(held);
    held();
}

} // namespace
