// The calibration hardware over the emulated camera and control unit behind the optical bench:
// what each operation sends, as the emulated unit receives it, and how a lost device ends it.

#include <devices/testing/EmulatedInstrumentFixture.h>

#include "devices/UserErrors.h"
#include "devices/state/HardwareAbstraction.h"

#include <hardware/DeviceLifeCycle.h>
#include <hardware/Disconnection.h>
#include <hardware/ModuleType.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/ZVControl.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testbench/OpticalBench.h>
#include <hardware/testing/EventLoop.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>

#include <stdexcept>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using state::HardwareAbstraction;

// Leaves out the PINGHOST lines, which would otherwise turn up at unpredictable places and break
// the exact comparisons below. Every kept line ends in a newline, so expected texts can be built
// by plain concatenation, and no lines at all give "".
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        if (line != "PINGHOST")
            text += line + "\n";
    return text;
}

// Parameters whose values can each be recognised in the lines sent. The three trajectory points
// use three different positions, none in ascending order of step, so the index lookup is really
// exercised.
CalibRoiParams calibration()
{
    CalibRoiParams params;
    // All six coefficients differ, which makes their order in the sent line checkable: "MEMS FOU
    // 2" carries -0.05, 0.1, 0.004, 0.003, 0.01, 0.02, so the second list's value comes before the
    // first's and the fourth's before the third's.
    params.tm1Calib = CalibRoiParams::tm1Calib_t({0.1, 0.02}, {-0.05, 0.01}, {0.003}, {0.004});
    params.opdPos = 501;
    params.opdTraj.insert(0, 501);
    params.opdTraj.insert(1600, 502);
    params.opdTraj.insert(2800, 500);
    return params;
}

/// The hardware abstraction over the instrument; the configuration's TM1 and OPD3 preparation
/// positions differ, and the calibration and acquisition modes have their own exposures.
class CalibrationHardware : public ::testing::Test
{
protected:
    // Static because it is called from a member initialiser, before the fixture is complete.
    static Configuration configuration()
    {
        auto configuration = instrumentConfiguration();
        configuration.calibration.tm1Global.armPrepPos = 1000;
        configuration.calibration.opd3Global.armPrepPos = 3000;
        // Gives a trigger period of 1000000 / 30 = 33333, distinct from the 20000 in use
        // otherwise, so the TRG lines show which of the two is in force. The TM1 preparation takes
        // its period from this OPD3 setting as well.
        configuration.calibration.opd3Global.fps = 30;
        return configuration;
    }

    // Starts in white light mode, so a calibration (600) or acquisition (700) exposure seen later
    // must come from the operation under test.
    void SetUp() override
    {
        instrument.camera().updateModeSettings(CameraMode::Calibration, 600, 0.0);
        instrument.camera().updateModeSettings(CameraMode::Acquisition, 700, 0.0);
        instrument.camera().setMode(CameraMode::WhiteLight);
        // Collects each reported loss in order; tests check the count as well as the kind, since a
        // loss must be reported once and not merely at least once.
        QObject::connect(hardware.get(), &HardwareAbstraction::connectionLost,
                         [this](const ZVError& error) { lost.push_back(error); });
        // Lines sent while connecting and setting up must reach the unit before the clear, or they
        // would appear in the first received() of a test.
        instrument.sync();
        instrument.unit().clear();
    }

    /// What the unit received since the last call.
    std::string received()
    {
        // Syncs first so that lines still on their way are counted in this call and not in the
        // next. Tests also call this with the result unused, just to discard what the setup of a
        // step has sent.
        instrument.sync();
        const auto text = joined(instrument.unit().lines());
        instrument.unit().clear();
        return text;
    }

    // Declared before the abstraction, which is built from its camera, control and configuration;
    // members are initialised in declaration order and destroyed in reverse, so the instrument
    // also outlives it.
    EmulatedInstrument instrument{configuration()};
    std::shared_ptr<HardwareAbstraction> hardware =
        HardwareAbstraction::create(instrument.camera(), instrument.control(), instrument.configuration());
    std::vector<ZVError> lost;
};

