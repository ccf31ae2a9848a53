#include <foundation/CallOn.h>
#include <foundation/WaitServingEvents.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace zv {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds LONG_WAIT{20000};

/// An object living on a running thread of its own.
class CallOnThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_object = new QObject;
        m_object->moveToThread(&m_thread);
        m_thread.start();
    }

    void TearDown() override
    {
        if (m_object != nullptr)
            callOn(m_object, [this] { delete m_object; }).waitForFinished();
        m_thread.quit();
        m_thread.wait();
    }

    QThread m_thread;
    QObject* m_object = nullptr;
};

template <class T>
CallFailure::Reason failureOf(QFuture<T> future)
{
    EXPECT_TRUE(waitServingEvents(future, LONG_WAIT));
    try {
        future.waitForFinished();
    } catch (const CallFailure& failure) {
        return failure.reason();
    }
    ADD_FAILURE() << "the future did not fail";
    return CallFailure::Reason::Dropped;
}

TEST_F(CallOnThreadTest, ACallRunsOnTheObjectsThreadAndAnswersItsValue)
{
    QFuture<QThread*> where = callOn(m_object, [] { return QThread::currentThread(); });
    ASSERT_TRUE(waitServingEvents(where, LONG_WAIT));
    EXPECT_EQ(where.result(), &m_thread);

    // A function that cannot be copied travels too; a void call settles without a value.
    auto owned = std::make_unique<int>(7);
    QFuture<int> moved = callOn(m_object, [owned = std::move(owned)] { return *owned * 6; });
    ASSERT_TRUE(waitServingEvents(moved, LONG_WAIT));
    EXPECT_EQ(moved.result(), 42);
    std::atomic<bool> ran{false};
    QFuture<void> done = callOn(m_object, [&] { ran = true; });
    ASSERT_TRUE(waitServingEvents(done, LONG_WAIT));
    EXPECT_TRUE(ran);
}

TEST_F(CallOnThreadTest, WhatTheCallThrowsReachesTheCaller)
{
    QFuture<int> failed = callOn(m_object, []() -> int { throw std::invalid_argument("no such well"); });
    ASSERT_TRUE(waitServingEvents(failed, LONG_WAIT));
    try {
        failed.waitForFinished();
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "no such well");
    }
}

TEST(CallOnTest, OnTheObjectsOwnThreadTheCallRunsAtOnce)
{
    QObject here;
    int calls = 0;
    QFuture<int> answer = callOn(&here, [&] { return ++calls; });
    EXPECT_TRUE(answer.isFinished());
    EXPECT_EQ(answer.result(), 1);
}

TEST(CallOnTest, ACallDroppedUnrunSettlesAsDropped)
{
    // The thread has ended: the posted call waits in its queue until the object goes with it.
    QThread thread;
    auto* object = new QObject;
    object->moveToThread(&thread);
    thread.start();
    thread.quit();
    thread.wait();
    std::atomic<bool> ran{false};
    QFuture<void> call = callOn(object, [&] { ran = true; });
    EXPECT_FALSE(call.isFinished());
    delete object;
    EXPECT_EQ(failureOf(call), CallFailure::Reason::Dropped);
    EXPECT_FALSE(ran);
}

TEST_F(CallOnThreadTest, ACallNotAnsweredInTimeSettlesAsTimedOutAndDoesNotRunLater)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blocking{false};
    QFuture<void> busy = callOn(m_object, [&] {
        blocking = true;
        released.wait();
    });
    std::atomic<bool> ran{false};
    const auto start = std::chrono::steady_clock::now();
    QFuture<void> late = callOn(
        m_object, [&] { ran = true; }, milliseconds(100));
    EXPECT_EQ(failureOf(late), CallFailure::Reason::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));
    release.set_value();
    ASSERT_TRUE(waitServingEvents(busy, LONG_WAIT));
    // The timed-out call comes after the busy one in the queue: once a later call has run, it
    // had its turn.
    ASSERT_TRUE(waitServingEvents(callOn(m_object, [] {}), LONG_WAIT));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(blocking);
}

