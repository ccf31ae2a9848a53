// Qt's own QPromise (pulled in with QFuture) lives in the global namespace: name ours in full.
#include <qtpromise/QPromise.h>

#include <QFutureInterface>

#include <gtest/gtest.h>

#include <QThread>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using QtPromise::QPromiseReject;
using QtPromise::QPromiseResolve;

namespace {

/// A started thread with an event loop, stopped and joined at the end of the test.
class WorkerThread
{
public:
    WorkerThread()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }
    ~WorkerThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    QThread* thread() { return &m_thread; }

    /// Runs f in the worker's event loop.
    template <typename F>
    void post(F f)
    {
        QtPromise::detail::postTo(&m_context, std::move(f));
    }

private:
    QThread m_thread;
    QObject m_context;
};

struct CustomError
{
    int code;
};

} // namespace

TEST(QPromiseTest, ResolvedFromAnotherThreadDeliversContinuationOnAttachingThread)
{
    WorkerThread worker;
    QThread* continuationThread = nullptr;
    QThread* resolvingThread = nullptr;
    QtPromise::QPromise<int> promise([&](const QPromiseResolve<int>& resolve) {
        worker.post([resolve, &resolvingThread] {
            resolvingThread = QThread::currentThread();
            resolve(42);
        });
    });
    auto next = promise.then([&](int value) {
        continuationThread = QThread::currentThread();
        return std::to_string(value);
    });
    next.wait();
    ASSERT_TRUE(next.isFulfilled());
    EXPECT_EQ(resolvingThread, worker.thread());
    EXPECT_EQ(continuationThread, QThread::currentThread());
    std::string text;
    next.then([&](const std::string& value) { text = value; }).wait();
    EXPECT_EQ(text, "42");
}

TEST(QPromiseTest, RejectedFromAnotherThreadKeepsExceptionType)
{
    WorkerThread worker;
    QtPromise::QPromise<void> promise([&](const QPromiseResolve<void>&, const QPromiseReject<void>& reject) {
        worker.post([reject] { reject(std::out_of_range("far away")); });
    });
    std::string caught;
    bool runtimeHandlerRan = false;
    promise.fail([&](const std::runtime_error&) { runtimeHandlerRan = true; })
        .fail([&](const std::logic_error& error) { caught = error.what(); })
        .wait();
    EXPECT_TRUE(promise.isRejected());
    EXPECT_FALSE(runtimeHandlerRan);
    EXPECT_EQ(caught, "far away");
}

TEST(QPromiseTest, ContinuationAttachedInWorkerRunsInWorker)
{
    WorkerThread worker;
    QtPromise::QPromise<void> promise([](const QPromiseResolve<void>& resolve) { resolve(); });
    QThread* ranIn = nullptr;
    QtPromise::QPromise<QThread*> attached(
        [&](const QPromiseResolve<QThread*>& resolve, const QPromiseReject<QThread*>& reject) {
            worker.post([promise, resolve, reject] {
                promise.then([] { return QThread::currentThread(); })
                    .then([resolve](QThread* t) { resolve(t); }, [reject] { reject(); });
            });
        });
    attached.then([&](QThread* t) { ranIn = t; }).wait();
    EXPECT_EQ(ranIn, worker.thread());
}

TEST(QPromiseTest, ChainRunsThenFailFinallyInOrder)
{
    std::vector<std::string> steps;
    auto chain = QtPromise::QPromise<int>::resolve(1)
                     .then([&](int v) {
                         steps.push_back("then " + std::to_string(v));
                         return v + 1;
                     })
                     .then([&](int v) -> int {
                         steps.push_back("throw " + std::to_string(v));
                         throw std::runtime_error("broken");
                     })
                     .then([&](int) {
                         steps.push_back("skipped");
                         return 0;
                     })
                     .fail([&](const std::runtime_error& error) {
                         steps.push_back(std::string("fail ") + error.what());
                         return 7;
                     })
                     .finally([&] { steps.push_back("finally"); })
                     .then([&](int v) { steps.push_back("after " + std::to_string(v)); });
    EXPECT_TRUE(steps.empty()); // continuations never run inside the call that attaches them
    chain.wait();
    EXPECT_TRUE(chain.isFulfilled());
    EXPECT_EQ(steps, (std::vector<std::string>{"then 1", "throw 2", "fail broken", "finally", "after 7"}));
}