// The lookup table holds the distinct trajectory positions in ascending order, and the trajectory
// refers to them by index: 500, 501, 502 become 0, 1, 2, so the points 0:501, 1600:502, 2800:500
// are sent as "0 1 1600 2 2800 0". The move to 501 is the opdPos of the parameters; the later move
// to 500 is a separate one that comes after "FT SET 0".
const std::string OPD3_PREPARATION = "MEMS BM SET OBJ\n"
                                     "MEMS FOU 0\n"
                                     "MEMS FOU 2 -0.05000 0.10000 0.00400 0.00300 0.01000 0.02000\n"
                                     "OPD LUT SET 500 -200 100 300 -150 50 50 501 -200 100 300 -150 50 50 502 -200 100 "
                                     "300 -150 50 50 END\n"
                                     "OPD TRA SET 0 1 1600 2 2800 0 END\n"
                                     "OPD MV 501 -200 100 300 -150 50 50 END\n"
                                     "FT SET 0\n"
                                     "OPD MV 500 -200 100 300 -150 50 50 END\n"
                                     "MEMS BM SET REF\n"
                                     "TRG 33333 600 400\n";
// Sends the same coefficients but no lookup table, trajectory or move, and clears the REF beam
// where the OPD3 preparation sets it.
const std::string TM1_PREPARATION = "MEMS BM SET OBJ\n"
                                    "MEMS FOU 0\n"
                                    "MEMS FOU 2 -0.05000 0.10000 0.00400 0.00300 0.01000 0.02000\n"
                                    "FT SET 0\n"
                                    "MEMS BM CLE REF\n"
                                    "TRG 33333 600 400\n";
// No coefficients and no "FT SET": these callers leave the calibration alone, even when parameters
// are passed, and keep the 20000 period.
const std::string DEFAULT_PREPARATION = "MEMS BM SET OBJ\n"
                                        "TRG 20000 600 400\n"
                                        "MEMS BM SET REF\n";
// The part of finalise common to all callers. The 0 is the full turn position found at initialise;
// a different saved value would be sent in its place.
const std::string RESTORE = "FT SET 0\n"
                            "TRG 20000 600 400\n";

// Runs prepare and restore for seven callers against exact texts, so an added, missing or
// reordered line fails here.
TEST_F(CalibrationHardware, EachCallerPreparesAndRestoresItsOwnWay)
{
    struct Case
    {
        HardwareAbstraction::Caller caller;
        std::string prepared;
        double exposure; // of the camera mode left current
        std::string restored;
    };
    // Tm1Global is the only case left in calibration mode (600), and the only one that sets the
    // REF beam again on restoring, as its preparation cleared it. SingleHologramSet alone adds
    // "LSR 0".
    const std::vector<Case> cases{
        {HardwareAbstraction::PreCalibrationCheck, OPD3_PREPARATION, 700, RESTORE},
        {HardwareAbstraction::Tm1Global, TM1_PREPARATION, 600, RESTORE + "MEMS BM SET REF\n"},
        {HardwareAbstraction::Opd3Global, OPD3_PREPARATION, 700, RESTORE},
        {HardwareAbstraction::PostCalibrationCheck, OPD3_PREPARATION, 700, RESTORE},
        {HardwareAbstraction::SoftwareAutofocus, DEFAULT_PREPARATION, 700, RESTORE},
        {HardwareAbstraction::DacTuning, DEFAULT_PREPARATION, 700, RESTORE},
        {HardwareAbstraction::SingleHologramSet, DEFAULT_PREPARATION, 700, RESTORE + "LSR 0\n"},
    };
    const auto params = calibration();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.caller));
        // A fresh abstraction has sent no calibration yet.
        auto fresh = HardwareAbstraction::create(instrument.camera(), instrument.control(), instrument.configuration());
        // Undoes the mode left by the previous case; without it a caller that failed to switch
        // mode could pass on the exposure of the one before.
        instrument.camera().setMode(CameraMode::WhiteLight);
        // The single hologram set leaves with the laser off and grabbing stopped.
        instrument.control().laser().setLaser(1);
        instrument.camera().setCapture(true);
        // Drops the lines caused by switching the laser on, so that the next comparison holds the
        // preparation alone.
        received();
        // DAC tuning has no calibration to apply, and must be able to prepare with null
        // parameters.
        const bool prepared = c.caller == HardwareAbstraction::DacTuning
                                  ? fresh->initialise(c.caller, nullptr, nullptr)
                                  : fresh->initialise(c.caller, &params, nullptr);
        EXPECT_TRUE(prepared);
        EXPECT_EQ(received(), c.prepared);
        EXPECT_DOUBLE_EQ(instrument.camera().currentExposure(), c.exposure);
        fresh->finalise(c.caller);
        EXPECT_EQ(received(), c.restored);
        if (c.caller == HardwareAbstraction::SingleHologramSet) {
            // Grabbing stops asynchronously, so the state is awaited through the event loop and
            // not read directly after finalise.
            EXPECT_TRUE(testing::processEventsUntil([&] { return !instrument.camera().isCapturing(); }));
        }
        // The other callers leave laser and grabbing on, so both are put back here for the next
        // case. The wait is an ASSERT because a camera still grabbing would spoil every case after
        // it.
        instrument.control().laser().setLaser(0);
        instrument.camera().setCapture(false);
        ASSERT_TRUE(testing::processEventsUntil([&] { return !instrument.camera().isCapturing(); }));
    }
    EXPECT_TRUE(lost.empty());
}

