#include "EmulatedInstrumentFixture.h"

#include <devices/impls/CalibrationHelper.h>
#include <devices/impls/CalibrationsManager.h>
#include <devices/impls/HologramsAnalyser.h>
#include <devices/impls/ICalibrationError.h>
#include <devices/state/HardwareAbstraction.h>
#include <devices/utils/FringeQualityEstimator.h>

#include <diagnostics/Diagnose.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlMems.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/TemporaryDir.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QFuture>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using calibration::CalibId;
using namespace std::chrono_literals;

/// The helper with its centring steps reachable.
class OpenHelper : public CalibrationHelper
{
public:
    using CalibrationHelper::CalibrationHelper;
    using CalibrationHelper::centerTMSpot;
    using CalibrationHelper::fillFineOpdLut;
    using CalibrationHelper::getSpotPosition;
};

HologramsAnalyser& analyser()
{
    static HologramsAnalyser analyser({1024, 1024}, {512, 512}, 1.0f,
                                      [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    return analyser;
}

/// The configuration the helper works with: mirror gains that bring the bench's spot in within a
/// few steps, the main mirror's axes wired as the camera's (the camera's y grows downwards), no
/// settling time after OPD moves, OPD limits 400 to 650.
Configuration helperConfiguration()
{
    Configuration configuration = instrumentConfiguration();
    for (auto& mirror : configuration.calibration.mems) {
        mirror.px = 0.002;
        mirror.py = 0.002;
        mirror.stable = 0.08;
    }
    configuration.calibration.mems[0].memsSwap = 0;
    configuration.calibration.mems[0].memsSignY = -1;
    configuration.control.opdMemsDampeningMs = 0;
    configuration.calibration.wavySearchSpotThreshold = 1000;
    configuration.calibration.referenceSearchSpotThreshold = 1000;
    configuration.calibration.opdDynamic = false;
    return configuration;
}

/// The lost-spot reports are trace lines.
class DevicesTraceLevel
{
public:
    DevicesTraceLevel() : m_level(logger::getLogger("Devices")->level())
    {
        logger::getLogger("Devices")->set_level(spdlog::level::trace);
    }
    ~DevicesTraceLevel() { logger::getLogger("Devices")->set_level(m_level); }
    DevicesTraceLevel(const DevicesTraceLevel&) = delete;
    DevicesTraceLevel& operator=(const DevicesTraceLevel&) = delete;

private:
    spdlog::level::level_enum m_level;
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        if (line != "PINGHOST")
            text += line + "\n";
    return text;
}

/// The instrument on the bench with a helper over it, on this thread as device thread. The main
/// mirror's path is flat and noiseless, the reference beam blocked: the calibration camera sees
/// the laser spot, displaced by the main mirror's error.
class HelperOnTheBench : public ::testing::Test
{
protected:
    explicit HelperOnTheBench(const Configuration& configuration = helperConfiguration())
        : instrument(configuration), configuration(configuration)
    {
        auto truth = instrument.bench().truth();
        truth.tm1Constant = {0, 0};
        truth.tm1Cos = {};
        truth.tm1Sin = {};
        truth.noise = 0;
        instrument.bench().setTruth(truth);
        auto& control = instrument.control();
        control.laser().setLaser(1);
        control.laser().setTemporaryResistance(200);
        control.laser().setReferenceBeam(false);
        instrument.camera().setMode(CameraMode::Calibration);
        instrument.camera().setCapture(true);
        helper = std::make_shared<OpenHelper>(&instrument.camera(), &control, this->configuration, abort, analyser(),
                                              0.5, &delays);
    }

    /// Moves the spot's centre to the main mirror position (x, y).
    void setMainMirrorTruth(double x, double y)
    {
        auto truth = instrument.bench().truth();
        truth.tm1Constant = {x, y};
        instrument.bench().setTruth(truth);
    }

    void darken()
    {
        instrument.control().laser().setLaser(0);
        instrument.sync();
        instrument.dropFrame();
    }

    EmulatedInstrument instrument;
    Configuration configuration;
    std::atomic<bool> abort{false};
    zv::test::RecordingDelayProvider delays;
    std::shared_ptr<OpenHelper> helper;
};

TEST_F(HelperOnTheBench, CentringTheMainMirrorBringsTheSpotIntoTheStableBand)
{
    // The bench's main-mirror error maps onto both wire axes; the centring must find the centre
    // whatever the offset's direction.
    const std::vector<std::pair<double, double>> offsets{{0.003, 0}, {0, -0.003}, {-0.002, 0.002}};
    for (const auto& [offsetX, offsetY] : offsets) {
        SCOPED_TRACE(::testing::Message() << offsetX << ", " << offsetY);
        setMainMirrorTruth(offsetX, offsetY);
        double x = 0;
        double y = 0;
        instrument.control().mems().setMain({x, y}, true);
        instrument.sync();
        instrument.dropFrame();
        delays.clear();
        ASSERT_TRUE(helper->centerTMSpot(0, x, y));
        // The caller holds the last commanded position, and the mirror is there.
        EXPECT_EQ(instrument.control().mems().main(), std::make_pair(x, y));
        instrument.sync();
        instrument.dropFrame();
        double spotX = 0;
        double spotY = 0;
        ASSERT_TRUE(helper->getSpotPosition(spotX, spotY, false));
        EXPECT_LT(std::hypot(spotX, spotY), configuration.calibration.mems[0].stable);
        // 50 ms after each move, through the delay provider.
        ASSERT_FALSE(delays.delays().empty());
        for (const auto delay : delays.delays())
            EXPECT_EQ(delay, 50ms);
    }
}

TEST_F(HelperOnTheBench, ADarkFrameLosesTheSpotWithoutAMove)
{
    darken();
    DevicesTraceLevel trace;
    for (const int index : {0, 3}) {
        SCOPED_TRACE(index);
        zv::test::LogCapture log;
        instrument.unit().clear();
        const auto mirrorsBefore = instrument.bench().state();
        double x = index == 0 ? 0.01 : 120;
        double y = index == 0 ? -0.02 : -80;
        const double startX = x;
        const double startY = y;
        EXPECT_FALSE(helper->centerTMSpot(index, x, y));
        EXPECT_EQ(x, startX);
        EXPECT_EQ(y, startY);
        instrument.sync();
        EXPECT_EQ(joined(instrument.unit().lines()), "");
        EXPECT_EQ(instrument.bench().state().tm1, mirrorsBefore.tm1);
        EXPECT_EQ(log.matching("Lost spot").size(), 1u);
    }
}

TEST_F(HelperOnTheBench, AMoveThatWouldReachTheLimitRaisesTheMirrorsErrorAndKeepsThePosition)
{
    // The spot sits left of centre for a mirror at the start, so each correction is positive.
    struct Case
    {
        int index;
        double startX;
        double truthX;
        std::string message;
        bool auxiliary;
    };
    const std::vector<Case> cases{
        {0, 0.9795, 0.9815, "Reached MAIN MEMS limits, can not continue process.", false},
        {0, -0.9795, -0.9815, "Reached MAIN MEMS limits, can not continue process.", false},
        {3, 4012.0, 0.002, "Reached Aux MEMS limits, can not continue process.", true},
        {3, -4012.0, -0.002, "Reached Aux MEMS limits, can not continue process.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.index << " from " << c.startX);
        setMainMirrorTruth(c.truthX, 0);
        const double mainX = c.auxiliary ? 0.0 : c.startX;
        instrument.control().mems().setMain({mainX, 0}, true);
        instrument.sync();
        instrument.dropFrame();
        double x = c.startX;
        double y = 0;
        try {
            helper->centerTMSpot(c.index, x, y);
            ADD_FAILURE() << "no limit error";
        } catch (const CalibrationTm1LimitError& error) {
            EXPECT_FALSE(c.auxiliary);
            EXPECT_EQ(std::string(error.what()), c.message);
        } catch (const CalibrationTmAuxLimitError& error) {
            EXPECT_TRUE(c.auxiliary);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(x, c.startX);
        EXPECT_EQ(y, 0.0);
    }
}

TEST_F(HelperOnTheBench, AMirrorIndexOutsideTheSixIsRefusedBeforeAnyMove)
{
    for (const int index : {-1, 6}) {
        double x = 0;
        double y = 0;
        EXPECT_THROW(helper->centerTMSpot(index, x, y), std::out_of_range);
    }
}

TEST_F(HelperOnTheBench, OptimizingTm4GivesUpAfterThirtyLostSpots)
{
    darken();
    DevicesTraceLevel trace;
    zv::test::LogCapture log;
    EXPECT_FALSE(helper->optimizeTM4({5, -5}));
    EXPECT_EQ(log.matching("Lost spot: tm4").size(), 30u);
}

TEST_F(HelperOnTheBench, OptimizingTm4StartsFromTheCachedPositionPlusTheOffset)
{
    // A spot just off centre: one correction puts it in the band.
    setMainMirrorTruth(0.0001, 0);
    instrument.control().mems().setAuxiliary(3, {40, 60});
    instrument.sync();
    instrument.dropFrame();
    EXPECT_TRUE(helper->optimizeTM4({10, -20}));
    const auto [x, y] = instrument.control().mems().auxiliary(3);
    // One correction of at most 4095 x 0.002 around the start (50, 40).
    EXPECT_NEAR(x, 50, 8.2);
    EXPECT_NEAR(y, 40, 8.2);
}

TEST_F(HelperOnTheBench, TheAbortIsCheckedBeforeTheConnection)
{
    auto withoutCamera =
        std::make_shared<OpenHelper>(nullptr, &instrument.control(), configuration, abort, analyser(), 0.5, &delays);
    struct Case
    {
        std::string name;
        std::shared_ptr<OpenHelper> helper;
        bool abort;
        bool cancel;
        std::string expected; // the error's description, empty for none
    };
    const std::vector<Case> cases{
        {"ready", helper, false, false, ""},
        {"abort", helper, true, false, "CalibrationInterrupted"},
        {"cancelled calibration", helper, false, true, "CalibrationInterrupted"},
        {"abort without camera", withoutCamera, true, false, "CalibrationInterrupted"},
        {"without camera", withoutCamera, false, false, "Calibration aborted due to lost connection."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        abort = c.abort;
        c.helper->resetCalibrationFuture();
        if (c.cancel)
            c.helper->calibrationFutureInterface()->cancel();
        try {
            c.helper->throwOnAbortOrDisconnection();
            EXPECT_EQ(c.expected, "");
        } catch (const ICalibrationError& error) {
            EXPECT_EQ(error.description(), c.expected);
            EXPECT_EQ(std::string(error.what()), "");
            EXPECT_EQ(error.isConnectionLoss(), c.expected == "Calibration aborted due to lost connection.");
        }
    }
    abort = false;
    EXPECT_TRUE(helper->isReady());
    EXPECT_FALSE(withoutCamera->isReady());
}

TEST_F(HelperOnTheBench, SendingACalibrationMovesTheOpdOrSendsItsTrajectory)
{
    CalibRoiParams params;
    params.tm1Calib = CalibRoiParams::tm1Calib_t({0.1, 0.02}, {-0.05, 0.0}, {0.0}, {0.02});
    params.opdPos = 510;
    params.opdTraj.insert(0, 505);
    params.opdTraj.insert(1600, 506);
    struct Case
    {
        std::string name;
        bool opd3;
        bool opdDynamic;
        std::string expected;
    };
    const std::string tm1 = "MEMS FOU 0\nMEMS FOU 2 0.10000 0.05000 0.00000 -0.02000 0.02000 -0.00000\n";
    const std::string trajectory = "OPD LUT SET 505 -200 100 300 -150 50 50 506 -200 100 300 -150 50 50 END\n"
                                   "OPD TRA SET 0 0 1600 1 END\n";
    const std::vector<Case> cases{
        {"linked move", false, false, tm1 + "OPD MV 510 -200 100 300 -150 50 50 END\n"},
        {"opd3", true, false, tm1 + trajectory},
        {"dynamic opd", false, true, tm1 + trajectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configuration changed = configuration;
        changed.calibration.opd3 = c.opd3;
        changed.calibration.opdDynamic = c.opdDynamic;
        zv::test::LogCapture log;
        auto sender = std::make_shared<OpenHelper>(&instrument.camera(), &instrument.control(), changed, abort,
                                                   analyser(), 0.5, &delays);
        // The emulated unit's model can follow a trajectory.
        EXPECT_EQ(
            log.contains("OPD3 is disabled in the config, while the device has OPD3 capabilities", spdlog::level::err),
            !c.opd3);
        const CalibId id = sender->calibrations().addNewCalib(params, false);
        instrument.sync();
        instrument.unit().clear();
        delays.clear();
        sender->sendSetRoiCalib(id);
        instrument.sync();
        const std::string sent = joined(instrument.unit().lines());
        // The trajectory follows its table; the unit then moves to the arm's entry.
        EXPECT_EQ(sent.substr(0, c.expected.size()), c.expected);
        EXPECT_EQ(delays.delays(), std::vector<zv::test::RecordingDelayProvider::Duration>{100ms});
        // The same calibration again: nothing is sent.
        instrument.unit().clear();
        sender->sendSetRoiCalib(id);
        instrument.sync();
        EXPECT_EQ(joined(instrument.unit().lines()), "");
    }
}

TEST_F(HelperOnTheBench, TheBandPassCentreIsTheEnclosingCirclesCentre)
{
    EXPECT_EQ(helper->bandPass()[2], configuration.bandPassRadius);
    EXPECT_DOUBLE_EQ(helper->getBandpassCenter({0, 4, 2}, {0, 0, 0}), 2.0);
    EXPECT_DOUBLE_EQ(helper->bandPass()[0], 2.0);
    EXPECT_DOUBLE_EQ(helper->bandPass()[1], 0.0);
    EXPECT_EQ(helper->getBandpassCenter({3}, {7}), 0.0);
    EXPECT_EQ(helper->bandPass()[0], 3.0);
    EXPECT_EQ(helper->bandPass()[1], 7.0);
    EXPECT_EQ(helper->getBandpassCenter({}, {}), 0.0);
    EXPECT_EQ(helper->bandPass()[0], 0.0);
    EXPECT_EQ(helper->bandPass()[1], 0.0);
    EXPECT_EQ(helper->bandPass()[2], configuration.bandPassRadius);
}

TEST_F(HelperOnTheBench, PlainStateAndFreshFutures)
{
    EXPECT_EQ(helper->camera(), &instrument.camera());
    EXPECT_EQ(helper->control(), &instrument.control());
    EXPECT_EQ(&helper->config(), &configuration);
    EXPECT_EQ(&helper->hasAbortRequest(), &abort);
    EXPECT_NE(helper->hardware(), nullptr);
    EXPECT_EQ(helper->armFullSpeed(), 0.5);
    EXPECT_EQ(helper->carrierWaveMaxPos(), std::optional<int>(0));
    EXPECT_EQ(helper->wellplateUuid(), "");
    helper->setWellplateUuid("plate-1");
    helper->setWellplateUuid(helper->wellplateUuid());
    EXPECT_EQ(helper->wellplateUuid(), "plate-1");
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        auto* first = check ? helper->calibrationCheckFutureInterface() : helper->calibrationFutureInterface();
        first->reportStarted();
        if (check)
            helper->resetCalibrationCheckFuture();
        else
            helper->resetCalibrationFuture();
        auto* fresh = check ? helper->calibrationCheckFutureInterface() : helper->calibrationFutureInterface();
        EXPECT_FALSE(fresh->isStarted());
        EXPECT_FALSE(fresh->isRunning());
        EXPECT_EQ(fresh->progressMinimum(), 0);
        EXPECT_EQ(fresh->progressMaximum(), check ? 1 : 8);
    }
}

TEST_F(HelperOnTheBench, TheCalibratedCheckFinishesItsFutureOnSuccessAndOnFailure)
{
    CalibRoiParams params;
    params.opdPos = 505;
    const CalibId id = helper->calibrations().addNewCalib(params, false);
    {
        helper->resetCalibrationCheckFuture();
        QFuture<void> check = helper->calibrationCheckFutureInterface()->future();
        helper->calibrated(id);
        EXPECT_TRUE(check.isFinished());
        EXPECT_EQ(helper->calibrations().currentCalibId(), id);
        EXPECT_NO_THROW(check.waitForFinished());
    }
    {
        helper->resetCalibrationCheckFuture();
        QFuture<void> check = helper->calibrationCheckFutureInterface()->future();
        abort = true;
        zv::test::expectLoggedThrow<RuntimeError>([&] { helper->calibrated(id); },
                                                  "Full calibration Calibrated failed.");
        abort = false;
        // Waiters are released, and learn why.
        EXPECT_TRUE(check.isFinished());
        EXPECT_THROW(check.waitForFinished(), RuntimeError);
    }
}

TEST_F(HelperOnTheBench, ACheckOutsideASharedOwnerFailsBeforeItStartsAndStillFinishesItsFuture)
{
    OpenHelper plain(&instrument.camera(), &instrument.control(), configuration, abort, analyser(), 0.5, &delays);
    QFuture<void> check = plain.calibrationCheckFutureInterface()->future();
    EXPECT_THROW(plain.calibrated(CalibId(0)), std::bad_weak_ptr);
    EXPECT_TRUE(check.isFinished());
}

} // namespace
} // namespace zv::devices::test
