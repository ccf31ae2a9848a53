/*
 * Checks the application's own Qt event classes: each class has one event number of its own,
 * payloads survive copying, and events posted by a worker arrive at a receiver on another thread.
 * Receivers tell classes apart by comparing QEvent::type() with the static type() of a class and
 * then cast, so the numbers have to be distinct and stable. Ownership differs between the classes:
 * ErrorEvent only points at its record, while ExceptionEvent keeps its own copy of what it was
 * given.
 */
#include <zvtools/Events.h>
#include <zvtools/Exception.h>

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace zv {
namespace {

TEST(Events, EventBuiltBeforeTypeCarriesTheLaterNumber)
{
    // The first use of this class in the process is the constructor.
    const ControlHandShakeFailure event;
    // The cast is needed because the static type() of the class hides QEvent::type(), the number
    // this very event carries.
    EXPECT_EQ(static_cast<const QEvent&>(event).type(), ControlHandShakeFailure::type());
}

TEST(Events, EveryClassHasItsOwnStableUserNumber)
{
    const QEvent::Type types[] = {ArmStoppedEvent::type(),
                                  CameraConnectionLostEvent::type(),
                                  CameraGrabStartedEvent::type(),
                                  CameraGrabStoppedEvent::type(),
                                  ConnectedEvent::type(),
                                  ControlHandShakeFailure::type(),
                                  DoneEvent::type(),
                                  ErrorEvent::type(),
                                  ExceptionEvent::type(),
                                  FinalizingEvent::type(),
                                  FluoCommunicationErrorEvent::type(),
                                  FullTurnArmEvent::type(),
                                  LostZVConnectionEvent::type(),
                                  OutdatedFirmware::type(),
                                  ProgressEvent::type(),
                                  ReadyEvent::type()};
    // Duplicates collapse in the set, so it reaches the length of the array only if no two classes
    // share a number.
    std::set<int> distinct;
    for (QEvent::Type t : types) {
        // Qt keeps the numbers below QEvent::User for itself and accepts none above MaxUser.
        EXPECT_GE(t, QEvent::User);
        EXPECT_LE(t, QEvent::MaxUser);
        distinct.insert(t);
    }
    EXPECT_EQ(distinct.size(), std::size(types));
    // Index 6 is DoneEvent in the list above. Asking again, and building an event, must both give
    // the number handed out before.
    EXPECT_EQ(DoneEvent::type(), types[6]);
    EXPECT_EQ(DoneEvent(true).QEvent::type(), types[6]);
}

TEST(Events, FirstUseFromManyThreadsAgreesOnOneNumber)
{
    // Sized before the threads start, so each thread writes to an element of its own and nothing
    // is reallocated under them.
    std::vector<QEvent::Type> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = FullTurnArmEvent().QEvent::type(); });
    // The results may be read only after every thread has been joined.
    for (auto& t : threads)
        t.join();
    for (QEvent::Type t : seen)
        EXPECT_EQ(t, FullTurnArmEvent::type());
}

TEST(Events, PayloadsComeBackUnchanged)
{
    const DoneEvent done(false);
    EXPECT_FALSE(done.success());
    const ProgressEvent progress(42, "Saving", "frame 3", true);
    EXPECT_EQ(progress.progress(), 42);
    EXPECT_EQ(progress.title(), "Saving");
    EXPECT_EQ(progress.message(), "frame 3");
    EXPECT_TRUE(progress.isAbortable());
    const ProgressEvent copy(progress);
    EXPECT_EQ(copy.message(), "frame 3");
    EXPECT_EQ(ArmStoppedEvent(-7).pos(), -7);
}

struct TestError : ZVError
{
    TestError() : ZVError(Error, "err.02.03 lost", "restart", "", {Ok}) {}
};

// ErrorEvent stores the bare pointer it was given, so whoever posts it must keep the record alive
// until the event has been handled. The record here lives on the stack, and an event that deleted
// it would corrupt memory.
TEST(Events, ErrorEventNeitherCopiesNorDeletesTheRecord)
{
    TestError error;
    {
        auto event = std::make_unique<ErrorEvent>(&error);
        EXPECT_EQ(event->error(), &error);
        const ErrorEvent copy(*event);
        EXPECT_EQ(copy.error(), &error);
    }
    // Read after the event and its copy are gone, to show that neither took the record with it.
    EXPECT_EQ(error.problem, "err.02.03 lost");
}

TEST(Events, ExceptionEventKeepsAnIndependentCloneOfAQException)
{
    // The RuntimeError is a temporary that ends with this statement, so the event can only refer
    // to a clone from here on.
    auto event = std::make_unique<ExceptionEvent>(RuntimeError("disk gone"));
    const auto* kept = dynamic_cast<const RuntimeError*>(&event->exception());
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept->what(), "disk gone");

    auto copy = std::make_unique<ExceptionEvent>(*event);
    EXPECT_NE(&copy->exception(), &event->exception());
    // Destroying the first event before looking at the copy would expose a clone shared between
    // the two.
    event.reset();
    const auto* copied = dynamic_cast<const RuntimeError*>(&copy->exception());
    ASSERT_NE(copied, nullptr);
    EXPECT_STREQ(copied->what(), "disk gone");
    // Raising through the kept clone gives the original type back, so a receiver can rethrow it
    // and catch it by class.
    EXPECT_THROW(copied->raise(), RuntimeError);
}

// A standard exception offers no clone(), so only its message is carried over. What the event
// holds is then no QException and cannot be raised like one.
TEST(Events, ExceptionEventFromStandardExceptionKeepsItsMessage)
{
    const ExceptionEvent event(std::out_of_range("index 9"));
    EXPECT_STREQ(event.exception().what(), "index 9");
    EXPECT_EQ(dynamic_cast<const QException*>(&event.exception()), nullptr);
    const ExceptionEvent copy(event);
    EXPECT_STREQ(copy.exception().what(), "index 9");
}

// A worker posts to an object on the main thread; the receiver recognises the classes by type.
class Receiver : public QObject
{
public:
    std::vector<int> progress;
    std::string failure;
    bool done = false;

protected:
    void customEvent(QEvent* event) override
    {
        // The type is compared before each cast. static_cast checks nothing at run time, so a
        // number shared by two classes would lead to reading the wrong object.
        if (event->type() == ProgressEvent::type())
            progress.push_back(static_cast<ProgressEvent*>(event)->progress());
        else if (event->type() == ExceptionEvent::type())
            failure = static_cast<ExceptionEvent*>(event)->exception().what();
        else if (event->type() == DoneEvent::type())
            done = static_cast<DoneEvent*>(event)->success();
    }
};

TEST(Events, PostedFromWorkerReachReceiverThread)
{
    Receiver receiver;
    std::thread worker([&receiver] {
        // postEvent may be called from any thread and takes ownership of the event, which
        // therefore has to come from new.
        QCoreApplication::postEvent(&receiver, new ProgressEvent(10, "t", "m", false));
        QCoreApplication::postEvent(&receiver, new ExceptionEvent(LogicError("bad request")));
        QCoreApplication::postEvent(&receiver, new DoneEvent(true));
    });
    worker.join();
    // No event loop runs in this test, so the queue is delivered by hand. The worker has been
    // joined, so all three events are already waiting, and they are handled on this thread, where
    // the receiver lives.
    QCoreApplication::sendPostedEvents(&receiver);
    EXPECT_EQ(receiver.progress, std::vector<int>{10});
    EXPECT_EQ(receiver.failure, "bad request");
    EXPECT_TRUE(receiver.done);
}

} // namespace
} // namespace zv