// Uses positions other than the defaults: with a saved full turn position of 0, restoring it could
// not be told from the "FT SET 0" of the preparation.
TEST_F(CalibrationHardware, FinaliseRestoresTheArmPositionsAndTriggerSavedByInitialise)
{
    auto& arm = instrument.control().arm();
    arm.setPreparationPosition(123);
    arm.setFullTurnPosition(45);
    received();
    const auto params = calibration();
    ASSERT_TRUE(hardware->initialise(HardwareAbstraction::Tm1Global, &params, nullptr));
    // 1000 is the TM1 preparation position of the configuration, not the 3000 of OPD3.
    EXPECT_EQ(arm.preparationPosition(), 1000);
    EXPECT_EQ(arm.fullTurnPosition(), 0);
    received();
    hardware->finalise(HardwareAbstraction::Tm1Global);
    // The full turn position comes back as "FT SET 45". The preparation position causes no line of
    // its own, so it is checked through the getter below.
    EXPECT_EQ(received(), "FT SET 45\nTRG 20000 600 400\nMEMS BM SET REF\n");
    EXPECT_EQ(arm.preparationPosition(), 123);
    EXPECT_EQ(arm.fullTurnPosition(), 45);
}

// A bad frame rate must not fail the preparation: it warns, keeps 20000 and goes on.
TEST_F(CalibrationHardware, AFrameRateWithoutAPeriodKeepsTheTriggerPeriod)
{
    const auto params = calibration();
    // Each value defeats a different check: 0 would divide by zero, -5 gives a negative period,
    // NaN makes a test such as fps <= 0 false, and 1e-30 is positive but gives a period of 1e36,
    // beyond any integer type.
    for (const double fps : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), 1e-30}) {
        SCOPED_TRACE(fps);
        auto configuration = instrument.configuration();
        configuration.calibration.opd3Global.fps = fps;
        auto odd = HardwareAbstraction::create(instrument.camera(), instrument.control(), configuration);
        zv::test::LogCapture log;
        ASSERT_TRUE(odd->initialise(HardwareAbstraction::Tm1Global, &params, nullptr));
        // Looks for the trigger line only; the rest of the preparation is compared in full
        // elsewhere.
        EXPECT_NE(received().find("TRG 20000 600 400\n"), std::string::npos);
        EXPECT_TRUE(log.contains("Invalid calibration frame rate", spdlog::level::warn));
        odd->finalise(HardwareAbstraction::Tm1Global);
        received();
    }
}

