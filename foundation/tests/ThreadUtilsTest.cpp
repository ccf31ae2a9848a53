#include <foundation/ConnectAcross.h>
#include <foundation/ThreadUtils.h>

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <string>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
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

class Emitter : public QObject
{
    Q_OBJECT
signals:
    void said(int number, const std::string& text);
};

class Listener : public QObject
{
public:
    void hear(int number, const std::string& text)
    {
        std::lock_guard lock(mutex);
        heard.emplace_back(number, text);
        threads.push_back(QThread::currentThread());
        if (heard.size() == expected)
            done.set_value();
    }

    std::mutex mutex;
    std::vector<std::pair<int, std::string>> heard;
    std::vector<QThread*> threads;
    std::size_t expected = 0;
    std::promise<void> done;
};

TEST(ThreadUtilsTest, AConnectionAcrossRunsTheSlotInTheReceiversThreadWithTheArgumentsInOrder)
{
    LoopThread loop;
    Emitter emitter;
    auto* listener = new Listener;
    listener->expected = 3;
    listener->moveToThread(loop.thread());
    zv::connectAcross(&emitter, &Emitter::said, listener, &Listener::hear);
    std::string text = "first";
    emit emitter.said(1, text);
    text = "changed after the emission";
    emit emitter.said(2, "second");
    emit emitter.said(3, "third");
    ASSERT_EQ(listener->done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    {
        std::lock_guard lock(listener->mutex);
        const std::vector<std::pair<int, std::string>> expected{{1, "first"}, {2, "second"}, {3, "third"}};
        EXPECT_EQ(listener->heard, expected);
        for (QThread* thread : listener->threads)
            EXPECT_EQ(thread, loop.thread());
    }
    std::promise<void> gone;
    zv::postTo(loop.object(), [listener, &gone] {
        delete listener;
        gone.set_value();
    });
    gone.get_future().wait();
}

TEST(ThreadUtilsTest, AConnectionAcrossRunsAtOnceInTheReceiversOwnThread)
{
    Emitter emitter;
    Listener listener;
    std::vector<int> numbers;
    zv::connectAcross(&emitter, &Emitter::said, &listener,
                      [&numbers](int number, const std::string&) { numbers.push_back(number); });
    emit emitter.said(4, "here");
    EXPECT_EQ(numbers, std::vector<int>{4});
}

TEST(ThreadUtilsTest, AConnectionAcrossCallsNothingOnceTheReceiverHasGone)
{
    LoopThread loop;
    Emitter emitter;
    std::atomic<int> calls{0};
    std::promise<void> blocked;
    std::promise<void> release;
    // The loop thread is held while the signal is emitted, so the call waits in its queue.
    zv::postTo(loop.object(), [&] {
        blocked.set_value();
        release.get_future().wait();
    });
    blocked.get_future().wait();
    auto* listener = new Listener;
    listener->moveToThread(loop.thread());
    zv::connectAcross(&emitter, &Emitter::said, listener, [&calls](int, const std::string&) { ++calls; });
    emit emitter.said(5, "to no one");
    // Its thread is held, so nothing of the receiver's is in use while it goes.
    delete listener;
    std::promise<void> after;
    zv::postTo(loop.object(), [&after] { after.set_value(); });
    release.set_value();
    ASSERT_EQ(after.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(calls.load(), 0);
}

} // namespace

#include "ThreadUtilsTest.moc"
