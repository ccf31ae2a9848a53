#include <foundation/WaitServingEvents.h>

#include <testsupport/FreshProcess.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QException>
#include <QFutureInterface>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

/// How a case's future ends: before the wait, from this thread's events, from another thread.
struct Ending
{
    std::string name;
    std::function<void(QPromise<int>&)> end;
};

std::vector<Ending> endings()
{
    return {
        {"done",
         [](QPromise<int>& promise) {
             promise.addResult(7);
             promise.finish();
         }},
        {"cancelled",
         [](QPromise<int>& promise) {
             promise.future().cancel();
             promise.finish();
         }},
        {"failed",
         [](QPromise<int>& promise) {
             promise.setException(QException());
             promise.finish();
         }},
    };
}

QPromise<int> startedPromise()
{
    QPromise<int> promise;
    promise.start();
    return promise;
}

TEST(WaitServingEventsTest, AFutureFinishedBeforeTheWaitIsNotWaitedFor)
{
    for (const Ending& ending : endings()) {
        SCOPED_TRACE(ending.name);
        QPromise<int> promise = startedPromise();
        ending.end(promise);
        bool served = false;
        QTimer::singleShot(0, [&served] { served = true; });
        // Returned at once: the event posted before the call is still queued.
        EXPECT_TRUE(zv::waitServingEvents(promise.future(), 1h));
        EXPECT_FALSE(served);
        QCoreApplication::processEvents();
    }
}

TEST(WaitServingEventsTest, AFutureFinishedByThisThreadsEventsEndsTheWaitWithoutRethrowing)
{
    for (const Ending& ending : endings()) {
        SCOPED_TRACE(ending.name);
        QPromise<int> promise = startedPromise();
        // Only an event handled inside the wait can end it.
        QTimer::singleShot(0, [&] { ending.end(promise); });
        EXPECT_TRUE(zv::waitServingEvents(promise.future()));
        EXPECT_TRUE(promise.future().isFinished());
        // The failure stays in the future for the caller to read.
        if (ending.name == "failed") {
            EXPECT_THROW(promise.future().waitForFinished(), QException);
        }
    }
}

TEST(WaitServingEventsTest, AFutureFinishedByAnotherThreadEndsTheWaitWhileThisThreadServesItsEvents)
{
    for (const Ending& ending : endings()) {
        SCOPED_TRACE(ending.name);
        QPromise<int> promise = startedPromise();
        QObject here;
        bool servedInside = false;
        std::unique_ptr<QThread> finisher(QThread::create([&] {
            // Delivered only while this test's thread handles its events, which it does inside the
            // wait alone.
            QMetaObject::invokeMethod(
                &here, [&servedInside] { servedInside = true; }, Qt::BlockingQueuedConnection);
            ending.end(promise);
        }));
        finisher->start();
        EXPECT_TRUE(zv::waitServingEvents(promise.future(), 60s));
        while (!finisher->wait(QDeadlineTimer(10)))
            QCoreApplication::processEvents();
        EXPECT_TRUE(servedInside);
    }
}

TEST(WaitServingEventsTest, TheLimitEndsTheWaitOfAFutureThatGoesOn)
{
    QPromise<int> promise = startedPromise();
    bool served = false;
    QTimer::singleShot(0, [&served] { served = true; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(zv::waitServingEvents(promise.future(), 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_TRUE(served);
    EXPECT_FALSE(promise.future().isFinished());
    EXPECT_FALSE(zv::waitServingEvents(promise.future(), 0ms));
    promise.finish();
}

TEST(WaitServingEventsTest, TheWaitOutlastsTheApplicationsExitAndKeepsServingEvents)
{
    // The exit ends every loop of the thread and lets none run again: a fresh process.
    if (!zv::test::inFreshProcess())
        return;
    QPromise<int> promise = startedPromise();
    int served = 0;
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QTimer::singleShot(10, [&served] { ++served; });
    QTimer::singleShot(20, [&promise] { promise.finish(); });
    EXPECT_TRUE(zv::waitServingEvents(promise.future(), 60s));
    EXPECT_EQ(served, 1);
}

TEST(WaitServingEventsTest, AWaitThatKeepsUserInputOutStillServesPostedEvents)
{
    QPromise<int> promise = startedPromise();
    QTimer::singleShot(0, [&promise] { promise.finish(); });
    EXPECT_TRUE(zv::waitServingEvents(promise.future(), 60s, QEventLoop::ExcludeUserInputEvents));
}

} // namespace