// The abstraction remembers what it has sent, and that memory survives finalise. Tests that expect
// a full preparation therefore need an instance that has sent no calibration.
TEST_F(CalibrationHardware, ACalibrationIsSentOnceAcrossRepeatedInitialise)
{
    auto params = calibration();
    ASSERT_TRUE(hardware->initialise(HardwareAbstraction::PreCalibrationCheck, &params, nullptr));
    EXPECT_EQ(received(), OPD3_PREPARATION);
    hardware->finalise(HardwareAbstraction::PreCalibrationCheck);
    received();
    ASSERT_TRUE(hardware->initialise(HardwareAbstraction::PreCalibrationCheck, &params, nullptr));
    // Coefficients, lookup table, trajectory and the move to 501 are gone; the beams, full turn
    // position, move to 500 and trigger are sent each time, as finalise or other callers may have
    // changed them.
    EXPECT_EQ(received(), "MEMS BM SET OBJ\nFT SET 0\nOPD MV 500 -200 100 300 -150 50 50 END\nMEMS BM SET REF\n"
                          "TRG 33333 600 400\n");
    // A changed trajectory alone is sent again, the coefficients not.
    params.opdTraj.insert(2800, 502);
    // The point at 2800 now holds 502 in place of 500, so only 501 and 502 remain and are
    // renumbered 0 and 1: the trajectory becomes "0 0 1600 1 2800 1". Both kinds are updated, yet
    // the unchanged coefficients produce no line.
    hardware->updateCalibration(1, params, nullptr);
    hardware->updateCalibration(2, params, nullptr);
    EXPECT_EQ(received(), "OPD LUT SET 501 -200 100 300 -150 50 50 502 -200 100 300 -150 50 50 END\n"
                          "OPD TRA SET 0 0 1600 1 2800 1 END\n"
                          "OPD MV 501 -200 100 300 -150 50 50 END\n");
}

TEST_F(CalibrationHardware, AnUnknownCallerOrKindIsNotImplemented)
{
    const auto params = calibration();
    // The cast value 7 matches none of the callers handled. The LogicError must reach the caller
    // and not be turned into a connection loss, which the empty list at the end confirms.
    zv::test::expectLoggedThrow<LogicError>(
        [&] { hardware->initialise(static_cast<HardwareAbstraction::Caller>(7), &params, nullptr); },
        "Not implemented");
    // The object beam is switched on first; nothing of a procedure follows.
    EXPECT_EQ(received(), "MEMS BM SET OBJ\n");
    zv::test::expectLoggedThrow<LogicError>([&] { hardware->updateCalibration(3, params, nullptr); },
                                            "Not implemented");
    EXPECT_EQ(received(), "");
    EXPECT_TRUE(lost.empty());
}

// Follows one launch and stop through the lines sent, the camera and the state of the bench.
TEST_F(CalibrationHardware, ArmLaunchStopAndParking)
{
    EXPECT_TRUE(hardware->launchArm(0.5f));
    EXPECT_TRUE(testing::processEventsUntil([&] { return instrument.camera().isCapturing(); }));
    const auto launched = received();
    // Only the first line is fixed: the laser goes on before anything else. With no newline at
    // all, npos + 1 wraps to 0 and the comparison fails on an empty string instead of throwing.
    EXPECT_EQ(launched.substr(0, launched.find('\n') + 1), "LSR RI 1\n");
    EXPECT_TRUE(instrument.bench().state().armRotating);
    EXPECT_TRUE(hardware->stopArm());
    EXPECT_TRUE(testing::processEventsUntil([&] { return !instrument.camera().isCapturing(); }));
    const auto stopped = received();
    EXPECT_NE(stopped.find("LSR 0\n"), std::string::npos) << stopped;
    EXPECT_FALSE(instrument.bench().state().laserOn);
    hardware->sendArmToPreparationPos();
    EXPECT_TRUE(lost.empty());
}