TEST(QPromiseTest, ThrowingContinuationRejectsNextPromise)
{
    auto next = QtPromise::QPromise<void>::resolve().then([] { throw CustomError{5}; });
    next.wait();
    ASSERT_TRUE(next.isRejected());
    int code = 0;
    next.fail([&](const CustomError& error) { code = error.code; }).wait();
    EXPECT_EQ(code, 5);
}

TEST(QPromiseTest, FinallyKeepsOutcomeUnlessItThrows)
{
    int value = 0;
    bool ran = false;
    auto kept = QtPromise::QPromise<int>::resolve(3).finally([&] { ran = true; });
    kept.then([&](int v) { value = v; }).wait();
    EXPECT_TRUE(ran);
    EXPECT_EQ(value, 3);

    auto rejected = QtPromise::QPromise<int>::reject(CustomError{1}).finally([] {});
    rejected.wait();
    EXPECT_TRUE(rejected.isRejected());

    std::string reason;
    auto thrown = QtPromise::QPromise<int>::resolve(3).finally([]() { throw std::runtime_error("cleanup failed"); });
    thrown
        .fail([&](const std::exception& e) {
            reason = e.what();
            return 0;
        })
        .wait();
    EXPECT_EQ(reason, "cleanup failed");
}

TEST(QPromiseTest, FinallyWaitsForReturnedPromise)
{
    WorkerThread worker;
    std::vector<std::string> steps;
    auto chain = QtPromise::QPromise<int>::resolve(9)
                     .finally([&] {
                         return QtPromise::QPromise<void>([&](const QPromiseResolve<void>& resolve) {
                             worker.post([resolve, &steps] {
                                 steps.push_back("cleanup");
                                 resolve();
                             });
                         });
                     })
                     .then([&](int v) { steps.push_back("value " + std::to_string(v)); });
    chain.wait();
    EXPECT_EQ(steps, (std::vector<std::string>{"cleanup", "value 9"}));
}

TEST(QPromiseTest, PromiseReturningContinuationIsAdopted)
{
    WorkerThread worker;
    auto chain = QtPromise::QPromise<int>::resolve(2).then([&](int v) {
        return QtPromise::QPromise<std::string>([&, v](const QPromiseResolve<std::string>& resolve) {
            worker.post([resolve, v] { resolve(std::string(static_cast<std::size_t>(v), 'x')); });
        });
    });
    static_assert(std::is_same_v<decltype(chain), QtPromise::QPromise<std::string>>);
    std::string result;
    chain.then([&](const std::string& s) { result = s; }).wait();
    EXPECT_EQ(result, "xx");

    auto rejected =
        QtPromise::QPromise<void>::resolve().then([] { return QtPromise::QPromise<int>::reject(CustomError{3}); });
    rejected.wait();
    EXPECT_TRUE(rejected.isRejected());
}

TEST(QPromiseTest, WaitOnSettledPromiseReturnsAtOnce)
{
    auto fulfilled = QtPromise::QPromise<int>::resolve(1);
    auto rejected = QtPromise::QPromise<int>::reject(CustomError{2});
    EXPECT_TRUE(fulfilled.wait().isFulfilled());
    EXPECT_TRUE(rejected.wait().isRejected());
    EXPECT_FALSE(fulfilled.isPending());
}

TEST(QPromiseTest, WaitInThreadWithoutEventLoopBlocksUntilSettled)
{
    WorkerThread worker;
    QtPromise::QPromise<int> promise(
        [&](const QPromiseResolve<int>& resolve) { worker.post([resolve] { resolve(8); }); });
    bool fulfilled = false;
    std::thread plain([&] { fulfilled = promise.wait().isFulfilled(); });
    plain.join();
    EXPECT_TRUE(fulfilled);
}

TEST(QPromiseTest, OnlyFirstSettlingCounts)
{
    QPromiseResolve<int>* keep = nullptr;
    std::unique_ptr<QPromiseResolve<int>> resolveLater;
    std::unique_ptr<QPromiseReject<int>> rejectLater;
    QtPromise::QPromise<int> promise([&](const QPromiseResolve<int>& resolve, const QPromiseReject<int>& reject) {
        resolveLater = std::make_unique<QPromiseResolve<int>>(resolve);
        rejectLater = std::make_unique<QPromiseReject<int>>(reject);
    });
    keep = resolveLater.get();
    EXPECT_TRUE(promise.isPending());
    (*keep)(1);
    (*rejectLater)(CustomError{1});
    (*keep)(2);
    int value = 0;
    promise.then([&](int v) { value = v; }).wait();
    EXPECT_TRUE(promise.isFulfilled());
    EXPECT_EQ(value, 1);
}

