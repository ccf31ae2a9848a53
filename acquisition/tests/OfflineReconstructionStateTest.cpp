// The offline-reconstruction state in a small machine (idle, the state, back to idle when it
// finishes), against a provider whose future the test settles: nothing needed, refused starts,
// the result, cancellation, the exit request and the frame list handed over.

#include <acquisition/IReconstructionProvider.h>
#include <acquisition/state/OfflineReconstructionState.h>
#include <acquisition/testing/EmulatedAcquisition.h>

#include <testsupport/LogCapture.h>
#include <zvtools/TState.h>

#include <QFutureWatcher>
#include <QPromise>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
using Frames = std::vector<std::chrono::duration<double>>;

/// The system's provider as the state sees it: whether anything is needed, and each start's
/// frame list; the futures are the test's to settle (or a start refuses as told).
struct HeldReconstructions
{
    bool needed = true;
    std::function<void()> refusal; // throws, when set
    // Recorded before a refusal is thrown, so a refused start counts here as well.
    std::vector<Frames> starts;
    // An accepted start adds one and a refused start adds none, so back() belongs to the latest
    // accepted start. Holding them by pointer keeps a reference to a promise valid when the vector
    // grows.
    std::vector<std::unique_ptr<QPromise<bool>>> promises;
    std::string failure; // the provider's reason for a false result
};

// The state owns its provider, so the tests can't reach it after construction; everything they set
// or inspect therefore lives in the HeldReconstructions it refers to, which must outlive the
// state.
class TestProvider : public IReconstructionProvider
{
public:
    explicit TestProvider(HeldReconstructions& held) : m_held(held) {}

    QFuture<bool> start(const Frames& frameTimes) override
    {
        m_held.starts.push_back(frameTimes);
        if (m_held.refusal)
            m_held.refusal();
        auto promise = std::make_unique<QPromise<bool>>();
        // Reports the work as started. Without it the future would not count as running, which the
        // tabled test checks before it settles the promise.
        promise->start();
        QFuture<bool> future = promise->future();
        m_held.promises.push_back(std::move(promise));
        return future;
    }
    bool reconstructionNeeded() const override { return m_held.needed; }
    std::string failure() const override { return m_held.failure; }

private:
    HeldReconstructions& m_held;
};

// Supplies the signal that takes the machine out of idle. Because a class with Q_OBJECT is defined
// in a source file here, the generated moc file has to be included at the end of that file.
class Enter : public QObject
{
    Q_OBJECT
signals:
    void reconstruct();
};

class OfflineReconstructionStateTest : public ::testing::Test
{
protected:
    // The initialisers depend on the order in which the members are declared: the machine comes
    // before the states that get it as parent, and the states before the spies that connect to
    // them.
    OfflineReconstructionStateTest()
        : machine(QStringLiteral("acquisitionMachine")), idle(new zv::TraceableState(QStringLiteral("idle"), &machine)),
          state(new OfflineReconstructionState(std::make_unique<TestProvider>(held), &machine)),
          errors(state, &OfflineReconstructionState::reconstructionError), returns(idle, &QState::entered)
    {
        machine.setInitialState(idle);
        idle->addTransition(&enter, &Enter::reconstruct, state);
        state->addTransition(state, &QState::finished, idle);
        // The inner state is looked up by its object name. If that name changes, the pointer stays
        // null and the first running->active() crashes instead of reporting a failed expectation.
        running = state->findChild<QAbstractState*>(QStringLiteral("running"));
        machine.start();
        // A state machine enters its initial state from the event loop, not inside start(), so the
        // constructor waits for idle before a test may emit enter.reconstruct().
        EXPECT_TRUE(runUntil([this] { return idle->active(); }, 5s));
        // The initial entry into idle was counted as well. Dropping it makes a nonzero count mean
        // that the machine came back.
        returns.clear();
    }

    ~OfflineReconstructionStateTest() override
    {
        // A reconstruction the test left open ends before its promise goes.
        for (auto& promise : held.promises)
            promise->finish();
    }

    /// Enters the state and waits until it has gone back to idle or reached "running".
    void reconstruct()
    {
        // Comparing with an earlier count catches a state that finishes by itself: such a run
        // comes back to idle without "running" having to be seen active, so waiting for "running"
        // alone would time out.
        const qsizetype before = returns.count();
        emit enter.reconstruct();
        ASSERT_TRUE(runUntil([&] { return returns.count() > before || running->active(); }, 5s));
    }

    // Relies on returns having been cleared since the previous return; otherwise an older entry
    // into idle satisfies the condition at once. Tests that go round more than once clear the spy
    // before the next entry.
    bool backInIdle()
    {
        return runUntil([this] { return returns.count() > 0 && idle->active(); }, 5s);
    }

    // The spy keeps the arguments of one emission per entry, and the text is the first argument.
    // The order of emission is kept, so the result can be compared with a table row as a whole.
    std::vector<std::string> errorTexts() const
    {
        std::vector<std::string> texts;
        for (const QList<QVariant>& arguments : errors)
            texts.push_back(arguments.at(0).toString().toStdString());
        return texts;
    }