TEST_F(CalibrationHardware, TimeoutsPixelSizeAndDacSupport)
{
    // Both values fit 1500 ms divided by the speed: 1500 / 0.5 = 3000 and 1500 / 2 = 750, so a
    // slower arm gets more time.
    EXPECT_EQ(hardware->fullTurnTimeout(0.5f), 3000ms);
    EXPECT_EQ(hardware->fullTurnTimeout(2.0f), 750ms);
    EXPECT_EQ(hardware->armToPositionTimeout(), 2000ms);
    // The emulated unit reports electronics revision 2.
    EXPECT_TRUE(hardware->supportsDynamicDacTuning());
    auto expected = instrument.camera().pixelSize();
    EXPECT_EQ(hardware->cameraPixelSize().width().value(), expected.width().value());
}

TEST_F(CalibrationHardware, RelaysFullTurnsArmStopsAndFrames)
{
    int fullTurns = 0;
    int armStops = 0;
    // Atomic because it is counted on the frame thread while the test thread polls it.
    std::atomic<int> frames{0};
    QObject::connect(hardware.get(), &HardwareAbstraction::fullTurn, [&] { ++fullTurns; });
    QObject::connect(hardware.get(), &HardwareAbstraction::armStopped, [&] { ++armStops; });
    // Direct: emitted on the thread that delivers the frames.
    QObject::connect(
        hardware.get(), &HardwareAbstraction::newImage, hardware.get(),
        [&](const PlaneData<unsigned char>&) { ++frames; }, Qt::DirectConnection);
    const auto params = calibration();
    ASSERT_TRUE(hardware->initialise(HardwareAbstraction::SingleHologramSet, &params, nullptr));
    ASSERT_TRUE(hardware->launchArm(1.0f));
    // A full turn takes 30 frames of the emulated camera: generous under the sanitizers.
    EXPECT_TRUE(testing::processEventsUntil([&] { return fullTurns >= 1 && frames >= 30; }, 120s));
    ASSERT_TRUE(hardware->stopArm());
    hardware->sendArmToPreparationPos();
    // The stop is signalled some time after the call returns, so events must be processed until it
    // arrives.
    EXPECT_TRUE(testing::processEventsUntil([&] { return armStops >= 1; }));
    hardware->finalise(HardwareAbstraction::SingleHologramSet);
    EXPECT_TRUE(lost.empty());
}

/// DAC tuning through the abstraction on the bench, with a gain for every DAC of the range.
class CalibrationHardwareTuning : public CalibrationHardware
{
protected:
    // The base setup has to run first, as it connects and clears the instrument. A failed ASSERT
    // in here keeps the test body from running.
    void SetUp() override
    {
        CalibrationHardware::SetUp();
        auto truth = instrument.bench().truth();
        // Without noise the measured images, and so the choice of DAC, do not vary at random.
        truth.noise = 0;
        instrument.bench().setTruth(truth);
        ASSERT_TRUE(hardware->initialise(HardwareAbstraction::DacTuning, nullptr, nullptr));
        // Both ends are included. The gains run from 0.295 at 95 to 0.3 at 100 and all differ, so
        // a gain identifies its DAC.
        for (std::uint64_t dac = 95; dac <= 100; ++dac)
            params.dacGainLut[dac] = 0.2 + static_cast<double>(dac) / 1000;
        params.dacStart = 95;
        params.dacEnd = 100;
    }

    CalibGlobalParams params;
    std::atomic<bool> abort{false};
};

// The expected DAC is not fixed, only its range; what is checked is that the gain stored belongs
// to the DAC actually set, for example 0.297 for 97.
TEST_F(CalibrationHardwareTuning, TunesThenPutsGrabbingAndTheLaserBack)
{
    ASSERT_TRUE(hardware->tuneAndSetDAC(params, abort));
    // The bench changes as the unit takes the lines, so its DAC may only be read after a sync.
    instrument.sync();
    const auto chosen = static_cast<std::uint64_t>(instrument.bench().state().dac);
    EXPECT_GE(chosen, 95u);
    EXPECT_LE(chosen, 100u);
    EXPECT_DOUBLE_EQ(instrument.camera().modeGain(CameraMode::Acquisition), params.dacGainLut.at(chosen));
    EXPECT_EQ(instrument.control().laser().laser(), 0);
    EXPECT_FALSE(instrument.bench().state().laserOn);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !instrument.camera().isCapturing(); }));
}

