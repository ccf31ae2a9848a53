// The DAC tuning at the arm's preparation position, on the emulated instrument and its optical
// bench with the real calibration helper and hardware abstraction, this thread as device thread.

#include <devices/testing/EmulatedInstrumentFixture.h>

#include <devices/impls/CalibrationHelper.h>
#include <devices/support/CalibrationsManager.h>
#include <devices/support/HologramsAnalyser.h>
#include <devices/state/DacTuningState.h>
#include <devices/state/HardwareAbstraction.h>
#include <devices/UserErrors.h>

#include <hardware/camera/CameraBasler.h>
#include <hardware/control/ZVControl.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/testbench/OpticalBench.h>
#include <hardware/testing/EventLoop.h>
#include <logging/Logger.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/RecordingDelayProvider.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using state::DacTuningState;
using state::HardwareAbstraction;

HologramsAnalyser& analyser()
{
    static HologramsAnalyser analyser({256, 256}, {128, 128}, 1.0f,
                                      [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    return analyser;
}

/// Tuning on, every 60 s; a short wait for the arm.
Configuration tuningConfiguration(bool active = true)
{
    Configuration configuration = instrumentConfiguration();
    configuration.calibration.dynamicDacTuning = active;
    configuration.calibration.dynamicDacTuningTimeIntervalMsec = 60000;
    configuration.control.armToPositionTimeoutMs = 100;
    return configuration;
}

/// The instrument's hardware abstraction, reshaped by a test: an arm that never reports reaching
/// its position, a unit that does not support the tuning. Everything else goes to the real one,
/// whose signals it passes on.
class ReshapedHardware : public HardwareAbstraction
{
public:
    explicit ReshapedHardware(std::shared_ptr<HardwareAbstraction> real) : m_real(std::move(real))
    {
        connect(m_real.get(), &HardwareAbstraction::connectionLost, this, &HardwareAbstraction::connectionLost);
        connect(m_real.get(), &HardwareAbstraction::fullTurn, this, &HardwareAbstraction::fullTurn);
        connect(m_real.get(), &HardwareAbstraction::armStopped, this, &HardwareAbstraction::armStopped);
    }

    bool initialise(Caller caller, const CalibRoiParams* calibration, const CalibGlobalParams* globalParams) override
    {
        return m_real->initialise(caller, calibration, globalParams);
    }
    void finalise(Caller caller) override { m_real->finalise(caller); }
    std::chrono::milliseconds fullTurnTimeout(float speed) override { return m_real->fullTurnTimeout(speed); }
    std::chrono::milliseconds armToPositionTimeout() override { return m_real->armToPositionTimeout(); }
    void sendArmToPreparationPos() override
    {
        ++sends;
        if (!armStuck)
            m_real->sendArmToPreparationPos();
    }
    bool launchArm(float speed) override { return m_real->launchArm(speed); }
    bool stopArm() override { return m_real->stopArm(); }
    void updateCalibration(int kind, const CalibRoiParams& calibration, const CalibGlobalParams* globalParams) override
    {
        m_real->updateCalibration(kind, calibration, globalParams);
    }
    bool supportsDynamicDacTuning() override
    {
        ++supportQuestions;
        return supported && m_real->supportsDynamicDacTuning();
    }
    bool tuneAndSetDAC(const CalibGlobalParams& globalParams, const std::atomic<bool>& abort) override
    {
        return m_real->tuneAndSetDAC(globalParams, abort);
    }
    ReconstructionData::CameraPixelSize cameraPixelSize() override { return m_real->cameraPixelSize(); }

    bool armStuck = false;
    bool supported = true;
    int sends = 0;
    int supportQuestions = 0;

private:
    std::shared_ptr<HardwareAbstraction> m_real;
};

/// The calibration helper handing out the reshaped hardware.
class ReshapedHelper : public CalibrationHelper
{
public:
    using CalibrationHelper::CalibrationHelper;

    std::shared_ptr<HardwareAbstraction> hardware() override
    {
        if (!m_reshaped)
            m_reshaped = std::make_shared<ReshapedHardware>(CalibrationHelper::hardware());
        return m_reshaped;
    }

    ReshapedHardware& reshaped() { return static_cast<ReshapedHardware&>(*hardware()); }

private:
    std::shared_ptr<HardwareAbstraction> m_reshaped;
};

bool contains(const std::vector<std::string>& lines, const std::string& start)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

/// A machine whose one operation is the DAC tuning, on a clock the test sets. A DAC range of one
/// value keeps a tuning to one frame. reshape, when given, changes the hardware before the state is
/// built.
class TuningRig
{
public:
    using Reshape = std::function<void(ReshapedHardware&)>;

    explicit TuningRig(const Configuration& configuration = tuningConfiguration(), const Reshape& reshape = {})
        : instrument(configuration, nullptr, 1000, 256), configuration(configuration)
    {
        auto truth = instrument.bench().truth();
        truth.noise = 0;
        instrument.bench().setTruth(truth);
        if (reshape) {
            auto reshaped = std::make_shared<ReshapedHelper>(&instrument.camera(), &instrument.control(),
                                                             this->configuration, abort, analyser(), 0.5, &delays);
            reshape(reshaped->reshaped());
            helper = reshaped;
        } else {
            helper = std::make_shared<CalibrationHelper>(&instrument.camera(), &instrument.control(),
                                                         this->configuration, abort, analyser(), 0.5, &delays);
        }
        auto& global = helper->calibrations().calibGlobalParams();
        global.dacStart = 100;
        global.dacEnd = 100;
        global.dacGainLut[100] = 0.2;

        tuning = new DacTuningState(&machine, [this] { return now; });
        auto* done = new TraceableFinalState(QStringLiteral("done"), &machine);
        tuning->addTransition(tuning, &QState::finished, done);
        machine.setInitialState(tuning);
        tuning->setup(helper, analyser());
        followEntries();
        QObject::connect(tuning, &state::BaseDiscretePositionState::errorSignal, tuning,
                         [this](const ZVError& error) { errors.push_back(error); });
    }
    TuningRig(const TuningRig&) = delete;
    TuningRig& operator=(const TuningRig&) = delete;

    ReshapedHardware& reshaped() { return static_cast<ReshapedHelper&>(*helper).reshaped(); }

    /// Records the entries of the sub-machine's states (built again by a later set-up).
    void followEntries()
    {
        for (QAbstractState* state : tuning->findChildren<QAbstractState*>())
            QObject::connect(state, &QAbstractState::entered, state,
                             [this, state] { entries.push_back(state->objectName().toStdString()); });
    }

    /// Runs the operation once, until the machine finishes; false when it did not within 20 s.
    bool run()
    {
        entries.clear();
        errors.clear();
        instrument.sync();
        instrument.unit().clear();
        QEventLoop loop;
        QObject::connect(&machine, &QStateMachine::finished, &loop, &QEventLoop::quit);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(20000);
        machine.start();
        loop.exec();
        instrument.sync();
        return !machine.isRunning();
    }

    std::vector<std::string> lines() { return instrument.unit().lines(); }

    EmulatedInstrument instrument;
    Configuration configuration;
    std::atomic<bool> abort{false};
    zv::test::RecordingDelayProvider delays;
    std::shared_ptr<CalibrationHelper> helper;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    TraceableStateMachine machine{QStringLiteral("tuningMachine")};
    DacTuningState* tuning = nullptr;
    std::vector<std::string> entries;
    std::vector<ZVError> errors;
};

class DacTuningOnTheBench : public ::testing::Test, public TuningRig
{
protected:
    using TuningRig::TuningRig;
};

const std::vector<std::string> TUNED{"Initialising", "Moving", "Recording", "Finalising"};
const std::vector<std::string> SKIPPED{"Initialising", "Finalising"};

TEST_F(DacTuningOnTheBench, TheFirstRequestTunesOneWithinTheIntervalSkipsAndOneAfterItTunesAgain)
{
    const zv::test::ScopedLogLevel trace("Devices", spdlog::level::trace);
    struct Case
    {
        std::chrono::seconds advance;
        bool tunes;
        std::string decision;
    };
    // The clock starts an hour after its epoch: less than a first interval's worth would not matter either.
    const std::vector<Case> cases{
        {0s, true, "DAC tuning performed because last update was 3600s ago, check every 60s"},
        {30s, false, "DAC tuning skipped because last update was 30s ago, check every 60s"},
        {29s, false, "DAC tuning skipped because last update was 59s ago, check every 60s"},
        {1s, true, "DAC tuning performed because last update was 60s ago, check every 60s"},
        {59s, false, "DAC tuning skipped because last update was 59s ago, check every 60s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decision);
        now += c.advance;
        zv::test::LogCapture log;
        ASSERT_TRUE(run());
        EXPECT_EQ(entries, c.tunes ? TUNED : SKIPPED);
        EXPECT_TRUE(errors.empty());
        EXPECT_TRUE(log.contains(c.decision));
        const auto sent = lines();
        // Only a tuning sets the DAC (the laser on at the range's one value) and sends the arm to its
        // position, which it leaves there (later tunings find it standing); both prepare and restore
        // the hardware (the acquisition trigger, then the one before).
        EXPECT_EQ(contains(sent, "LSR RI RES TMP SET 100"), c.tunes) << ::testing::PrintToString(sent);
        EXPECT_EQ(contains(sent, "MOT HOME 1 "), &c == &cases.front()) << ::testing::PrintToString(sent);
        EXPECT_TRUE(contains(sent, "TRG ")) << ::testing::PrintToString(sent);
    }
}

class InactiveDacTuning : public DacTuningOnTheBench
{
protected:
    InactiveDacTuning() : DacTuningOnTheBench(tuningConfiguration(false)) {}
};

TEST_F(InactiveDacTuning, SkipsWithItsReasonButStillPreparesAndRestoresTheHardware)
{
    const zv::test::ScopedLogLevel trace("Devices", spdlog::level::trace);
    zv::test::LogCapture log;
    ASSERT_TRUE(run());
    EXPECT_EQ(entries, SKIPPED);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(log.contains("DAC tuning skipped because it is not active"));
    EXPECT_FALSE(log.contains("because last update was"));
    const auto sent = lines();
    EXPECT_FALSE(contains(sent, "MOT HOME 1 "));
    EXPECT_FALSE(contains(sent, "LSR RI RES"));
    EXPECT_TRUE(contains(sent, "TRG "));
}

class StuckArmDacTuning : public DacTuningOnTheBench
{
protected:
    StuckArmDacTuning()
        : DacTuningOnTheBench(tuningConfiguration(), [](ReshapedHardware& hardware) { hardware.armStuck = true; })
    {
    }
};

TEST_F(StuckArmDacTuning, AnArmThatNeverArrivesEndsWithAControlTimeoutAfterTwoSends)
{
    ASSERT_TRUE(run());
    EXPECT_EQ(entries, (std::vector<std::string>{"Initialising", "Moving", "FinalisingError"}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].problem, ControlTimeout().problem);
    EXPECT_EQ(reshaped().sends, 2);
    EXPECT_FALSE(contains(lines(), "LSR RI RES"));
}

TEST(DacTuningActivity, TheUnitIsAskedOnlyWhenTheConfigurationWantsTheTuningAndBothMustAgree)
{
    struct Case
    {
        bool configured;
        bool supported;
        int questions;
        bool tunes;
    };
    const Case cases[] = {{false, true, 0, false}, {true, false, 1, false}, {true, true, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "configured " << c.configured << ", supported " << c.supported);
        TuningRig rig(tuningConfiguration(c.configured),
                      [&c](ReshapedHardware& hardware) { hardware.supported = c.supported; });
        const zv::test::ScopedLogLevel trace("Devices", spdlog::level::trace);
        zv::test::LogCapture log;
        // Asked once, when the state is built; not again per request.
        EXPECT_EQ(rig.reshaped().supportQuestions, c.questions);
        ASSERT_TRUE(rig.run());
        EXPECT_EQ(rig.reshaped().supportQuestions, c.questions);
        EXPECT_EQ(rig.entries, c.tunes ? TUNED : SKIPPED);
        EXPECT_EQ(log.contains("DAC tuning skipped because it is not active"), !c.tunes);
    }
}

TEST_F(DacTuningOnTheBench, ATuningThatThrowsEndsAtOnceWithItsTextAndCountsAsNoTuning)
{
    // The abort flag makes the tuning throw "Aborted by user".
    abort = true;
    ASSERT_TRUE(run());
    EXPECT_EQ(entries, (std::vector<std::string>{"Initialising", "Moving", "Recording", "FinalisingError"}));
    // One error, the tuning's own: no time-out follows it.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].problem, UnexpectedDeviceError("Aborted by user").problem);
    EXPECT_EQ(errors[0].explanation, UnexpectedDeviceError("Aborted by user").explanation);
    abort = false;
    now += 1s;
    ASSERT_TRUE(run());
    EXPECT_EQ(entries, TUNED);
    EXPECT_TRUE(errors.empty());
}

TEST_F(DacTuningOnTheBench, ACameraLostWhileTheArmMovesEndsWithItsDisconnectionRecordAndRestoresTheHardware)
{
    // Unplugged when the unit takes the arm's move; written on the port's writing thread.
    std::atomic<bool> removed{false};
    instrument.unit().setLineObserver([&](const std::string& line) {
        if (line.rfind("MOT HOME 1 ", 0) == 0 && !removed.exchange(true))
            instrument.cameraController().removeCamera();
    });
    ASSERT_TRUE(run());
    instrument.unit().setLineObserver(nullptr);
    ASSERT_TRUE(removed);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "FinalisingError");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].problem, CameraDisconnection().problem);
    // Not tuned; the emulated camera comes back, and the next request tunes.
    ASSERT_TRUE(testing::processEventsUntil([&] { return instrument.camera().isReady(); }));
    now += 1s;
    ASSERT_TRUE(run());
    EXPECT_EQ(entries, TUNED);
}