    // Declared before the machine so that it is destroyed after it: the machine's child state owns
    // the provider that refers to this object.
    HeldReconstructions held;
    Enter enter;
    zv::TraceableStateMachine machine;
    // This state and the next are children of the machine, which deletes them; the raw pointers
    // own nothing.
    zv::TraceableState* idle;
    OfflineReconstructionState* state;
    QAbstractState* running = nullptr;
    QSignalSpy errors;
    QSignalSpy returns;
};

TEST_F(OfflineReconstructionStateTest, EndsAsTabledForEachWayAReconstructionGoesWithoutLeavingAnyPending)
{
    // Says what the test does to the promise once "running" is active. Rows with none expect the
    // state to fall back to idle without reaching "running", so there may be no new promise to
    // settle.
    enum class Settle
    {
        none, // nothing to settle: the state finished by itself
        yieldTrue,
        yieldFalse,
        noResult, // the provider's work ended without reporting a result
        cancel,   // cancel while running, then the work notices and ends
    };
    struct Row
    {
        const char* name;
        bool needed;
        std::function<void()> refusal;
        Settle settle;
        std::vector<std::string> errors;
        const char* logged; // error line expected; null: no line mentions the error
        // Defaulted so that rows without a reason can leave it out; they expect the generic text
        // if they fail. The one row that sets it expects exactly this reason instead of the
        // generic text.
        std::string failure = {};
    };
    const std::vector<Row> rows = {
        {"not needed", false, nullptr, Settle::none, {}, nullptr},
        {"incompatible version",
         true,
         [] { throw ReconstructionIncompatibleVersion("Data written by version 1.2 cannot be reconstructed"); },
         Settle::none,
         {"Data written by version 1.2 cannot be reconstructed"},
         nullptr},
        {"other exception",
         true,
         [] { throw std::runtime_error("no holograms in the archive"); },
         Settle::none,
         {"Cannot start reconstruction: no holograms in the archive"},
         "Cannot start reconstruction: no holograms in the archive"},
        {"true", true, nullptr, Settle::yieldTrue, {}, nullptr},
        {"false", true, nullptr, Settle::yieldFalse, {"Reconstruction could not complete successfully"}, nullptr},
        {"no result", true, nullptr, Settle::noResult, {"Reconstruction could not complete successfully"}, nullptr},
        // The job's own reason reaches whoever tells the user.
        {"false with the job's reason",
         true,
         nullptr,
         Settle::yieldFalse,
         {"Offline reconstruction failed: file write failed (No space left on device)"},
         nullptr,
         "Offline reconstruction failed: file write failed (No space left on device)"},
        {"cancel", true, nullptr, Settle::cancel, {}, nullptr},
    };
    // All rows go through the same machine and state, so a row also shows that the one before left
    // nothing behind that disturbs the next entry.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        held.needed = row.needed;
        held.refusal = row.refusal;
        held.failure = row.failure;
        // The list of starts grows from row to row, so the row's own starts are counted as a
        // difference.
        const std::size_t startsBefore = held.starts.size();
        errors.clear();
        returns.clear();
        zv::test::LogCapture log;
        // Counts entries into "running" for this row alone. It is needed because checking active()
        // after the return could not tell whether the inner state had been passed through.
        QSignalSpy runs(running, &QState::entered);

        reconstruct();
        if (row.settle == Settle::none) {
            ASSERT_TRUE(backInIdle());
            EXPECT_EQ(runs.count(), 0);
        } else {
            ASSERT_TRUE(running->active());
            QPromise<bool>& promise = *held.promises.back();
            EXPECT_EQ(state->watcher().future().isRunning(), true);
            if (row.settle == Settle::cancel) {
                state->cancel();
                // Cancelling the state has to reach the provider's side of the future, since that
                // is how the work learns that it should end.
                EXPECT_TRUE(promise.isCanceled());
                // The state waits for the work to notice.
                QCoreApplication::processEvents();
                EXPECT_TRUE(running->active());
            } else if (row.settle != Settle::noResult) {
                promise.addResult(row.settle == Settle::yieldTrue);
            }
            // For noResult this is the whole settlement: the future ends with no value in it, and
            // the state must report the same error as for a plain false instead of reading a
            // result that isn't there.
            promise.finish();
            ASSERT_TRUE(backInIdle());
        }
        // A refusal still counts as one start because TestProvider records the frame list before
        // it throws. Only the "not needed" row expects 0, as the provider must not be asked at all
        // then.
        EXPECT_EQ(held.starts.size() - startsBefore, row.needed ? 1U : 0U);
        // The watcher may report the end again from the event loop: still one error at most.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(errorTexts(), row.errors);
        // Exactly one return shows that a second report of the end did not send the machine round
        // again.
        EXPECT_EQ(returns.count(), 1);
        if (row.logged != nullptr) {
            EXPECT_TRUE(log.contains(row.logged, spdlog::level::err));
        } else {
            // These errors go out by the signal alone. Finding the text in the log at any level is
            // a failure, whereas the "other exception" row requires it there as an error.
            for (const std::string& error : row.errors)
                EXPECT_FALSE(log.contains(error)) << error;
        }
    }
}

