// The waiter of the system module: when ready() comes for each mode and order of arrivals, that it
// comes once, and arrivals from two threads.

#include "ManySignalsWaiter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using zv::python::ManySignalsWaiter;
using zv::python::WaitMode;
using Waiter = ManySignalsWaiter<2>;

// The signal's index is a template argument of signalArrived, so a runtime index needs a branch;
// anything but 0 counts as signal 1.
void arrive(Waiter& waiter, int signal)
{
    if (signal == 0)
        waiter.signalArrived<0>();
    else
        waiter.signalArrived<1>();
}

struct Case
{
    std::string name;
    WaitMode mode;
    // Indices of the signals in the order they arrive; readiesAfter is read with the same index
    // and needs the same length.
    std::vector<int> arrivals;
    /// For each arrival, how many ready() signals have come after it.
    std::vector<int> readiesAfter;
};

TEST(ManySignalsWaiterTest, ReadyComesOnceAtTheArrivalItsModeWaitsFor)
{
    // In the fourth case the second arrival completes the set, so the count goes from 0 to 1 and
    // stays there for the three arrivals after it. In the second case a repeated 0 does not stand
    // in for the 1 that never comes.
    const std::vector<Case> cases{
        {"all: 1 then 0 emits on 0", WaitMode::AllSignals, {1, 0}, {0, 1}},
        {"all: 0 twice emits nothing", WaitMode::AllSignals, {0, 0}, {0, 0}},
        {"any: 1 then 0 emits on 1", WaitMode::AnySignal, {1, 0}, {1, 1}},
        {"all: nothing after ready", WaitMode::AllSignals, {0, 1, 0, 1, 1}, {0, 1, 1, 1, 1}},
        {"any: nothing after ready", WaitMode::AnySignal, {0, 0, 1, 0}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Waiter waiter(c.mode);
        int readies = 0;
        QObject::connect(&waiter, &zv::python::WaiterSignal::ready, [&readies] { ++readies; });
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            arrive(waiter, c.arrivals[i]);
            // Checked after each arrival, not just at the end, so a ready() that comes too early
            // fails as well.
            EXPECT_EQ(readies, c.readiesAfter[i]) << "after arrival " << i;
        }
    }
}

TEST(ManySignalsWaiterTest, ArrivalsFromTwoThreadsEmitOnce)
{
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Waiter waiter(WaitMode::AllSignals);
        std::atomic<int> readies{0};
        // The direct connection counts on whichever thread emits, hence the atomic; the count is
        // complete after the joins without processing events.
        QObject::connect(
            &waiter, &zv::python::WaiterSignal::ready, &waiter, [&readies] { ++readies; }, Qt::DirectConnection);
        std::atomic<bool> go{false};
        auto body = [&](int signal) {
            // Both threads spin until go is set, so that their arrivals overlap instead of one
            // thread finishing first.
            while (!go.load())
                std::this_thread::yield();
            // Two hundred arrivals a round, of which just one may emit ready().
            for (int i = 0; i < 100; ++i)
                arrive(waiter, signal);
        };
        std::thread first(body, 0);
        std::thread second(body, 1);
        go = true;
        first.join();
        second.join();
        EXPECT_EQ(readies.load(), 1);
    }
}

TEST(ManySignalsWaiterTest, QueuedArrivalsWithTheWaiterAsContextRunOnItsThread)
{
    // As the system module connects them: functor connections with the waiter as context, the
    // signals emitted on another thread.
    Waiter waiter(WaitMode::AllSignals);
    QThread worker;
    int readies = 0;
    Qt::HANDLE readyThread = nullptr;
    // Without a context object the lambda runs on the thread that emits ready(), so readyThread
    // shows where the waiter's slots ran.
    QObject::connect(&waiter, &zv::python::WaiterSignal::ready, [&] {
        ++readies;
        readyThread = QThread::currentThreadId();
    });
    QObject::connect(&worker, &QThread::started, &waiter, [&waiter] { waiter.signalArrived<1>(); });
    QObject::connect(&worker, &QThread::finished, &waiter, [&waiter] { waiter.signalArrived<0>(); });
    worker.start();
    worker.quit();
    ASSERT_TRUE(worker.wait());
    // The worker has ended, but its two signals were queued for this thread, which has run no
    // event loop since; they are delivered here.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(readies, 1);
    EXPECT_EQ(readyThread, QThread::currentThreadId());
}

} // namespace
