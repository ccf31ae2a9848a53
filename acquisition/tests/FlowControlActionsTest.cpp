/*
 * Runs small step tables through the acquisition interpreter to check how try, catch, wait,
 * conditional and delayed-event steps steer it. Whole flows are scripted as turns: play feeds in a
 * start, an event or an error, then compares the requests sent out and the event now awaited.
 * Other tests set the interpreter to RUNNING by hand and call accept on single actions, which
 * allows orders that a normal pass would not produce. The state they look at is shared by the
 * actions: the awaited event, the registered catch positions and the flag for a caught error.
 */
#include "TableKind.h"

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zv::acquisition::procedure {
namespace {

using namespace test;
using E = AcquisitionEvent;
using R = AcquisitionError;

/// One turn of a script: what reaches the runner, then what it requested and what it waits for.
struct Turn
{
    enum Input
    {
        START,
        DELIVER,
        RAISE,
    };
    Input input;
    // Read only for DELIVER turns; start and raise fill it with an arbitrary value.
    E event;
    // Read only for RAISE turns; start and deliver fill it with an arbitrary value.
    R error;
    // The complete list in order, so an empty one asserts that the turn requested nothing.
    std::vector<std::string> requests;
    std::optional<E> waiting;
};

Turn start(std::vector<std::string> requests, std::optional<E> waiting)
{
    return {Turn::START, E::STARTING, R::INVALID_CALIBRATION, std::move(requests), waiting};
}
Turn deliver(E event, std::vector<std::string> requests, std::optional<E> waiting)
{
    return {Turn::DELIVER, event, R::INVALID_CALIBRATION, std::move(requests), waiting};
}
Turn raise(R error, std::vector<std::string> requests, std::optional<E> waiting)
{
    return {Turn::RAISE, E::STARTING, error, std::move(requests), waiting};
}

// Stops at no failure: a mismatch is reported with its turn number and the script goes on, so
// later turns may fail as a consequence of the first one.
void play(TableKind& kind, const std::vector<Turn>& script)
{
    // Must exist before the START turn, because the first requests are already sent while the
    // procedure starts.
    SignalRecorder requests(kind.actionSignals_);
    for (std::size_t i = 0; i < script.size(); ++i) {
        SCOPED_TRACE("turn " + std::to_string(i));
        const Turn& turn = script[i];
        switch (turn.input) {
        case Turn::START:
            kind.start();
            break;
        case Turn::DELIVER:
            kind.deliver(turn.event);
            break;
        case Turn::RAISE:
            kind.raise(turn.error);
            break;
        }
        // Takes out what this turn recorded, so that the next turn is compared with its own
        // requests only.
        EXPECT_EQ(requests.take(), turn.requests);
        EXPECT_EQ(kind.interpreter().waitingFor_, turn.waiting);
    }
}

/// The calibrate-then-shoot pattern of a discrete acquisition.
std::vector<Step> calibrateThenShoot()
{
    // The try registers the position of its catch, index 5. If the calibration fails, the
    // interpreter goes there and passes over the shot at index 3; in normal flow the catch does
    // not run its wait, and the table goes on to the move.
    return {tryFor(R::INVALID_CALIBRATION),
            plain(Step::CALIBRATE),
            waitFor(E::CALIBRATION_DONE),
            plain(Step::SHOT),
            waitFor(E::LOCATION_SHOT_DONE),
            catchThenWait(R::INVALID_CALIBRATION, E::WHITELIGHT_DONE),
            plain(Step::CLEAR),
            plain(Step::MOVE),
            waitFor(E::IN_POSITION)};
}

TEST(FlowControlActionsTest, TheTryCatchPatternInNormalFlow)
{
    TableKind kind(calibrateThenShoot(), {plain(Step::FINISHED)});
    // CLEAR sends no recorded request, so the end of the shot shows only the move. The last turn
    // reaches the end of the table and begins it again for the next location, which is why a
    // calibration is requested at once.
    play(kind, {start({"requestCalibration"}, E::CALIBRATION_DONE),
                deliver(E::CALIBRATION_DONE, {"requestHologramsSet"}, E::LOCATION_SHOT_DONE),
                deliver(E::LOCATION_SHOT_DONE, {"requestMoveToLocation"}, E::IN_POSITION),
                deliver(E::IN_POSITION, {"requestCalibration"}, E::CALIBRATION_DONE)});
    EXPECT_EQ(kind.interpreter().currentLocation_, 1u);
    // The frame of the first pass was removed by its catch; the second pass registered its own.
    EXPECT_EQ(kind.interpreter().catchPositions_.size(), 1u);
    EXPECT_FALSE(kind.interpreter().errorCaught_);
}

TEST(FlowControlActionsTest, AFailedCalibrationSkipsTheShotOfItsLocation)
{
    TableKind kind(calibrateThenShoot(), {plain(Step::FINISHED)});
    zv::test::LogCapture log;
    // After the error, WHITELIGHT_DONE leads straight to the move, so location 0 gets no shot. The
    // last two turns show that location 1 calibrates and shoots normally, so the error has no
    // lasting effect.
    play(kind, {start({"requestCalibration"}, E::CALIBRATION_DONE),
                // The catch's own wait replaces the calibration wait: no shot is requested.
                raise(R::INVALID_CALIBRATION, {}, E::WHITELIGHT_DONE),
                // The calibration's late answer finds nothing awaited for it.
                deliver(E::CALIBRATION_DONE, {}, E::WHITELIGHT_DONE),
                deliver(E::WHITELIGHT_DONE, {"requestMoveToLocation"}, E::IN_POSITION),
                deliver(E::IN_POSITION, {"requestCalibration"}, E::CALIBRATION_DONE),
                deliver(E::CALIBRATION_DONE, {"requestHologramsSet"}, E::LOCATION_SHOT_DONE)});
    // The flag must be cleared when the catch handles the error; left set, it would make the next
    // catch in normal flow act as if an error had occurred.
    EXPECT_FALSE(kind.interpreter().errorCaught_);
    EXPECT_EQ(kind.interpreter().currentLocation_, 1u);
    EXPECT_TRUE(
        log.contains(" Received event CALIBRATION_DONE but waiting for event WHITELIGHT_DONE", spdlog::level::warn));
}

TEST(FlowControlActionsTest, TryAndCatchMisuseIsALoggedLogicError)
{
    // Marks the procedure as running without starting it, so no step runs on its own and each test
    // decides which action is accepted and when. The reference belongs to the table kind and is
    // used only in the block that holds it.
    const auto interpreterOf = [](TableKind& kind) -> ZVAcquisition_P& {
        ZVAcquisition_P& p = kind.interpreter();
        p.status_ = ProcedureStatus::RUNNING;
        return p;
    };
    {
        TableKind kind({tryFor(R::INVALID_LOCATION), waitFor(E::WAKE_UP), catchFor(R::INVALID_LOCATION)},
                       {plain(Step::FINISHED)});
        ZVAcquisition_P& p = interpreterOf(kind);
        p.actions_[0]->accept(p);
        // The stored value is the index of the matching catch in the main list: try 0, wait 1,
        // catch 2.
        EXPECT_EQ(p.catchPositions_.at(R::INVALID_LOCATION), 2u);
        // Only one frame per error may be active. The first try is still registered, so accepting
        // it again throws and does not overwrite the entry.
        zv::test::expectLoggedThrow<LogicError>(
            [&p] { p.actions_[0]->accept(p); },
            "Exception still active for event INVALID_LOCATION, we don't want to handle this yet");
        // After the catch ran in normal flow, the same try succeeds again.
        p.actions_[2]->accept(p);
        p.actions_[0]->accept(p);
        EXPECT_EQ(p.catchPositions_.size(), 1u);
    }
    {
        // The catch stands before the try, and the search for a match does not count it.
        TableKind kind({catchFor(R::INVALID_LOCATION), tryFor(R::INVALID_LOCATION)}, {plain(Step::FINISHED)});
        ZVAcquisition_P& p = interpreterOf(kind);
        zv::test::expectLoggedThrow<LogicError>([&p] { p.actions_[1]->accept(p); },
                                                "Try not matched with a catch for event INVALID_LOCATION");
        // A try that is no element of the main list finds no catch either.
        zv::test::expectLoggedThrow<LogicError>([&p] { TryAction(R::INVALID_LOCATION).accept(p); },
                                                "Try not matched with a catch for event INVALID_LOCATION");
        // A try that throws must leave no entry behind, or a later error would be sent to a catch
        // that does not exist.
        EXPECT_TRUE(p.catchPositions_.empty());
    }
    {
        TableKind kind({plain(Step::WAIT_FOREVER)}, {plain(Step::FINISHED)});
        ZVAcquisition_P& p = interpreterOf(kind);
        for (const auto& action : std::vector<std::shared_ptr<AcquisitionAction>>{
                 std::make_shared<CatchAction>(R::INVALID_LOCATION),
                 std::make_shared<CatchActionThenDo>(R::INVALID_LOCATION, new WaitForEventAction(E::WAKE_UP))}) {
            // Claims a caught error although no try has registered one. It is set anew for each
            // action, so the second does not depend on what the first left behind.
            p.errorCaught_ = true;
            zv::test::expectLoggedThrow<LogicError>([&] { action->accept(p); },
                                                    "Catch action without try for event INVALID_LOCATION");
        }
        EXPECT_FALSE(p.waitingFor_) << "the wrapped wait did not run";
    }
}

TEST(FlowControlActionsTest, ACaughtErrorRunsTheWrappedActionOnce)
{
    for (const bool raised : {true, false}) {
        SCOPED_TRACE(raised);
        // Declared before the table, whose code step increments it through a reference.
        int ran = 0;
        TableKind kind({tryFor(R::INVALID_AUTOFOCUS), waitFor(E::LOCATION_SHOT_DONE),
                        catchThenWait(R::INVALID_AUTOFOCUS, E::WAKE_UP), code([&ran] { ++ran; }),
                        plain(Step::WAIT_FOREVER)},
                       {plain(Step::FINISHED)});
        // Runs the try and stops at the wait for LOCATION_SHOT_DONE; from there the two cases
        // part.
        kind.start();
        if (raised)
            kind.raise(R::INVALID_AUTOFOCUS);
        else
            kind.deliver(E::LOCATION_SHOT_DONE);
        // With the error, the catch's own wait for WAKE_UP holds the table. Without it, the catch
        // is passed over, the code step runs, and WAIT_FOREVER shows as ETERNITY.
        EXPECT_EQ(kind.interpreter().waitingFor_, raised ? E::WAKE_UP : E::ETERNITY);
        // The flag is already clear while the wrapped wait is still pending, so it covers only the
        // handling of the error and not the time until WAKE_UP.
        EXPECT_FALSE(kind.interpreter().errorCaught_);
        if (raised) {
            // The step after the catch must not run before the wrapped wait has ended; the wake-up
            // then lets it run exactly once.
            EXPECT_EQ(ran, 0);
            kind.wakeUp();
        }
        EXPECT_EQ(ran, 1);
        EXPECT_EQ(kind.interpreter().waitingFor_, E::ETERNITY);
    }
}

TEST(FlowControlActionsTest, AFalseConditionSkipsTheWrappedAction)
{
    zv::test::ScopedLogLevel trace("Acquisition", spdlog::level::trace);
    for (const bool holds : {true, false}) {
        SCOPED_TRACE(holds);
        zv::test::LogCapture log;
        TableKind kind({plain(Step::WAIT_FOREVER)}, {plain(Step::FINISHED)});
        // Becomes index 1, behind the WAIT_FOREVER step, and is accepted directly below.
        kind.append(new ConditionalAction(new WaitForEventAction(E::WAKE_UP), [holds] { return holds; }));
        ZVAcquisition_P& p = kind.interpreter();
        p.status_ = ProcedureStatus::RUNNING;
        p.actions_[1]->accept(p);
        // This text is also part of the "Not Executing" message, so exactly one matching line is
        // expected whether the condition holds or not.
        EXPECT_EQ(log.matching("Executing ConditionalAction").size(), 1u);
        EXPECT_EQ(log.contains(" Not Executing ConditionalAction"), !holds);
        EXPECT_EQ(log.contains(" Executing WaitForEventAction(WAKE_UP)"), holds);
        // A skipped wait must leave nothing awaited; otherwise the procedure would stop for an
        // event that the condition had ruled out.
        EXPECT_EQ(p.waitingFor_.has_value(), holds);
    }
}

TEST(FlowControlActionsTest, DelayedEventsAreRoundedToWholeMillisecondsAndArriveAfterThePass)
{
    zv::test::ScopedLogLevel trace("Acquisition", spdlog::level::trace);
    struct Case
    {
        double seconds;
        const char* logged;
        bool awaited; // short enough to be waited for here
    };
    // 0.4 ms becomes 0 and 2.5 ms becomes 3, so delays are rounded and not cut off. A negative
    // delay counts as 0 and still sends its event.
    for (const Case& c :
         {Case{0.0004, "(WAKE_UP, 0ms)", true}, Case{0.0, "(WAKE_UP, 0ms)", true}, Case{0.0025, "(WAKE_UP, 3ms)", true},
          Case{1.5, "(WAKE_UP, 1500ms)", false}, Case{-2.0, "(WAKE_UP, 0ms)", true}}) {
        SCOPED_TRACE(c.seconds);
        zv::test::LogCapture log;
        bool resumed = false;
        TableKind kind({sendAfter(E::WAKE_UP, c.seconds), waitFor(E::WAKE_UP), code([&resumed] { resumed = true; }),
                        plain(Step::WAIT_FOREVER)},
                       {plain(Step::FINISHED)});
        // Arms the event and continues to the wait in the same pass. The event must arrive later,
        // since one sent at once would come before anything waits for it.
        kind.start();
        EXPECT_TRUE(log.contains(std::string(" Executing SendEventAfterDelayAction") + c.logged, spdlog::level::trace));
        // Never inside the pass that armed it, even without delay.
        EXPECT_FALSE(resumed);
        EXPECT_EQ(kind.interpreter().waitingFor_, E::WAKE_UP);
        if (c.awaited) {
            EXPECT_TRUE(waitUntil([&resumed] { return resumed; }));
            EXPECT_EQ(kind.interpreter().waitingFor_, E::ETERNITY);
        }
    }
}

TEST(FlowControlActionsTest, ADelayedEventAfterTheEndIsDropped)
{
    zv::test::ScopedLogLevel trace("Acquisition", spdlog::level::trace);
    zv::test::LogCapture log;
    // The event is armed with no delay, but FINISHED follows in the same pass, so the procedure
    // has ended before the event can arrive.
    TableKind kind({sendAfter(E::RECALIBRATION_REQUIRED, 0.0), plain(Step::FINISHED)}, {plain(Step::FINISHED)});
    // Connected before the start, because the procedure finishes while start() is still running.
    QSignalSpy finished(&kind.dataEvents_, &DataEvents::acquisitionFinished);
    kind.start();
    EXPECT_TRUE(kind.isFinished());
    // The drop happens only after start() has returned, so the test has to wait for its message
    // before checking the rest.
    EXPECT_TRUE(waitUntil([&log] { return log.contains(" Dropping the delayed event RECALIBRATION_REQUIRED"); }));
    EXPECT_TRUE(log.contains(" Dropping the delayed event RECALIBRATION_REQUIRED: the procedure is FINISHED",
                             spdlog::level::trace));
    EXPECT_FALSE(log.contains("", spdlog::level::err));
    // Checked after the drop, so it also shows that the late event did not make the procedure
    // finish a second time.
    EXPECT_EQ(finished.count(), 1);
}

} // namespace
} // namespace zv::acquisition::procedure