// Covers the case in which the future is already finished when the state begins to watch it, so
// the end can be noticed both at once and through a later notification; the error must come out
// once.
TEST_F(OfflineReconstructionStateTest, AFutureThatEndedBeforeTheStartReturnedFinishesAtOnceWithOneError)
{
    held.refusal = nullptr;
    // The provider's work is over by the time start returns.
    class InstantProvider : public IReconstructionProvider
    {
    public:
        QFuture<bool> start(const Frames&) override
        {
            // The future shares its result store with the promise, so the false result stays
            // readable after this local promise is destroyed on return.
            QPromise<bool> promise;
            promise.start();
            promise.addResult(false);
            promise.finish();
            return promise.future();
        }
        bool reconstructionNeeded() const override { return true; }
    };
    auto* instant = new OfflineReconstructionState(std::make_unique<InstantProvider>(), &machine);
    // The fixture's errors spy listens to the fixture's own state, so the second state needs a spy
    // of its own.
    QSignalSpy instantErrors(instant, &OfflineReconstructionState::reconstructionError);
    Enter other;
    // A separate sender keeps the two ways out of idle apart: enter would lead to the fixture's
    // state, other leads to the instant one.
    idle->addTransition(&other, &Enter::reconstruct, instant);
    instant->addTransition(instant, &QState::finished, idle);
    emit other.reconstruct();
    ASSERT_TRUE(backInIdle());
    // Gives notifications still queued by the watcher the chance to cause a second error before
    // the count is checked.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(instantErrors.count(), 1);
    EXPECT_EQ(instantErrors.at(0).at(0).toString(), QStringLiteral("Reconstruction could not complete successfully"));
}

TEST_F(OfflineReconstructionStateTest, AfterTheExitRequestNoEntryStartsAnythingAndARunningOneIsCanceled)
{
    reconstruct();
    ASSERT_TRUE(running->active());
    state->requestExit();
    EXPECT_TRUE(held.promises.back()->isCanceled());
    // The exit request cancels but does not end the work, so the promise still has to finish
    // before the state can go back to idle.
    held.promises.back()->finish();
    ASSERT_TRUE(backInIdle());

    returns.clear();
    reconstruct();
    ASSERT_TRUE(backInIdle());
    // The one start is that of the first entry; the entry after the exit request finished without
    // asking the provider to start.
    EXPECT_EQ(held.starts.size(), 1U);
    EXPECT_EQ(errors.count(), 0);
    // The exit request stops entries from starting work but does not change this answer, which
    // still comes from the provider.
    EXPECT_TRUE(state->canReconstruct());
}

TEST_F(OfflineReconstructionStateTest, TheFrameListSetLastIsHandedToTheProviderAnEmptyOneAsIs)
{
    const Frames given = {std::chrono::duration<double>(0.5), std::chrono::duration<double>(12.25)};
    state->setFramesToRecontruct(given);
    reconstruct();
    held.promises.back()->addResult(true);
    held.promises.back()->finish();
    ASSERT_TRUE(backInIdle());

    returns.clear();
    // Setting an empty list must replace the earlier one. If it were taken as "nothing set", the
    // second start would get the two old frames again.
    state->setFramesToRecontruct({});
    reconstruct();
    held.promises.back()->addResult(true);
    held.promises.back()->finish();
    ASSERT_TRUE(backInIdle());

    ASSERT_EQ(held.starts.size(), 2U);
    EXPECT_EQ(held.starts[0], given);
    EXPECT_TRUE(held.starts[1].empty());
    EXPECT_EQ(errors.count(), 0);
}

// The provider is asked anew at each call, so changing needed between two calls changes the answer
// without the state being entered.
TEST_F(OfflineReconstructionStateTest, CanReconstructIsTheProvidersAnswerAndTheWatcherFollowsTheProgress)
{
    held.needed = false;
    EXPECT_FALSE(state->canReconstruct());
    held.needed = true;
    EXPECT_TRUE(state->canReconstruct());

    reconstruct();
    QSignalSpy progress(&state->watcher(), &QFutureWatcherBase::progressValueChanged);
    QPromise<bool>& promise = *held.promises.back();
    promise.setProgressRange(0, 10);
    promise.setProgressValue(4);
    ASSERT_TRUE(runUntil([&] { return state->watcher().progressValue() == 4; }, 5s));
    promise.addResult(true);
    promise.finish();
    ASSERT_TRUE(backInIdle());
    EXPECT_EQ(errors.count(), 0);
}

} // namespace
} // namespace zv::acquisition::test

#include "OfflineReconstructionStateTest.moc"