// An abort leaves as an exception, not through connectionLost, and must not change the acquisition
// gain.
TEST_F(CalibrationHardwareTuning, AnAbortIsReportedAfterPuttingThemBack)
{
    const double gain = instrument.camera().modeGain(CameraMode::Acquisition);
    // Set before the call, so the tuning finds the abort already requested.
    abort = true;
    zv::test::expectThrowWithMessage<std::runtime_error>([&] { hardware->tuneAndSetDAC(params, abort); },
                                                         "Aborted by user");
    EXPECT_DOUBLE_EQ(instrument.camera().modeGain(CameraMode::Acquisition), gain);
    EXPECT_EQ(instrument.control().laser().laser(), 0);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !instrument.camera().isCapturing(); }));
    EXPECT_TRUE(lost.empty());
}

TEST_F(CalibrationHardwareTuning, ABestDacWithoutGainStillPutsGrabbingAndTheLaserBack)
{
    // Grabbing and the laser on before: both stay on; off before: both go back off.
    for (const bool onBefore : {false, true}) {
        SCOPED_TRACE(onBefore);
        instrument.control().laser().setLaser(onBefore ? 1 : 0);
        instrument.camera().setCapture(onBefore);
        // Waits until grabbing has really reached the wanted state; otherwise the tuning could
        // take note of the old one and restore that.
        ASSERT_TRUE(testing::processEventsUntil([&] { return instrument.camera().isCapturing() == onBefore; }));
        params.dacGainLut.clear();
        // With an empty table the gain lookup fails with out_of_range, after which the laser and
        // grabbing must still be put back to what they were before the call.
        EXPECT_THROW(hardware->tuneAndSetDAC(params, abort), std::out_of_range);
        instrument.sync();
        EXPECT_EQ(instrument.control().laser().laser(), onBefore ? 1 : 0);
        EXPECT_EQ(instrument.bench().state().laserOn, onBefore);
        EXPECT_TRUE(testing::processEventsUntil([&] { return instrument.camera().isCapturing() == onBefore; }));
    }
    EXPECT_TRUE(lost.empty());
}

/// The control unit lost before the first call that reaches it; it stays lost: its port refuses to
/// open again (else the host reconnects at once, and its fresh start, which resets the arm's
/// state, may come between two of the calls) and the next try is a long delay away.
class CalibrationHardwareLostUnit : public CalibrationHardware
{
protected:
    // The delay and the refusal to open are in place before the disconnection, since the host
    // tries to reconnect at once.
    void SetUp() override
    {
        CalibrationHardware::SetUp();
        useShortReconnectionDelayForTesting(60s);
        instrument.unit().setOpenAllowed(false);
        simulateDisconnection(ModuleType::Control);
        // The device's own events: the loss, then the port that does not open again; what follows
        // comes from the calls.
        ASSERT_TRUE(testing::processEventsUntil([&] { return !instrument.control().isReady() && lost.size() >= 2; }));
        // Exactly two losses are expected from the device itself. They are cleared at the end so
        // that each test counts only those its own calls cause.
        ASSERT_EQ(lost.size(), 2u);
        for (const ZVError& error : lost)
            EXPECT_EQ(error.problem, ControlDisconnection().problem);
        lost.clear();
    }
};

