/*
 * Runs single calibration steps in a small state machine on an emulated instrument and compares
 * the owner's signals, the unit's commands and the log with expected values. The fixture builds
 * instrument and helper; a test hands its work to run(), which wraps it in a step, and runStep()
 * assembles owner, step, final state and error state, pumps the event loop and returns an Outcome.
 * The fixture's abort flag is shared with the helper, so the step sees a write made by a test.
 * Commands accumulate in the unit, so a test that compares them clears the list after its own
 * preparation.
 */
#include <devices/testing/EmulatedInstrumentFixture.h>
#include <devices/testing/SignalRecorder.h>

#include <devices/UserErrors.h>
#include <devices/impls/CalibrationHelper.h>
#include <devices/support/CalibrationsManager.h>
#include <devices/support/DeviceActiveContext.h>
#include <devices/support/HardwareConnectionErrors.h>
#include <devices/support/HologramsAnalyser.h>
#include <devices/support/ICalibrationError.h>
#include <devices/state/base/Calibration.h>
#include <devices/state/calibration/CalibrationErrorState.h>
#include <devices/state/calibration/FinalizeState.h>
#include <devices/state/calibration/FullCalibrationSubState.h>

#include <hardware/Disconnection.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/camera/CameraErrors.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testing/EventLoop.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/TemporaryDir.h>
#include <diagnostics/Diagnose.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <QFutureInterface>
#include <QStateMachine>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using calibration::CalibId;
using state::calibstate::CalibrationErrorState;
using state::calibstate::FullCalibrationSubState;

/// The owner of the steps under test: a calibration procedure with nothing of its own to set up.
class OwnerCalibration : public state::Calibration
{
public:
    explicit OwnerCalibration(QState* parent) : Calibration(QStringLiteral("owner"), parent) {}
    // Both setup hooks stay empty because runStep() creates the states and wires them by hand.
    void setup(Morvane_P&) override {}
    void setupSubStates(const std::shared_ptr<ICalibrationHelper>&) override {}
};

/// A step that runs the work it is given; true ends it.
class ScriptedStep : public FullCalibrationSubState
{
public:
    ScriptedStep(QState* parent, std::function<bool(ScriptedStep&)> work)
        : FullCalibrationSubState(QStringLiteral("scripted"), parent), m_work(std::move(work))
    {
    }
    // The result of the work goes straight to the base class: true moves the step on, false leaves
    // it active until it emits finished(). The work receives the step itself, and the using
    // declarations below let it call those base members from outside the class.
    bool runProcedure() override { return m_work(*this); }

    using FullCalibrationSubState::abortRequested;
    using FullCalibrationSubState::camera;
    using FullCalibrationSubState::config;
    using FullCalibrationSubState::control;
    using FullCalibrationSubState::setProgress;

private:
    std::function<bool(ScriptedStep&)> m_work;
};