TEST_F(CallOnThreadTest, AnAnswerWithinTheLimitIsTheAnswer)
{
    QFuture<int> answer = callOn(
        m_object, [] { return 5; }, milliseconds(10000));
    ASSERT_TRUE(waitServingEvents(answer, LONG_WAIT));
    EXPECT_EQ(answer.result(), 5);
}

TEST_F(CallOnThreadTest, TheNextEmissionGivesTheSignalsArgumentsFromTheEmittingThread)
{
    QFuture<QString> named = nextEmission(m_object, &QObject::objectNameChanged);
    EXPECT_FALSE(named.isFinished());
    callOn(m_object, [this] { m_object->setObjectName("first"); }).waitForFinished();
    ASSERT_TRUE(waitServingEvents(named, LONG_WAIT));
    EXPECT_EQ(named.result(), "first");
    // Only the next one: a later emission changes nothing.
    callOn(m_object, [this] { m_object->setObjectName("second"); }).waitForFinished();
    EXPECT_EQ(named.result(), "first");
    EXPECT_EQ(named.resultCount(), 1);
}

TEST(CallOnTest, AnEmissionBeforeTheWaitBeginsIsNotMissed)
{
    QObject sender;
    QFuture<QString> named = nextEmission(&sender, &QObject::objectNameChanged);
    sender.setObjectName("early");
    // The future settled already: a wait that begins now returns at once.
    EXPECT_TRUE(named.isFinished());
    EXPECT_TRUE(waitServingEvents(named, milliseconds(0)));
    EXPECT_EQ(named.result(), "early");
}

TEST(CallOnTest, APrivateSignalSettlesAVoidFuture)
{
    QThread thread;
    QFuture<void> finished = nextEmission(&thread, &QThread::finished);
    thread.start();
    thread.quit();
    EXPECT_TRUE(waitServingEvents(finished, LONG_WAIT));
    thread.wait();
}

class TwoArguments : public QObject
{
    Q_OBJECT

public:
    bool movedIsConnected() const { return isSignalConnected(QMetaMethod::fromSignal(&TwoArguments::moved)); }

signals:
    void moved(int x, const std::string& where) const;
};

TEST(CallOnTest, SeveralArgumentsComeAsATuple)
{
    TwoArguments sender;
    QFuture<std::tuple<int, std::string>> moved = nextEmission(&sender, &TwoArguments::moved);
    emit sender.moved(-3, "B2");
    ASSERT_TRUE(moved.isFinished());
    EXPECT_EQ(moved.result(), std::make_tuple(-3, std::string("B2")));
}

TEST(CallOnTest, ASenderDestroyedFirstOrNoEmissionInTimeSettlesTheWait)
{
    auto* sender = new QObject;
    QFuture<QString> gone = nextEmission(sender, &QObject::objectNameChanged);
    delete sender;
    EXPECT_EQ(failureOf(gone), CallFailure::Reason::SenderGone);

    QObject quiet;
    QFuture<QString> silent = nextEmission(&quiet, &QObject::objectNameChanged, milliseconds(50));
    EXPECT_EQ(failureOf(silent), CallFailure::Reason::TimedOut);
    // The timed-out wait is no longer connected: a late emission finds nothing to settle.
    quiet.setObjectName("late");
    EXPECT_EQ(failureOf(silent), CallFailure::Reason::TimedOut);
}

