#include "EmulatedInstrumentFixture.h"
#include "SignalRecorder.h"

#include <devices/UserErrors.h>
#include <devices/impls/CalibrationHelper.h>
#include <devices/impls/HardwareConnectionErrors.h>
#include <devices/impls/HologramsAnalyser.h>
#include <devices/impls/ICalibrationError.h>
#include <devices/state/base/Calibration.h>
#include <devices/state/calibration/CalibrationErrorState.h>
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
using state::calibstate::CalibrationErrorState;
using state::calibstate::FullCalibrationSubState;

/// The owner of the steps under test: a calibration procedure with nothing of its own to set up.
class OwnerCalibration : public state::Calibration
{
public:
    explicit OwnerCalibration(QState* parent) : Calibration(QStringLiteral("owner"), parent) {}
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
    static HologramsAnalyser analyser({256, 256}, {128, 128}, 1.0f,
                                      [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    return analyser;
}

/// The parking of a step that failed, as the unit takes it: arm to its park position, both beams
/// on, laser off.
std::vector<std::string> parkingLines(const Configuration& configuration)
{
    return {"MOT HOME 1 " + std::to_string(configuration.control.parkPos), "MEMS BM SET REF", "MEMS BM SET OBJ",
            "LSR 0"};
}

/// What the owner reported, in order.
struct Outcome
{
    std::vector<std::string> reported;
    std::optional<bool> connectionLost;
    std::optional<ZVError> error;
};

/// One step under an owner with its error state, on the emulated instrument with the real helper,
/// this thread being the device thread.
class StepOnTheInstrument : public ::testing::Test
{
protected:
    StepOnTheInstrument() : instrument(instrumentConfiguration(), nullptr, 1000, 256)
    {
        helper = std::make_shared<CalibrationHelper>(&instrument.camera(), &instrument.control(),
                                                     instrument.configuration(), abort, analyser(), 0.5, &delays);
    }

    /// Runs the machine owner { step -> done | error } until the owner ends (or the step stays).
    Outcome run(const std::function<bool(ScriptedStep&)>& work, bool expectEnd = true)
    {
        zv::TraceableStateMachine machine(QStringLiteral("machine"));
        auto* owner = new OwnerCalibration(&machine);
        auto* end = new zv::TraceableFinalState(QStringLiteral("end"), &machine);
        owner->addTransition(owner, &QState::finished, end);
        auto* step = new ScriptedStep(owner, work);
        auto* done = new zv::TraceableFinalState(QStringLiteral("done"), owner);
        auto* error = new CalibrationErrorState(*owner);
        step->setup(done, helper, error);
        owner->setInitialState(step);
        machine.setInitialState(owner);
        lastStep = step;

        Outcome outcome;
        const auto record = [&outcome](const char* name) {
            return [&outcome, name] { outcome.reported.push_back(name); };
        };
        QObject::connect(owner, &state::Calibration::calibrationAborted, owner, record("calibrationAborted"));
        QObject::connect(owner, &state::Calibration::askForWhiteLight, owner, record("askForWhiteLight"));
        QObject::connect(owner, &state::Calibration::calibrationFinished, owner, record("calibrationFinished"));
        QObject::connect(owner, &state::Calibration::calibrationError, owner,
                         [&outcome](bool lost, const ZVError& reported) {
                             outcome.reported.push_back("calibrationError");
                             outcome.connectionLost = lost;
                             outcome.error = reported;
                         });
        QObject::connect(done, &QState::entered, owner, record("done"));
        bool ended = false;
        QObject::connect(&machine, &QStateMachine::finished, &machine, [&ended] { ended = true; });
        machine.start();
        const bool finished = testing::processEventsUntil([&ended] { return ended; }, expectEnd ? 30s : 300ms);
        EXPECT_EQ(finished, expectEnd);
        stayedActive = machine.configuration().contains(step);
        machine.stop();
        lastStep = nullptr;
        return outcome;
    }

    /// The commands the unit took since the last clear, without its keep-alive pings.
    std::vector<std::string> unitLines()
    {
        instrument.sync();
        std::vector<std::string> lines;
        for (const auto& line : instrument.unit().lines())
            if (line != "PINGHOST" && line.rfind("HS ", 0) != 0)
                lines.push_back(line);
        return lines;
    }

    EmulatedInstrument instrument;
    std::atomic<bool> abort{false};
    zv::test::RecordingDelayProvider delays;
    std::shared_ptr<CalibrationHelper> helper;
    ScriptedStep* lastStep = nullptr;
    bool stayedActive = false;
};

TEST_F(StepOnTheInstrument, ADoneStepMovesOnAfterItsEntry)
{
    int runs = 0;
    const Outcome outcome = run([&runs](ScriptedStep&) { return ++runs > 0; });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(outcome.reported, std::vector<std::string>{"done"});
}

TEST_F(StepOnTheInstrument, AStepReturningFalseStaysUntilItSignalsItself)
{
    const Outcome outcome = run([](ScriptedStep&) { return false; }, false);
    EXPECT_TRUE(stayedActive);
    EXPECT_TRUE(outcome.reported.empty());

    // Its own finished() later moves it on.
    const Outcome later = run([](ScriptedStep& step) {
        QTimer::singleShot(0, &step, [&step] { emit step.finished(); });
        return false;
    });
    EXPECT_EQ(later.reported, std::vector<std::string>{"done"});
}

struct ThrowCase
{
    const char* name;
    std::function<void()> raise;
    std::vector<std::string> reported;
    bool connectionLost;
    std::string problem; // of the user record reported, when an error is
    std::string detail;
    std::string logLine;
};

TEST_F(StepOnTheInstrument, EveryExceptionParksTheInstrumentAndIsReportedByTheErrorState)
{
    const std::vector<std::string> errorThenWhiteLight{"calibrationError", "askForWhiteLight"};
    const std::vector<ThrowCase> cases{
        {"control unit lost", [] { throw Disconnection(ModuleType::Control); }, errorThenWhiteLight, false,
         ControlDisconnection().problem, "", "Disconnection during calibration, wait parked. 0"},
        {"fluorescence lost", [] { throw Disconnection(ModuleType::Fluo); }, errorThenWhiteLight, false,
         FluoDisconnection().problem, "", "Disconnection during calibration, wait parked. 1"},
        {"camera lost", [] { throw Disconnection(ModuleType::Camera); }, errorThenWhiteLight, false,
         CameraNotFound().problem, "", "Disconnection during calibration, wait parked. 2"},
        {"stage lost", [] { throw Disconnection(ModuleType::Stage); }, errorThenWhiteLight, false,
         StageDisconnection().problem, "", "Disconnection during calibration, wait parked. 3"},
        {"unknown module", [] { throw Disconnection(static_cast<ModuleType>(7)); }, errorThenWhiteLight, false,
         UnexpectedDeviceError("").problem, "Disconnection of unknown module 7",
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
        instrument.sync();
        instrument.unit().clear();
        zv::test::LogCapture log;
        const Outcome outcome = run([&c](ScriptedStep&) -> bool {
            c.raise();
            return true;
        });
        EXPECT_EQ(outcome.reported, c.reported);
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

} // namespace
} // namespace zv::devices::test