TEST_F(DacTuningOnTheBench, ALaterHelperReplacesTheSubMachineWhileTheTuningRestsAndIsRefusedWhileItRuns)
{
    ASSERT_TRUE(run());
    EXPECT_EQ(entries, TUNED);
    // Another configuration's helper, whose arm never arrives: the next run is its own.
    auto later = std::make_shared<ReshapedHelper>(&instrument.camera(), &instrument.control(), configuration, abort,
                                                  analyser(), 0.5, &delays);
    later->reshaped().armStuck = true;
    auto& global = later->calibrations().calibGlobalParams();
    global.dacStart = 100;
    global.dacEnd = 100;
    global.dacGainLut[100] = 0.2;
    tuning->setup(later, analyser());
    followEntries();
    EXPECT_EQ(tuning->findChildren<QAbstractState*>(Qt::FindDirectChildrenOnly).size(), 5);
    now += 1s;
    ASSERT_TRUE(run());
    EXPECT_EQ(entries, (std::vector<std::string>{"Initialising", "Moving", "FinalisingError"}));
    EXPECT_EQ(later->reshaped().sends, 2);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].problem, ControlTimeout().problem);

    // While it runs, the sub-machine stays: the set-up is refused.
    bool refused = false;
    QObject::connect(tuning->findChild<QAbstractState*>(QStringLiteral("Moving")), &QAbstractState::entered, tuning,
                     [&] {
                         zv::test::expectLoggedThrow<LogicError>(
                             [&] { tuning->setup(helper, analyser()); },
                             "The discrete-position state DACTuning cannot be set up again while it runs");
                         refused = true;
                     });
    now += 1s;
    ASSERT_TRUE(run());
    EXPECT_TRUE(refused);
    EXPECT_EQ(later->reshaped().sends, 4);
}

TEST(DacTuningSetup, NeedsAHelperWithItsHardware)
{
    // A helper without devices has no hardware abstraction.
    std::atomic<bool> abort{false};
    zv::test::RecordingDelayProvider delays;
    const auto withoutDevices =
        std::make_shared<CalibrationHelper>(nullptr, nullptr, tuningConfiguration(), abort, analyser(), 0.5, &delays);
    TraceableStateMachine machine(QStringLiteral("tuningMachine"));
    DacTuningState state(&machine);
    zv::test::expectLoggedThrow<LogicError>(
        [&] { state.setup(withoutDevices, analyser()); },
        "The discrete-position state DACTuning needs a calibration helper with its hardware");
    EXPECT_TRUE(state.children().isEmpty());
}

} // namespace
} // namespace zv::devices::test