TEST_F(CallOnThreadTest, WaitsOnASenderThatEmitsAndGoesOnAnotherThreadSettleThere)
{
    // The sender's thread emits without pause, so each wait made here settles on that thread at
    // once, often while it is still being connected, and that thread ends the wait's connections
    // and drops their slots. Emitter after emitter is made here and destroyed there, each waited
    // on, so that its destruction comes while the wait is being connected as well.
    struct Run
    {
        std::atomic<bool> stop{false};
        std::atomic<QObject*> doomed{nullptr};
    };
    const auto run = std::make_shared<Run>();
    QFuture<void> emitting = callOn(m_object, [run, sender = m_object] {
        for (int round = 0; !run->stop.load(); ++round) {
            sender->setObjectName(QString::number(round));
            delete run->doomed.exchange(nullptr);
        }
    });
    for (int wait = 0; wait < 300; ++wait) {
        QFuture<QString> named = nextEmission(m_object, &QObject::objectNameChanged);
        ASSERT_TRUE(waitServingEvents(named, LONG_WAIT));
        EXPECT_FALSE(named.result().isEmpty());
        QFuture<QString> limited = nextEmission(m_object, &QObject::objectNameChanged, LONG_WAIT);
        ASSERT_TRUE(waitServingEvents(limited, LONG_WAIT));
        EXPECT_FALSE(limited.result().isEmpty());

        auto* const emitter = new QObject;
        emitter->moveToThread(&m_thread);
        QFuture<QString> gone = nextEmission(emitter, &QObject::objectNameChanged);
        run->doomed = emitter;
        EXPECT_EQ(failureOf(gone), CallFailure::Reason::SenderGone);
    }
    run->stop = true;
    ASSERT_TRUE(waitServingEvents(emitting, LONG_WAIT));
}

TEST_F(CallOnThreadTest, AskingAThreadGivesTheValueItComputesThere)
{
    bool silent = false;
    const std::optional<QThread*> where = askThread<QThread*>(
        m_object, [] { return QThread::currentThread(); }, LONG_WAIT, [&] { silent = true; });
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(*where, &m_thread);
    EXPECT_FALSE(silent);
    // An object of this thread answers at once, whatever the wait.
    QObject here;
    EXPECT_EQ(askThread<int>(
                  &here, [] { return 7; }, milliseconds(0)),
              7);
}