// All operations run against the same lost unit, and each must report the loss afresh, even though
// earlier ones already did.
TEST_F(CalibrationHardwareLostUnit, EachOperationReportsOneControlDisconnectionAndFallsBack)
{
    const auto params = calibration();
    struct Case
    {
        // Shown in the trace, as a std::function cannot tell which operation failed.
        const char* name;
        std::function<bool()> operation; // false: the fallback
    };
    // finalise and sendArmToPreparationPos give no result to check, so their wrappers return false
    // to fit the loop; for them the single report is the real check.
    const std::vector<Case> cases{
        {"initialise", [&] { return hardware->initialise(HardwareAbstraction::Opd3Global, &params, nullptr); }},
        {"finalise",
         [&] {
             hardware->finalise(HardwareAbstraction::Tm1Global);
             return false;
         }},
        {"launchArm", [&] { return hardware->launchArm(1.0f); }},
        {"stopArm", [&] { return hardware->stopArm(); }},
        {"sendArmToPreparationPos",
         [&] {
             hardware->sendArmToPreparationPos();
             return false;
         }},
        {"tuneAndSetDAC", [&] { return hardware->tuneAndSetDAC(CalibGlobalParams{}, std::atomic<bool>{false}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the operation, so that the count of one is that of this case alone.
        lost.clear();
        EXPECT_FALSE(c.operation());
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_EQ(lost[0].problem, ControlDisconnection().problem);
    }
    // launchArm stopped at the laser: grabbing never started.
    EXPECT_FALSE(instrument.camera().isCapturing());
}

// Called directly, updateCalibration lets the Disconnection through and emits nothing, unlike
// initialise, which returns false and reports it. A direct caller must handle the exception
// itself.
TEST_F(CalibrationHardwareLostUnit, AnUpdateOutsideTheCatcherThrows)
{
    EXPECT_THROW(hardware->updateCalibration(1, calibration(), nullptr), Disconnection);
    EXPECT_TRUE(lost.empty());
}

/// A procedure under way (the TM1 correction's preparation done) when the camera is unplugged; the
/// camera is still there to be found again, so it reconnects.
class CalibrationHardwareLostCamera : public CalibrationHardware
{
protected:
    // The preparation must succeed and its lines must have arrived before a test installs its
    // observer, so that the observer sees only what the test sends.
    void SetUp() override
    {
        CalibrationHardware::SetUp();
        const auto params = calibration();
        ASSERT_TRUE(hardware->initialise(HardwareAbstraction::Tm1Global, &params, nullptr));
        instrument.sync();
    }

    // The observer captures the fixture, so it is removed before the fixture's members go. Doing
    // it here covers a test that an ASSERT ends early.
    void TearDown() override { instrument.unit().setLineObserver(nullptr); }

    // Written by the line observer on the port's writing thread.
    std::atomic<bool> tried{false};
    // Holds whether the camera was really removed, while tried only records the attempt; a failed
    // removal thus shows up as such and is not repeated.
    std::atomic<bool> removed{false};
};

// The loss can be noticed twice, by the camera's own event and by a call that touches the camera,
// but must be reported once.
TEST_F(CalibrationHardwareLostCamera, ItsOwnLossEventDuringAnOperationIsReportedOnce)
{
    // Unplugged while the arm launch is under way: when the unit takes the laser line.
    instrument.unit().setLineObserver([&](const std::string& line) {
        // The exchange lets only the first laser line remove the camera, should the same line be
        // sent again.
        if (line == "LSR RI 1" && !tried.exchange(true))
            removed = instrument.cameraController().removeCamera();
    });
    // The camera call swallows the loss itself; the launch goes on.
    EXPECT_TRUE(hardware->launchArm(1.0f));
    // Once synced, the unit has taken the laser line and the observer has run, so the flag can be
    // checked.
    instrument.sync();
    ASSERT_TRUE(removed);
    // Waits for the report and for the camera to be back, so the stop and finalise below work on a
    // reconnected camera.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !lost.empty() && instrument.camera().isReady(); }));
    EXPECT_TRUE(hardware->stopArm());
    hardware->finalise(HardwareAbstraction::Tm1Global);
    instrument.sync();
    // Checked only after stopping and finalising, so a second report made by either of them would
    // be counted too.
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].problem, CameraDisconnection().problem);
}

} // namespace
} // namespace zv::devices::test