HologramsAnalyser& analyser()
{
    // Built on the first call and then shared by the helpers of all fixtures, so its construction
    // is paid for once per test program.
    static HologramsAnalyser analyser({256, 256}, {128, 128}, 1.0f,
                                      [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    return analyser;
}

/// The parking of a step that failed, as the unit takes it: arm to its park position, both beams
/// on, laser off.
std::vector<std::string> parkingLines(const Configuration& configuration)
{
    // The order counts, since the test compares the whole vector with what the unit took. With a
    // parkPos of 100 the first line would be "MOT HOME 1 100".
    return {"MOT HOME 1 " + std::to_string(configuration.control.parkPos), "MEMS BM SET REF", "MEMS BM SET OBJ",
            "LSR 0"};
}

/// What the owner reported, in order.
struct Outcome
{
    // Names of the owner's signals in order of emission; "done" is added when the final state is
    // entered, so a step that succeeds leaves exactly that one entry.
    std::vector<std::string> reported;
    // Filled together with error by the calibrationError slot and empty when that signal did not
    // come, so check one of them before dereferencing either.
    std::optional<bool> connectionLost;
    std::optional<ZVError> error;
};

/// One step under an owner with its error state, on the emulated instrument with the real helper,
/// this thread being the device thread.
class StepOnTheInstrument : public ::testing::Test
{
protected:
    // The helper is made in the constructor body because it takes the addresses of the
    // instrument's devices and of other members, which all have to exist by then.
    StepOnTheInstrument() : instrument(instrumentConfiguration(), nullptr, 1000, 256)
    {
        helper = std::make_shared<CalibrationHelper>(&instrument.camera(), &instrument.control(),
                                                     instrument.configuration(), abort, analyser(), 0.5, &delays);
    }

    /// Runs the machine owner { step -> done | error } until the owner ends (or the step stays).
    Outcome run(const std::function<bool(ScriptedStep&)>& work, bool expectEnd = true)
    {
        return runStep([&work](QState* owner) { return new ScriptedStep(owner, work); }, expectEnd);
    }

    /// The same with the step the factory makes under the owner.
    Outcome runStep(const std::function<FullCalibrationSubState*(QState*)>& make, bool expectEnd = true)
    {
        // The machine owns the whole tree through the parent pointers, so owner, step and states
        // are destroyed when this function returns. Whatever a test wants to know about them has
        // to be copied out before that.
        zv::TraceableStateMachine machine(QStringLiteral("machine"));
        auto* owner = new OwnerCalibration(&machine);
        auto* end = new zv::TraceableFinalState(QStringLiteral("end"), &machine);
        // A QState emits finished() when one of its final children is entered, so reaching "done"
        // ends the owner, and this transition then takes the machine to its own final state.
        owner->addTransition(owner, &QState::finished, end);
        FullCalibrationSubState* step = make(owner);
        auto* done = new zv::TraceableFinalState(QStringLiteral("done"), owner);
        auto* error = new CalibrationErrorState(*owner);
        // Must come before the machine starts, as it gives the step its ways out: to done on
        // success and to error on an exception. A null next state would make it throw.
        step->setup(done, helper, error);
        owner->setInitialState(step);
        machine.setInitialState(owner);

        Outcome outcome;
        // Builds a slot that appends a fixed name. The inner lambda keeps the pointer and not a
        // copy of the text, so pass string literals only.
        const auto record = [&outcome](const char* name) {
            return [&outcome, name] { outcome.reported.push_back(name); };
        };
        QObject::connect(owner, &state::Calibration::calibrationAborted, owner, record("calibrationAborted"));
        QObject::connect(owner, &state::Calibration::askForWhiteLight, owner, record("askForWhiteLight"));
        QObject::connect(owner, &state::Calibration::calibrationFinished, owner, record("calibrationFinished"));
        // This signal carries arguments worth checking, so it gets its own slot instead of
        // record().
        QObject::connect(owner, &state::Calibration::calibrationError, owner,
                         [&outcome](bool lost, const ZVError& reported) {
                             outcome.reported.push_back("calibrationError");
                             outcome.connectionLost = lost;
                             outcome.error = reported;
                         });
        QObject::connect(done, &QState::entered, owner, record("done"));
        bool ended = false;
        // The machine emits finished() on entering its top-level final state "end", which happens
        // only after the owner has finished.
        QObject::connect(&machine, &QStateMachine::finished, &machine, [&ended] { ended = true; });
        // start() only schedules the entry into the initial state; the step runs once events are
        // processed below. The connections above are therefore in place before the first signal
        // can be emitted.
        machine.start();
        // With an expected end, 30 s is only an upper limit, as the wait stops as soon as the flag
        // is set. When the step is meant to stay, the flag is never set and the full 300 ms pass,
        // which is why that time is short.
        const bool finished = testing::processEventsUntil([&ended] { return ended; }, expectEnd ? 30s : 300ms);
        EXPECT_EQ(finished, expectEnd);
        // Has to be read here, while the step still exists. After a normal end the machine rests
        // in "end", so the step is no longer in the configuration and this becomes false.
        stayedActive = machine.configuration().contains(step);
        machine.stop();
        return outcome;
    }

    /// The commands the unit took since the last clear, without its keep-alive pings.
    std::vector<std::string> unitLines()
    {
        // Synchronise first, so that commands already sent are in the list before it is read.
        instrument.sync();
        std::vector<std::string> lines;
        // rfind with position 0 is a prefix test: for "HS 12" it returns 0 and the line is
        // dropped, for "LSR 0" it returns npos and the line is kept.
        for (const auto& line : instrument.unit().lines())
            if (line != "PINGHOST" && line.rfind("HS ", 0) != 0)
                lines.push_back(line);
        return lines;
    }

    // Declared before the helper, which points to its devices: members are destroyed in reverse
    // order, so the helper goes first.
    EmulatedInstrument instrument;
    // The helper refers to this very flag, so setting it in a test changes what abortRequested()
    // returns inside a running step.
    std::atomic<bool> abort{false};
    zv::test::RecordingDelayProvider delays;
    std::shared_ptr<CalibrationHelper> helper;
    // Overwritten by each run; it tells only about the latest one.
    bool stayedActive = false;
};

// The counter makes a second entry visible: the work returns true on its first call, with runs at
// 1, and a repeated call would leave 2.
TEST_F(StepOnTheInstrument, ADoneStepMovesOnAfterItsEntry)
{
    int runs = 0;
    const Outcome outcome = run([&runs](ScriptedStep&) { return ++runs > 0; });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(outcome.reported, std::vector<std::string>{"done"});
}

TEST_F(StepOnTheInstrument, AStepReturningFalseStaysUntilItSignalsItself)
{
    // expectEnd is false here, so a machine that did finish would fail the check inside runStep().
    const Outcome outcome = run([](ScriptedStep&) { return false; }, false);
    EXPECT_TRUE(stayedActive);
    EXPECT_TRUE(outcome.reported.empty());

    // Its own finished() later moves it on.
    const Outcome later = run([](ScriptedStep& step) {
        // The zero timer fires from the event loop, after runProcedure() has returned false, so
        // finished() comes from a step that is already waiting. Using the step as context drops
        // the call if the step is destroyed first.
        QTimer::singleShot(0, &step, [&step] { emit step.finished(); });
        return false;
    });
    EXPECT_EQ(later.reported, std::vector<std::string>{"done"});
}

// One exception with the traces it has to leave. An empty problem means that no user error is
// expected, and an empty detail means that the explanation is not compared.
struct ThrowCase
{
    const char* name;
    // Must throw; the work that calls it would otherwise return true and the step would end in
    // "done".
    std::function<void()> raise;
    std::vector<std::string> reported;
    // Compared only when problem is set, because without a calibrationError signal there is no
    // flag to look at.
    bool connectionLost;
    std::string problem; // of the user record reported, when an error is
    std::string detail;
    std::string logLine;
};

// Whatever type is thrown, the instrument must end up parked in the same way; only the signals,
// the user record and the log line differ. An interrupted calibration is the one case that reports
// calibrationAborted instead of an error.
TEST_F(StepOnTheInstrument, EveryExceptionParksTheInstrumentAndIsReportedByTheErrorState)
{
    const std::vector<std::string> errorThenWhiteLight{"calibrationError", "askForWhiteLight"};
    // The number closing a disconnection's log line is the value of its module; 7 matches none of
    // the modules listed, so it must fall back to the unexpected device error. The connectionLost
    // flag is true only for CalibrationConnectionLostError: a Disconnection of the control unit
    // yields the same user problem, yet with the flag false.
    const std::vector<ThrowCase> cases{
        {"control unit lost", [] { throw Disconnection(ModuleType::Control, "lost in the test"); }, errorThenWhiteLight,
         false, ControlDisconnection().problem, "", "Disconnection during calibration, wait parked. 0"},
        {"fluorescence lost", [] { throw Disconnection(ModuleType::Fluo, "lost in the test"); }, errorThenWhiteLight,
         false, FluoDisconnection().problem, "", "Disconnection during calibration, wait parked. 1"},
        {"camera lost", [] { throw Disconnection(ModuleType::Camera, "lost in the test"); }, errorThenWhiteLight, false,
         CameraNotFound().problem, "", "Disconnection during calibration, wait parked. 2"},
        {"stage lost", [] { throw Disconnection(ModuleType::Stage, "lost in the test"); }, errorThenWhiteLight, false,
         StageDisconnection().problem, "", "Disconnection during calibration, wait parked. 3"},
        {"unknown module", [] { throw Disconnection(static_cast<ModuleType>(7), "lost in the test"); },
         errorThenWhiteLight, false, UnexpectedDeviceError("").problem, "Disconnection of unknown module 7",
         "Disconnection during calibration, wait parked. 7"},
        {"aborted",
         [] { throw CalibrationInterrupted("stop"); },
         {"calibrationAborted", "askForWhiteLight"},
         false,
         "",
         "",
         "Exception during calibration, wait parked."},
        {"lost spot", [] { throw CalibrationLostSpotError(""); }, errorThenWhiteLight, false, LaserSpotLost().problem,
         "", "ZVCalibK7::run: Error, TM1 lost spot."},
        {"lost connection", [] { throw CalibrationConnectionLostError(""); }, errorThenWhiteLight, true,
         ControlDisconnection().problem, "", "Calibration aborted due to lost connection."},
        {"hardware error thrown as is", [] { throw StageConnectionError(); }, errorThenWhiteLight, false,
         StageDisconnection().problem, "", "StageConnectionError"},
        {"library error", [] { throw zv::RuntimeError("mirror table empty"); }, errorThenWhiteLight, false,
         UnexpectedDeviceError("").problem, "mirror table empty", "Exception caught: mirror table empty"},
        {"standard error", [] { throw std::out_of_range("index 9"); }, errorThenWhiteLight, false,
         UnexpectedDeviceError("").problem, "index 9", "Exception caught: index 9"},
        {"anything", [] { throw 42; }, errorThenWhiteLight, false, UnexpectedDeviceError("").problem,
         "Unknown exception", "Unknown exception during calibration, wait parked."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Something to park: the laser on, the arm away from its park position, the camera grabbing.
        instrument.control().laser().setLaser(1);
        instrument.camera().setCapture(true);
        instrument.control().arm().moveToAndWait(800);
        // The preparation sends commands too. They are flushed and then cleared, as they would
        // otherwise show up in unitLines() and break the exact comparison with the parking lines.
        instrument.sync();
        instrument.unit().clear();
        // Created anew for each case, so a line logged by an earlier case cannot satisfy this one.
        zv::test::LogCapture log;
        const Outcome outcome = run([&c](ScriptedStep&) -> bool {
            c.raise();
            return true;
        });
        EXPECT_EQ(outcome.reported, c.reported);
        // The aborted case has no problem text and carries no error, so the optionals stay empty
        // and must not be dereferenced. Checking error is enough for both, since one slot fills
        // them together.
        if (!c.problem.empty()) {
            ASSERT_TRUE(outcome.error.has_value());
            EXPECT_EQ(outcome.error->problem, c.problem);
            EXPECT_EQ(*outcome.connectionLost, c.connectionLost);
            if (!c.detail.empty()) {
                EXPECT_EQ(outcome.error->explanation, c.detail);
            }
        }
        EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
        EXPECT_EQ(unitLines(), parkingLines(instrument.configuration()));
        EXPECT_FALSE(instrument.camera().isCapturing());
    }
}

// These errors are handled through the IHardwareError base, so the test also clones and raises
// them through it. The clone must keep the concrete type, or the error state could not tell the
// user which device failed.
TEST(ConnectionErrors, EachTellsItsUserRecordAndDescriptionAndNoneIsAConnectionLoss)
{
    struct Case
    {
        std::shared_ptr<IHardwareError> error;
        std::string description;
        ZVError userError;
    };
    const std::vector<Case> cases{
        {std::make_shared<CameraConnectionError>(""), "CameraConnectionError", CameraNotFound()},
        {std::make_shared<ControlConnectionError>(), "ControlConnectionError", ControlDisconnection()},
        {std::make_shared<FluoConnectionError>(), "FluoConnectionError", FluoDisconnection()},
        {std::make_shared<StageConnectionError>(), "StageConnectionError", StageDisconnection()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.error->description(), c.description);
        EXPECT_EQ(c.error->userError().problem, c.userError.problem);
        EXPECT_FALSE(c.error->isConnectionLost());
        // clone() returns a raw pointer that the caller owns, hence the unique_ptr.
        const std::unique_ptr<IHardwareError> copy(c.error->clone());
        // typeid on a dereferenced polymorphic object gives its dynamic type, so a clone cut down
        // to a base class would fail here.
        EXPECT_EQ(typeid(*copy), typeid(*c.error));
        EXPECT_THROW(copy->raise(), IHardwareError);
    }
    EXPECT_EQ(StageConnectionError().userError().problem.rfind("err.3.13", 0), 0u);
}

// The machine is never started; only the wiring done by setup() is examined.
TEST_F(StepOnTheInstrument, AMissingNextStateIsRefusedAndAMissingErrorStateAddsNoErrorTransition)
{
    zv::TraceableStateMachine machine(QStringLiteral("machine"));
    auto* step = new ScriptedStep(&machine, [](ScriptedStep&) { return true; });
    zv::test::expectLoggedThrow<RuntimeError>([&] { step->setup(nullptr, helper, nullptr); }, "Undefined next state");
    auto* done = new zv::TraceableFinalState(QStringLiteral("done"), &machine);
    step->setup(done, helper, nullptr);
    // One transition, the one to done: the refused call before left nothing behind, and the null
    // error state added nothing.
    EXPECT_EQ(step->transitions().size(), 1);
}

TEST_F(StepOnTheInstrument, TheStepsHelpersReachTheHelpersDevicesAbortFlagAndCalibrationFuture)
{
    // The expectations run inside the step, on this same thread, while run() pumps events;
    // capturing the fixture by this is enough.
    const Outcome outcome = run([this](ScriptedStep& step) {
        EXPECT_EQ(step.camera(), &instrument.camera());
        EXPECT_EQ(step.control(), &instrument.control());
        EXPECT_EQ(&step.config(), &instrument.configuration());
        EXPECT_FALSE(step.abortRequested());
        abort = true;
        EXPECT_TRUE(step.abortRequested());
        // Reset before the future is cancelled, so that the last abortRequested() can be true only
        // because of the cancellation.
        abort = false;
        // Comes before cancel(), because a cancelled QFutureInterface ignores further progress
        // values and the final check for 5 would fail.
        step.setProgress(5);
        // A cancelled calibration counts as an abort.
        helper->calibrationFutureInterface()->cancel();
        EXPECT_TRUE(step.abortRequested());
        return true;
    });
    // A raised abort does not end the step by itself: the work still returned true, so it moved on
    // to "done".
    EXPECT_EQ(outcome.reported, std::vector<std::string>{"done"});
    EXPECT_EQ(helper->calibrationFutureInterface()->progressValue(), 5);
}

/// Emits the signal it is given, so that a test can enter a state with any arguments.
class Trigger : public QObject
{
    Q_OBJECT
signals:
    // The error state looks at the arguments the signal transition delivers: none() brings zero,
    // two() brings two, and number() brings one that is not an exception.
    void none();
    void two(int first, int second);
    void number(int value);
};

TEST_F(StepOnTheInstrument, TheErrorStateReportsAWrongEntryAsAnUnexpectedError)
{
    struct Case
    {
        const char* name;
        // Adds the transition from the start state to the error state, before the machine runs.
        std::function<void(QState& from, QAbstractState& to, Trigger& trigger)> wire;
        // Sets the transition off once the start state is active; empty for the transition without
        // a signal, which needs no trigger.
        std::function<void(Trigger& trigger)> fire;
        std::string detail;
    };
    // The last case uses addTransition() with a target only. The machine takes such a transition
    // on its own as soon as start is entered, so the error state is reached without a signal
    // event.
    const std::vector<Case> cases{
        {"no argument",
         [](QState& from, QAbstractState& to, Trigger& t) { from.addTransition(&t, &Trigger::none, &to); },
         [](Trigger& t) { emit t.none(); }, "Transition signal expects one parameter"},
        {"two arguments",
         [](QState& from, QAbstractState& to, Trigger& t) { from.addTransition(&t, &Trigger::two, &to); },
         [](Trigger& t) { emit t.two(1, 2); }, "Transition signal expects one parameter"},
        {"not an exception",
         [](QState& from, QAbstractState& to, Trigger& t) { from.addTransition(&t, &Trigger::number, &to); },
         [](Trigger& t) { emit t.number(3); }, "Transition signal expects an exception"},
        {"not a signal", [](QState& from, QAbstractState& to, Trigger&) { from.addTransition(&to); }, [](Trigger&) {},
         "Transition for this object should only be triggered by the state machine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::TraceableStateMachine machine(QStringLiteral("machine"));
        auto* owner = new OwnerCalibration(&machine);
        auto* start = new zv::TraceableState(QStringLiteral("start"), owner);
        auto* error = new CalibrationErrorState(*owner);
        owner->setInitialState(start);
        machine.setInitialState(owner);
        Trigger trigger;
        c.wire(*start, *error, trigger);
        std::vector<std::string> reported;
        std::string detail;
        QObject::connect(owner, &state::Calibration::calibrationError, owner, [&](bool lost, const ZVError& e) {
            EXPECT_FALSE(lost);
            reported.push_back("calibrationError");
            detail = e.explanation;
        });
        QObject::connect(owner, &state::Calibration::askForWhiteLight, owner,
                         [&] { reported.push_back("askForWhiteLight"); });
        zv::test::LogCapture log;
        machine.start();
        // A signal emitted before start is active would be lost, since the machine listens only to
        // the transitions of active states. The transition without a signal may have left start
        // already when this is polled, so a report also ends the wait.
        ASSERT_TRUE(
            testing::processEventsUntil([&] { return machine.configuration().contains(start) || !reported.empty(); }));
        c.fire(trigger);
        ASSERT_TRUE(testing::processEventsUntil([&] { return !reported.empty(); }));
        EXPECT_EQ(reported, (std::vector<std::string>{"calibrationError", "askForWhiteLight"}));
        EXPECT_EQ(detail, c.detail);
        EXPECT_TRUE(log.contains(c.detail, spdlog::level::err));
        machine.stop();
    }
}

TEST_F(StepOnTheInstrument, FinalizeStoresTheOngoingCalibrationAsTheCurrentOneAndSwitchesOff)
{
    auto& calibrations = helper->calibrations();
    // Stored as the current calibration beforehand, so that finalising has to produce a new
    // identifier and cannot pass by leaving the old one current.
    const CalibId before = calibrations.addNewCalib(CalibRoiParams(), true);
    // A recognisable value in the ongoing calibration; finding 611 under the new identifier proves
    // that these parameters were the ones stored.
    calibrations.ongoingCalib().opdPos = 611;
    instrument.control().laser().setLaser(1);
    instrument.camera().setCapture(true);
    instrument.sync();
    instrument.unit().clear();
    // The step leaves the diagnostics scope the calibration steps work in.
    zv::test::TemporaryDir folder;
    diagnostics::Diagnostics recording((folder.path() / "diagnostics.sqlite").string());
    auto& cursor = deviceActiveContext();
    // The cursor is not owned by this test, so its active context is remembered here and put back
    // afterwards.
    const auto saved = cursor.active();
    cursor.setActive(diagnostics::globalContext());
    // Nests two scopes, global, then calibration, then step. The parent taken below is
    // "calibration", the scope that must be active once the step has left its own.
    cursor.makeActiveSubcontext("calibration");
    cursor.makeActiveSubcontext("step");
    const auto parent = cursor.active()->parent();

    zv::test::LogCapture log;
    const Outcome outcome = runStep([](QState* owner) { return new state::calibstate::FinalizeState(owner); });
    EXPECT_EQ(outcome.reported, std::vector<std::string>{"done"});
    // Compared before the saved context is restored, which would overwrite the result.
    EXPECT_EQ(cursor.active(), parent);
    cursor.setActive(saved);
    const CalibId stored = calibrations.currentCalibId();
    EXPECT_NE(stored, before);
    EXPECT_EQ(calibrations.getCalib(stored).opdPos, 611);
    // Only the laser is switched off: unlike the parking after a failure, neither the arm nor the
    // beams receive a command.
    EXPECT_EQ(unitLines(), std::vector<std::string>{"LSR 0"});
    EXPECT_FALSE(instrument.camera().isCapturing());
    EXPECT_TRUE(log.contains("Calibration DONE!", spdlog::level::debug));
}

} // namespace
} // namespace zv::devices::test

#include "CalibrationStepTest.moc"