TEST_F(CallOnThreadTest, AskingAThreadThatDoesNotAnswerGivesNothingAndTellsOnlyTheMissedWait)
{
    // The object's thread is held up by a call before the questions.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QFuture<void> busy = callOn(m_object, [released] { released.wait(); });
    struct Case
    {
        std::string name;
        QObject* object;
        std::function<int()> query;
        bool told;
    };
    std::atomic<int> ran{0};
    const std::vector<Case> cases{
        {"held up past the wait", m_object, [&ran] { return ++ran; }, true},
        {"dropped without running", nullptr, [&ran] { return ++ran; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool told = false;
        EXPECT_EQ(askThread<int>(c.object, c.query, milliseconds(20), [&] { told = true; }), std::nullopt);
        EXPECT_EQ(told, c.told);
    }
    release.set_value();
    ASSERT_TRUE(waitServingEvents(busy, LONG_WAIT));
    bool told = false;
    EXPECT_EQ(askThread<int>(
                  m_object, []() -> int { throw std::runtime_error("no value"); }, LONG_WAIT, [&] { told = true; }),
              std::nullopt);
    EXPECT_FALSE(told);
    // The question that came too late was not asked later.
    EXPECT_EQ(ran.load(), 0);
}

TEST(NextEmissionWhereTest, EmissionsTheFilterRefusesArePassedOverAndTheFirstItTakesIsTheAnswer)
{
    TwoArguments sender;
    std::vector<int> looked;
    QFuture<std::tuple<int, std::string>> taken =
        nextEmissionWhere(&sender, &TwoArguments::moved, [&looked](int x, const std::string&) {
            looked.push_back(x);
            return x > 2;
        });
    emit sender.moved(1, "A1");
    emit sender.moved(2, "A2");
    EXPECT_FALSE(taken.isFinished());
    emit sender.moved(3, "A3");
    // Settled at the emission it took, on the emitting thread; later ones are not looked at.
    ASSERT_TRUE(taken.isFinished());
    emit sender.moved(4, "A4");
    EXPECT_EQ(taken.resultCount(), 1);
    EXPECT_EQ(taken.result(), std::make_tuple(3, std::string("A3")));
    EXPECT_EQ(looked, (std::vector<int>{1, 2, 3}));
}

TEST_F(CallOnThreadTest, AFilteredWaitOnASenderThatEmitsWithoutPauseMissesNoEmissionBetween)
{
    // The object's thread names the object 0, 1, 2, ... without pause; each wait takes the first
    // name that is a multiple of ten after the first it looked at. Every name from the first it
    // looked at up to the one it took was looked at: none went by while the wait went on.
    std::atomic<bool> stop{false};
    QFuture<void> emitting = callOn(m_object, [&stop, sender = m_object] {
        for (int round = 0; !stop.load(); ++round)
            sender->setObjectName(QString::number(round));
    });
    for (int wait = 0; wait < 200; ++wait) {
        struct Looked
        {
            std::mutex mutex;
            std::vector<int> names;
        };
        auto looked = std::make_shared<Looked>();
        QFuture<QString> taken = nextEmissionWhere(
            m_object, &QObject::objectNameChanged,
            [looked](const QString& name) {
                std::lock_guard lock(looked->mutex);
                looked->names.push_back(name.toInt());
                return looked->names.size() > 1 && looked->names.back() % 10 == 0;
            },
            LONG_WAIT);
        ASSERT_TRUE(waitServingEvents(taken, LONG_WAIT));
        ASSERT_EQ(taken.resultCount(), 1);
        std::vector<int> seen;
        {
            std::lock_guard lock(looked->mutex);
            seen = looked->names;
        }
        ASSERT_GE(seen.size(), 2U);
        EXPECT_EQ(taken.result().toInt(), seen.back());
        for (std::size_t i = 1; i < seen.size(); ++i)
            ASSERT_EQ(seen[i], seen[i - 1] + 1) << "an emission went by unlooked at";
    }
    stop = true;
    ASSERT_TRUE(waitServingEvents(emitting, LONG_WAIT));
}

TEST(NextEmissionWhereTest, OnlyRefusedEmissionsWithinTheLimitOrTheSenderGoneSettleTheWait)
{
    QObject refused;
    QFuture<QString> silent = nextEmissionWhere(
        &refused, &QObject::objectNameChanged, [](const QString&) { return false; }, milliseconds(50));
    refused.setObjectName("refused");
    EXPECT_EQ(failureOf(silent), CallFailure::Reason::TimedOut);
    try {
        silent.waitForFinished();
    } catch (const CallFailure& failure) {
        EXPECT_STREQ(failure.what(), "No answer within 50 ms");
    }

    auto* going = new QObject;
    QFuture<QString> gone =
        nextEmissionWhere(going, &QObject::objectNameChanged, [](const QString& name) { return name == "taken"; });
    going->setObjectName("refused");
    EXPECT_FALSE(gone.isFinished());
    delete going;
    EXPECT_EQ(failureOf(gone), CallFailure::Reason::SenderGone);
}

TEST(FirstOfTest, TheFirstOfTwoSignalsToComeIsTheAnswerInEitherOrder)
{
    struct Case
    {
        std::string name;
        bool secondFirst;
        std::size_t expected;
    };
    const std::vector<Case> cases{{"the first input first", false, 0}, {"the second input first", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject named;
        TwoArguments moving;
        QFuture<std::size_t> first = firstOf(std::nullopt, emissionOf(&named, &QObject::objectNameChanged),
                                             emissionOf(&moving, &TwoArguments::moved));
        EXPECT_FALSE(first.isFinished());
        if (c.secondFirst)
            emit moving.moved(1, "A1");
        else
            named.setObjectName("first");
        // Settled on the emitting thread, at the emission.
        ASSERT_TRUE(first.isFinished());
        // The later one changes nothing.
        if (c.secondFirst)
            named.setObjectName("later");
        else
            emit moving.moved(2, "A2");
        EXPECT_EQ(first.resultCount(), 1);
        EXPECT_EQ(first.result(), c.expected);
    }
}

TEST(FirstOfTest, TwoSignalsEmittedAtOnceFromTwoThreadsSettleTheWaitOnce)
{
    // Both senders emit without pause on threads of their own, so that each wait is settled by
    // both at once, often while it is still being connected.
    QThread threads[2];
    QObject* senders[2] = {new QObject, new QObject};
    std::atomic<bool> stop{false};
    std::vector<QFuture<void>> emitting;
    for (int i = 0; i < 2; ++i) {
        senders[i]->moveToThread(&threads[i]);
        threads[i].start();
        emitting.push_back(callOn(senders[i], [&stop, sender = senders[i]] {
            for (int round = 0; !stop.load(); ++round)
                sender->setObjectName(QString::number(round));
        }));
    }
    int seen[2] = {0, 0};
    for (int wait = 0; wait < 500; ++wait) {
        std::atomic<int> told{0};
        QFuture<std::size_t> first = firstOf(LONG_WAIT, emissionOf(senders[0], &QObject::objectNameChanged),
                                             emissionOf(senders[1], &QObject::objectNameChanged));
        ASSERT_TRUE(waitServingEvents(first, LONG_WAIT));
        ASSERT_EQ(first.resultCount(), 1);
        const std::size_t which = first.result();
        ASSERT_LT(which, 2U);
        ++seen[which];
    }
    EXPECT_EQ(seen[0] + seen[1], 500);
    stop = true;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitServingEvents(emitting[static_cast<std::size_t>(i)], LONG_WAIT));
        callOn(senders[i], [sender = senders[i]] { delete sender; }).waitForFinished();
        threads[i].quit();
        threads[i].wait();
    }
}

TEST(FirstOfTest, ASenderDestroyedFirstOrNothingWithinTheLimitSettlesTheWait)
{
    QObject staying;
    auto* going = new QObject;
    QFuture<std::size_t> gone = firstOf(std::nullopt, emissionOf(&staying, &QObject::objectNameChanged),
                                        emissionOf(going, &QObject::objectNameChanged));
    delete going;
    EXPECT_EQ(failureOf(gone), CallFailure::Reason::SenderGone);
    // Ended with its wait: the sender that stays settles nothing more.
    staying.setObjectName("after");
    EXPECT_EQ(failureOf(gone), CallFailure::Reason::SenderGone);

    QObject quiet;
    TwoArguments still;
    const auto started = std::chrono::steady_clock::now();
    QFuture<std::size_t> silent = firstOf(milliseconds(50), emissionOf(&quiet, &QObject::objectNameChanged),
                                          emissionOf(&still, &TwoArguments::moved));
    EXPECT_EQ(failureOf(silent), CallFailure::Reason::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(50));
    try {
        silent.waitForFinished();
    } catch (const CallFailure& failure) {
        EXPECT_STREQ(failure.what(), "No answer within 50 ms");
    }
    // No longer connected: late emissions find nothing to settle.
    quiet.setObjectName("late");
    emit still.moved(0, "late");
    EXPECT_EQ(failureOf(silent), CallFailure::Reason::TimedOut);
}

TEST(FirstOfTest, ASenderDestroyedOnceItsWaitTimedOutIsNoLongerReadByTheLimit)
{
    // The limit's thread ends the wait's connections, reading their senders: a waiter that sees
    // the time-out may destroy the senders at once, so that must be done before the failure is
    // told. Each sender here goes once its connection is gone as well and its memory is used
    // again, so that under the thread sanitizer a limit's thread that read it after telling the
    // failure is seen doing so.
    for (int round = 0; round < 20; ++round) {
        for (const bool throughFirstOf : {true, false}) {
            alignas(TwoArguments) std::array<std::byte, sizeof(TwoArguments)> memory{};
            auto* sender = new (memory.data()) TwoArguments;
            if (throughFirstOf)
                EXPECT_EQ(failureOf(firstOf(milliseconds(1), emissionOf(sender, &TwoArguments::moved))),
                          CallFailure::Reason::TimedOut);
            else
                EXPECT_EQ(failureOf(nextEmission(sender, &TwoArguments::moved, milliseconds(1))),
                          CallFailure::Reason::TimedOut);
            EXPECT_TRUE(test::waitUntil([&] { return !sender->movedIsConnected(); }, LONG_WAIT))
                << "round " << round << (throughFirstOf ? ", firstOf" : ", nextEmission");
            sender->~TwoArguments();
            std::memset(memory.data(), 0xA5, memory.size());
        }
    }
}

TEST_F(CallOnThreadTest, AFutureAmongTheInputsIsTheAnswerWhenItEndsFirstHoweverItEnds)
{
    struct Case
    {
        std::string name;
        std::function<int()> call;
        bool fails;
    };
    const std::vector<Case> cases{
        {"a value", [] { return 7; }, false},
        {"a failure", []() -> int { throw std::runtime_error("no value"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject quiet;
        // Ended on the object's thread, perhaps before the wait begins.
        QFuture<int> answer = callOn(m_object, c.call);
        QFuture<std::size_t> first = firstOf(std::nullopt, emissionOf(&quiet, &QObject::objectNameChanged), answer);
        ASSERT_TRUE(waitServingEvents(first, LONG_WAIT));
        EXPECT_EQ(first.result(), 1U);
        if (c.fails)
            EXPECT_THROW(QFuture<int>(answer).waitForFinished(), std::runtime_error);
        else
            EXPECT_EQ(answer.result(), 7);
    }
    // A future that never ends leaves the signal its turn.
    QObject named;
    QPromise<void> never;
    never.start();
    QFuture<std::size_t> first = firstOf(std::nullopt, never.future(), emissionOf(&named, &QObject::objectNameChanged));
    callOn(m_object, [&named] { named.setObjectName("came"); }).waitForFinished();
    ASSERT_TRUE(waitServingEvents(first, LONG_WAIT));
    EXPECT_EQ(first.result(), 1U);
    never.finish();
}

TEST(AllFinishedTest, TheWaitEndsOnlyOnceEveryFutureEndedOnItsOwnThreadAndCarriesTheJudgesFailure)
{
    constexpr int INPUTS = 4;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::shared_ptr<QPromise<void>>> promises;
        QList<QFuture<void>> futures;
        for (int i = 0; i < INPUTS; ++i) {
            promises.push_back(std::make_shared<QPromise<void>>());
            promises.back()->start();
            futures.push_back(promises.back()->future());
        }
        std::atomic<int> unfinishedAtJudge{-1};
        const bool failing = round % 2 == 1;
        QFuture<void> all = allFinished(futures, [&unfinishedAtJudge, failing](const QList<QFuture<void>>& ended) {
            int unfinished = 0;
            for (const QFuture<void>& future : ended)
                unfinished += future.isFinished() ? 0 : 1;
            unfinishedAtJudge = unfinished;
            if (failing)
                throw std::runtime_error("the third failed");
        });
        // Each ended by a thread of its own, the last ones at about the same moment.
        std::vector<std::thread> enders;
        for (int i = 0; i < INPUTS; ++i)
            enders.emplace_back([promise = promises[static_cast<std::size_t>(i)], i, failing] {
                if (failing && i == 2)
                    promise->setException(std::make_exception_ptr(std::runtime_error("the third failed")));
                promise->finish();
            });
        // Waited for plainly, no events served: as a caller without an event loop does.
        if (failing) {
            try {
                QFuture<void>(all).waitForFinished();
                ADD_FAILURE() << "the wait did not fail";
            } catch (const std::runtime_error& failure) {
                EXPECT_STREQ(failure.what(), "the third failed");
            }
        } else {
            EXPECT_NO_THROW(QFuture<void>(all).waitForFinished());
        }
        EXPECT_EQ(unfinishedAtJudge.load(), 0);
        for (std::thread& ender : enders)
            ender.join();
    }
    // Nothing to wait for: settled at once.
    EXPECT_TRUE(allFinished({}).isFinished());
}

} // namespace
} // namespace zv

#include "CallOnTest.moc"