TEST(QPromiseTest, ResolverThatThrowsRejects)
{
    QtPromise::QPromise<int> promise([](const QPromiseResolve<int>&) { throw std::runtime_error("no start"); });
    EXPECT_TRUE(promise.isRejected());
    bool undefined = false;
    QtPromise::QPromise<void>([](const QPromiseResolve<void>&, const QPromiseReject<void>& reject) {
        reject();
    }).fail([&](const QtPromise::QPromiseUndefinedException&) {
          undefined = true;
      }).wait();
    EXPECT_TRUE(undefined);
}

TEST(QPromiseTest, CatchAllFailAndTwoHandlerThen)
{
    int recovered = 0;
    QtPromise::QPromise<int>::reject(CustomError{4}).fail([] { return 11; }).then([&](int v) { recovered = v; }).wait();
    EXPECT_EQ(recovered, 11);

    std::string outcome;
    QtPromise::QPromise<int>::reject(std::runtime_error("bad"))
        .then([](int) { return std::string("value"); },
              [](const std::runtime_error& e) { return std::string("error ") + e.what(); })
        .then([&](const std::string& s) { outcome = s; })
        .wait();
    EXPECT_EQ(outcome, "error bad");
}

TEST(QPromiseTest, FutureBecomesPromise)
{
    WorkerThread worker;
    QFutureInterface<int> value;
    value.reportStarted();
    worker.post([value]() mutable {
        value.reportResult(42);
        value.reportFinished();
    });
    auto promise = QtPromise::resolve(value.future());
    static_assert(std::is_same_v<decltype(promise), QtPromise::QPromise<int>>);
    int got = 0;
    promise.then([&](int v) { got = v; }).wait();
    EXPECT_EQ(got, 42);

    // Exceptions keep their type, also when wrapped the way QtConcurrent wraps foreign ones. The
    // future fails while the promise watches it. (Across threads Qt's futures copy and free the
    // exception in code the thread sanitizer cannot see; exceptions crossing threads are the
    // matter of RejectedFromAnotherThreadKeepsExceptionType.)
    for (bool wrapped : {false, true}) {
        SCOPED_TRACE(wrapped);
        QFutureInterface<void> failing;
        failing.reportStarted();
        std::string reason;
        auto handled =
            QtPromise::resolve(failing.future()).fail([&](const std::invalid_argument& e) { reason = e.what(); });
        const auto error = std::make_exception_ptr(std::invalid_argument("in pool"));
        if (wrapped)
            failing.reportException(QUnhandledException(error));
        else
            failing.reportException(error);
        failing.reportFinished();
        handled.wait();
        EXPECT_EQ(reason, "in pool");
    }

    QFutureInterface<void> cancelled;
    cancelled.reportStarted();
    cancelled.cancel();
    cancelled.reportFinished();
    bool wasCancelled = false;
    QtPromise::resolve(cancelled.future())
        .fail([&](const QtPromise::QPromiseCanceledException&) { wasCancelled = true; })
        .wait();
    EXPECT_TRUE(wasCancelled);
}

TEST(QPromiseTest, AllJoinsInOrderAndFailsOnFirstRejection)
{
    WorkerThread worker;
    QtPromise::QPromise<int> late([&](const QPromiseResolve<int>& resolve) { worker.post([resolve] { resolve(1); }); });
    QVector<QtPromise::QPromise<int>> promises{late, QtPromise::QPromise<int>::resolve(2), QtPromise::resolve(3)};
    QVector<int> values;
    QtPromise::all(promises).then([&](const QVector<int>& v) { values = v; }).wait();
    EXPECT_EQ(values, (QVector<int>{1, 2, 3}));

    std::vector<QtPromise::QPromise<void>> voids{QtPromise::resolve(),
                                                 QtPromise::QPromise<void>::reject(CustomError{9})};
    int code = 0;
    QtPromise::all(voids).fail([&](const CustomError& e) { code = e.code; }).wait();
    EXPECT_EQ(code, 9);

    EXPECT_TRUE(QtPromise::all(std::vector<QtPromise::QPromise<void>>{}).isFulfilled());
}
