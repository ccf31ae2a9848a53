/*
 * Drives the calibration helper and the production helper over it against an emulated instrument,
 * and checks what reaches the unit, the camera, the log and the stored calibrations. Fixtures
 * first write the bench's true optical errors, then switch the beams and the camera on, and last
 * build a helper on the test's own thread. The helper keeps references to the fixture's
 * configuration and abort flag, so a test steers a running step by changing the flag. After a move
 * or a change of light, tests sync with the unit and drop a frame before they read the spot again.
 * Delays go to a recorder, which lets tests check the waits as data.
 */
#include <devices/testing/EmulatedInstrumentFixture.h>

#include <devices/impls/CalibrationHelper.h>
#include <devices/support/CalibrationsManager.h>
#include <devices/support/HologramsAnalyser.h>
#include <devices/support/ICalibrationError.h>
#include <devices/impls/ZVProdHelper.h>
#include <devices/state/HardwareAbstraction.h>
#include <devices/UserErrors.h>
#include <devices/utils/FringeQualityEstimator.h>
#include <devices/utils/FringeQualityFourierBased.h>
#include <devices/utils/FringeQualityHistogramBased.h>

#include <diagnostics/Diagnose.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlMems.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>
#include <logging/Logger.h>
#include <zvtools/DefaultDelayProvider.h>
#include <zvtools/Exception.h>

#include <QFuture>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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

// Built at the first call and then shared by the helpers of all tests here, so it must not be
// given state that belongs to one test.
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
    // The gains turn a spot reading into a step. On an auxiliary mirror of 4095 units, 0.002
    // allows at most 4095 x 0.002 = 8.19 units in one correction; the wide-field and table
    // fixtures raise it where they need larger steps.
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

// Leaves out the PINGHOST lines, so that a comparison covers the remaining lines in the order
// received. An empty result therefore means that nothing but PINGHOST arrived.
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
    // The default argument is a temporary that ends with the constructor call. The fixture keeps
    // its own copy, which lives as long as the helper needs it.
    explicit HelperOnTheBench(const Configuration& configuration = helperConfiguration())
        : instrument(configuration), configuration(configuration)
    {
        // The truth is read, changed and written back as a whole, so the fields not named here
        // keep the values the bench started with.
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
        // The member is passed, not the parameter of the same name: the helper refers to the
        // configuration it is given instead of copying it, and the parameter may be gone once the
        // constructor returns. The abort flag is held by reference in the same way.
        helper = std::make_shared<OpenHelper>(&instrument.camera(), &control, this->configuration, abort, analyser(),
                                              0.5, &delays);
    }

    /// Moves the spot's centre to the main mirror position (x, y).
    void setMainMirrorTruth(double x, double y)
    {
        // Changes the bench alone: neither the mirror nor the frames already taken follow. Callers
        // sync and drop a frame before they rely on the new spot.
        auto truth = instrument.bench().truth();
        truth.tm1Constant = {x, y};
        instrument.bench().setTruth(truth);
    }

    // Switches the laser off and waits for the unit to take the command before dropping a frame.
    // In the reverse order the frame read next could still show the lit spot.
    void darken()
    {
        instrument.control().laser().setLaser(0);
        instrument.sync();
        instrument.dropFrame();
    }

    // Members are destroyed in reverse order of declaration, so the fixture lets go of the helper
    // before the delays, the abort flag, the configuration and the instrument that it points to.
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
    // The mirror goes back to (0, 0) in each round, so each offset is approached from the same
    // start and not from where the previous round ended.
    for (const auto& [offsetX, offsetY] : offsets) {
        SCOPED_TRACE(::testing::Message() << offsetX << ", " << offsetY);
        setMainMirrorTruth(offsetX, offsetY);
        double x = 0;
        double y = 0;
        instrument.control().mems().setMain({x, y}, true);
        instrument.sync();
        instrument.dropFrame();
        // Forgets the waits recorded so far, so that the check at the end of the round sees those
        // of the centring alone.
        delays.clear();
        ASSERT_TRUE(helper->centerTMSpot(0, x, y));
        // The caller holds the last commanded position, and the mirror is there.
        EXPECT_EQ(instrument.control().mems().main(), std::make_pair(x, y));
        instrument.sync();
        instrument.dropFrame();
        double spotX = 0;
        double spotY = 0;
        // The spot is measured again from a fresh frame, so the result does not rest on the
        // reading with which the centring itself decided to stop.
        ASSERT_TRUE(helper->getSpotPosition(spotX, spotY, false));
        EXPECT_LT(std::hypot(spotX, spotY), configuration.calibration.mems[0].stable);
        // 50 ms after each move, through the delay provider.
        ASSERT_FALSE(delays.delays().empty());
        // The loop would pass without checking anything if no delay had been recorded, hence the
        // assertion before it.
        for (const auto delay : delays.delays())
            EXPECT_EQ(delay, 50ms);
    }
}

TEST_F(HelperOnTheBench, ADarkFrameLosesTheSpotWithoutAMove)
{
    darken();
    // Opens the "Devices" logger down to trace, so that the lost-spot message reaches the capture
    // whatever its level.
    const zv::test::ScopedLogLevel trace("Devices", spdlog::level::trace);
    for (const int index : {0, 3}) {
        SCOPED_TRACE(index);
        zv::test::LogCapture log;
        instrument.unit().clear();
        const auto mirrorsBefore = instrument.bench().state();
        // The start is not zero, so that a position reset to zero would be noticed as well as a
        // moved one. The main mirror takes fractions of its range, while mirror 3 takes wire
        // units, hence 0.01 against 120.
        double x = index == 0 ? 0.01 : 120;
        double y = index == 0 ? -0.02 : -80;
        const double startX = x;
        const double startY = y;
        EXPECT_FALSE(helper->centerTMSpot(index, x, y));
        EXPECT_EQ(x, startX);
        EXPECT_EQ(y, startY);
        instrument.sync();
        EXPECT_EQ(joined(instrument.unit().lines()), "");
        // The empty list of lines above already rules out a command to any mirror; this compares
        // the main mirror's position on the bench as a second witness.
        EXPECT_EQ(instrument.bench().state().tm1, mirrorsBefore.tm1);
        EXPECT_EQ(log.matching("Lost spot").size(), 1u);
    }
}

TEST_F(HelperOnTheBench, AMoveThatWouldReachTheLimitRaisesTheMirrorsErrorAndKeepsThePosition)
{
    // The spot sits left of centre for a mirror at the start, so each correction is positive.
    struct Case
    {
        // Index 0 is the main mirror and index 3 is TM4, the two kinds of mirror with their own
        // error type and message.
        int index;
        double startX;
        // Given in main-mirror units even for TM4, because the spot on this bench is displaced by
        // the main mirror's error, whichever mirror is being centred.
        double truthX;
        std::string message;
        bool auxiliary;
    };
    // The starts lie equally far out: 4012 of the auxiliary mirrors' 4095 units is about 0.98,
    // like 0.9795 for the main mirror. The truth lies 0.002 beyond the mirror's position on the
    // side of the start, so the correction points towards the limit in all four cases.
    const std::vector<Case> cases{
        {0, 0.9795, 0.9815, "Reached MAIN MEMS limits, can not continue process.", false},
        {0, -0.9795, -0.9815, "Reached MAIN MEMS limits, can not continue process.", false},
        {3, 4012.0, 0.002, "Reached Aux MEMS limits, can not continue process.", true},
        {3, -4012.0, -0.002, "Reached Aux MEMS limits, can not continue process.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.index << " from " << c.startX);
        setMainMirrorTruth(c.truthX, 0);
        // For TM4 the main mirror stays at 0, so that the spot is off by the small truth alone.
        // TM4's own start is not commanded; it exists just as the position handed to the centring.
        const double mainX = c.auxiliary ? 0.0 : c.startX;
        instrument.control().mems().setMain({mainX, 0}, true);
        instrument.sync();
        instrument.dropFrame();
        double x = c.startX;
        double y = 0;
        try {
            // Reaching the next line means that nothing was thrown. Both error types are caught,
            // so that the wrong one shows up as a failed check on the case and the remaining cases
            // still run.
            helper->centerTMSpot(c.index, x, y);
            ADD_FAILURE() << "no limit error";
        } catch (const CalibrationTm1LimitError& error) {
            EXPECT_FALSE(c.auxiliary);
            EXPECT_EQ(std::string(error.what()), c.message);
        } catch (const CalibrationTmAuxLimitError& error) {
            EXPECT_TRUE(c.auxiliary);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // The target that was refused must not be written back: the caller's position still has to
        // tell where the mirror stands.
        EXPECT_EQ(x, c.startX);
        EXPECT_EQ(y, 0.0);
    }
}

TEST_F(HelperOnTheBench, AMirrorIndexOutsideTheSixIsRefusedBeforeAnyMove)
{
    // The neighbours of the valid indices 0 to 5, one on either side.
    for (const int index : {-1, 6}) {
        double x = 0;
        double y = 0;
        EXPECT_THROW(helper->centerTMSpot(index, x, y), std::out_of_range);
    }
}

TEST_F(HelperOnTheBench, OptimizingTm4GivesUpAfterThirtyLostSpots)
{
    darken();
    const zv::test::ScopedLogLevel trace("Devices", spdlog::level::trace);
    zv::test::LogCapture log;
    EXPECT_FALSE(helper->optimizeTM4({5, -5}));
    // On a dark frame each attempt logs one line, so the number of lines is the number of
    // attempts. The false result alone would not show where the search stops.
    EXPECT_EQ(log.matching("Lost spot: tm4").size(), 30u);
}

TEST_F(HelperOnTheBench, OptimizingTm4StartsFromTheCachedPositionPlusTheOffset)
{
    // A spot just off centre: one correction puts it in the band.
    setMainMirrorTruth(0.0001, 0);
    // The cached position (40, 60) plus the offset (10, -20) gives the start (50, 40).
    instrument.control().mems().setAuxiliary(3, {40, 60});
    instrument.sync();
    instrument.dropFrame();
    EXPECT_TRUE(helper->optimizeTM4({10, -20}));
    const auto [x, y] = instrument.control().mems().auxiliary(3);
    // One correction of at most 4095 x 0.002 around the start (50, 40).
    EXPECT_NEAR(x, 50, 8.2);
    // This is the axis that proves the offset was applied. From the cached y = 60 without it, one
    // correction could come down to 51.81 at the lowest, which is outside the 48.2 allowed here.
    EXPECT_NEAR(y, 40, 8.2);
}

/// A bench whose camera field shows the mirrors far from centre: 800 pixels per main-mirror unit and
/// 0.2 per auxiliary wire unit put a 0.3 offset of either about 240 pixels out, inside the 300-pixel
/// aperture; a broad spot (sigma 40 pixels) keeps the quadrant reading linear over a wide range. The
/// gains of the main mirror and TM4 are sized to it (loop gain about a half), and TM4's axes are
/// wired as the camera's, as the main mirror's.
class HelperOnAWideField : public HelperOnTheBench
{
protected:
    // Static because it runs as an argument to the base constructor, before any member of this
    // object exists.
    static Configuration wideFieldConfiguration()
    {
        Configuration configuration = helperConfiguration();
        for (const std::size_t mirror : {std::size_t(0), std::size_t(3)}) {
            configuration.calibration.mems[mirror].px = 0.03;
            configuration.calibration.mems[mirror].py = 0.03;
        }
        configuration.calibration.mems[3].memsSwap = 0;
        configuration.calibration.mems[3].memsSignY = -1;
        return configuration;
    }

    // The base constructor has already built the helper, yet the bench may still change: the
    // helper learns of the spot through the camera's frames. The flat path and the zero noise set
    // by the base are kept.
    HelperOnAWideField() : HelperOnTheBench(wideFieldConfiguration())
    {
        auto truth = instrument.bench().truth();
        truth.spotScale = 800;
        truth.spotSigma = 40;
        truth.referenceSpotScale = 0.2;
        instrument.bench().setTruth(truth);
    }

    /// The reference beam alone reaches the camera; its spot is centred with TM4 at (x, y).
    void showReferenceSpot(double x, double y)
    {
        // Sets up the light without waiting for it, so callers still have to sync and drop a
        // frame. The object beam goes off because its spot would otherwise share the picture with
        // the reference spot.
        auto truth = instrument.bench().truth();
        truth.referenceSpotCentre = {{3, {x, y}}};
        instrument.bench().setTruth(truth);
        instrument.control().laser().setReferenceBeam(true);
        instrument.control().laser().setObjectBeam(false);
    }

    /// The spot as the helper reads it, from a frame taken after the last move.
    double spotOffset(bool auxiliary)
    {
        instrument.sync();
        instrument.dropFrame();
        double spotX = 0;
        double spotY = 0;
        // A plain expectation, since the fatal assertions of the test library cannot be used in a
        // function that returns a value. If the spot is lost the zeros may be returned as a
        // perfect offset, but the test has failed by then.
        EXPECT_TRUE(helper->getSpotPosition(spotX, spotY, auxiliary));
        return std::hypot(spotX, spotY);
    }
};

TEST_F(HelperOnAWideField, CentringTheMainMirrorFromAThirdOfItsRangeBringsTheSpotIntoTheStableBand)
{
    // The diagonal offset keeps the same distance as the others: 0.21 on both axes is about 0.297,
    // or some 238 pixels, which stays inside the aperture.
    const std::vector<std::pair<double, double>> offsets{{0.3, 0}, {0, -0.3}, {-0.21, 0.21}};
    for (const auto& [offsetX, offsetY] : offsets) {
        SCOPED_TRACE(::testing::Message() << offsetX << ", " << offsetY);
        setMainMirrorTruth(offsetX, offsetY);
        double x = 0;
        double y = 0;
        instrument.control().mems().setMain({x, y}, true);
        instrument.sync();
        instrument.dropFrame();
        ASSERT_TRUE(helper->centerTMSpot(0, x, y));
        EXPECT_EQ(instrument.control().mems().main(), std::make_pair(x, y));
        EXPECT_LT(spotOffset(false), configuration.calibration.mems[0].stable);
        // The mirror stands where the bench centres the spot: within a few pixels of its truth (the
        // camera's y runs against the wire's).
        EXPECT_NEAR(x, offsetX, 5.0 / 800);
        // The signs differ between bench and wire: a truth of y = -0.3 is reached with the mirror
        // at +0.3. The tolerance of 5 pixels is 5 / 800 = 0.00625 main-mirror units.
        EXPECT_NEAR(y, -offsetY, 5.0 / 800);
    }
}

TEST_F(HelperOnAWideField, CentringAnAuxiliaryMirrorFromAThirdOfItsRangeBringsTheReferenceSpotIntoTheStableBand)
{
    // 0.3 of the auxiliary mirrors' 4095 units, in several directions.
    const std::vector<std::pair<double, double>> centres{{1229, 0}, {0, -1229}, {-869, 869}};
    // The pairs are the positions expected on the wire. The bench takes y with the opposite sign,
    // so for (0, -1229) the reference spot is centred at (0, 1229). At 0.2 pixels per unit, 1229
    // units are about 246 pixels.
    for (const auto& [centreX, centreY] : centres) {
        SCOPED_TRACE(::testing::Message() << centreX << ", " << centreY);
        showReferenceSpot(centreX, -centreY);
        instrument.control().mems().setAuxiliary(3, {0, 0});
        instrument.sync();
        instrument.dropFrame();
        double x = 0;
        double y = 0;
        ASSERT_TRUE(helper->centerTMSpot(3, x, y));
        // Auxiliary positions are whole units, while the centring works in doubles. The unit holds
        // the value cut towards zero, so the caller's position is converted in the same way before
        // comparing.
        EXPECT_EQ(instrument.control().mems().auxiliary(3), std::make_pair(int(x), int(y)));
        EXPECT_LT(spotOffset(true), configuration.calibration.mems[3].stable);
        // Five pixels again, which at 0.2 pixels per unit are 25 units.
        EXPECT_NEAR(x, centreX, 5.0 / 0.2);
        EXPECT_NEAR(y, centreY, 5.0 / 0.2);
    }
}

TEST_F(HelperOnAWideField, OptimizingTm4CentresTheReferenceSpotFromTheCachedPositionPlusTheOffset)
{
    showReferenceSpot(600, 300);
    // The search starts at (-400 - 300, 100 + 50) = (-700, 150) and has to end at (600, -300), as
    // the bench's y is turned. That is 1300 and 450 units, or 260 and 90 pixels: about 275 in all,
    // still within the aperture of 300.
    instrument.control().mems().setAuxiliary(3, {-400, 100});
    instrument.sync();
    instrument.dropFrame();
    EXPECT_TRUE(helper->optimizeTM4({-300, 50}));
    const auto [x, y] = instrument.control().mems().auxiliary(3);
    EXPECT_NEAR(x, 600, 5.0 / 0.2);
    EXPECT_NEAR(y, -300, 5.0 / 0.2);
    EXPECT_LT(spotOffset(true), configuration.calibration.mems[3].stable);
}

TEST_F(HelperOnTheBench, TheAbortIsCheckedBeforeTheConnection)
{
    // Shares the abort flag and the configuration with the fixture's helper and lacks just the
    // camera, which is enough to count as not connected.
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
    // The case that settles the order is "abort without camera": both conditions hold and the
    // interruption has to win. The others show each condition alone, and none.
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
        // A new future for the case, so that a cancellation left by an earlier one cannot be taken
        // for its own.
        c.helper->resetCalibrationFuture();
        if (c.cancel)
            c.helper->calibrationFutureInterface()->cancel();
        try {
            c.helper->throwOnAbortOrDisconnection();
            // Reached when nothing was thrown. In a case that expects an error the text is not
            // empty, so this line fails it.
            EXPECT_EQ(c.expected, "");
        } catch (const ICalibrationError& error) {
            EXPECT_EQ(error.description(), c.expected);
            // The text for the user comes from description(); the message of the exception itself
            // is left empty by this check.
            EXPECT_EQ(std::string(error.what()), "");
            EXPECT_EQ(error.isConnectionLoss(), c.expected == "Calibration aborted due to lost connection.");
        }
    }
    abort = false;
    // The fixture's helper still holds the future cancelled in the third case, so being ready
    // depends on the devices and not on a pending cancellation.
    EXPECT_TRUE(helper->isReady());
    EXPECT_FALSE(withoutCamera->isReady());
}

TEST_F(HelperOnTheBench, SendingACalibrationMovesTheOpdOrSendsItsTrajectory)
{
    CalibRoiParams params;
    // The six numbers come out on the wire as three pairs, with the second of each pair negated to
    // match memsSignY = -1. The first elements 0.1 and -0.05 become 0.10000 and 0.05000, the last
    // two lists become 0.00000 and -0.02000, and the second elements 0.02 and 0.0 become 0.02000
    // and -0.00000.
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
    // The table holds one row per trajectory position: the OPD followed by the six coordinates of
    // the linked mirrors. The trajectory then names rows and not positions: 0 goes with row 0
    // (505) and 1600 with row 1 (506).
    const std::string trajectory = "OPD LUT SET 505 -200 100 300 -150 50 50 506 -200 100 300 -150 50 50 END\n"
                                   "OPD TRA SET 0 0 1600 1 END\n";
    const std::vector<Case> cases{
        {"linked move", false, false, tm1 + "OPD MV 510 -200 100 300 -150 50 50 END\n"},
        {"opd3", true, false, tm1 + trajectory},
        {"dynamic opd", false, true, tm1 + trajectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the sender and so destroyed after it, because the helper keeps a
        // reference to its configuration. Being a copy, it leaves the fixture's helper unaffected.
        Configuration changed = configuration;
        changed.calibration.opd3 = c.opd3;
        changed.calibration.opdDynamic = c.opdDynamic;
        // Must exist before the sender does: the mismatch over OPD3 is reported while the helper
        // is being constructed.
        zv::test::LogCapture log;
        auto sender = std::make_shared<OpenHelper>(&instrument.camera(), &instrument.control(), changed, abort,
                                                   analyser(), 0.5, &delays);
        // The emulated unit's model can follow a trajectory.
        EXPECT_EQ(
            log.contains("OPD3 is disabled in the config, while the device has OPD3 capabilities", spdlog::level::err),
            !c.opd3);
        const CalibId id = sender->calibrations().addNewCalib(params, false);
        instrument.sync();
        // Cleared after the sync, so that lines still on their way from the set-up are not counted
        // as part of the calibration.
        instrument.unit().clear();
        delays.clear();
        sender->sendSetRoiCalib(id);
        instrument.sync();
        const std::string sent = joined(instrument.unit().lines());
        // The trajectory follows its table; the unit then moves to the arm's entry.
        EXPECT_EQ(sent.substr(0, c.expected.size()), c.expected);
        // Exactly one wait of 100 ms, the same for a plain move and for a trajectory.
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
    // Three points on a line from 0 to 4: the circle has its centre at (2, 0) and radius 2, which
    // is the value returned. The point at 2 lies inside and changes nothing.
    EXPECT_DOUBLE_EQ(helper->getBandpassCenter({0, 4, 2}, {0, 0, 0}), 2.0);
    EXPECT_DOUBLE_EQ(helper->bandPass()[0], 2.0);
    EXPECT_DOUBLE_EQ(helper->bandPass()[1], 0.0);
    // A single point is its own centre with radius 0. Without points, below, the centre goes back
    // to (0, 0) and does not stay at (3, 7).
    EXPECT_EQ(helper->getBandpassCenter({3}, {7}), 0.0);
    EXPECT_EQ(helper->bandPass()[0], 3.0);
    EXPECT_EQ(helper->bandPass()[1], 7.0);
    EXPECT_EQ(helper->getBandpassCenter({}, {}), 0.0);
    EXPECT_EQ(helper->bandPass()[0], 0.0);
    EXPECT_EQ(helper->bandPass()[1], 0.0);
    // The radius of the enclosing circle is returned but not stored: the third entry remains the
    // configured radius through all the calls.
    EXPECT_EQ(helper->bandPass()[2], configuration.bandPassRadius);
}

TEST_F(HelperOnTheBench, PlainStateAndFreshFutures)
{
    EXPECT_EQ(helper->camera(), &instrument.camera());
    EXPECT_EQ(helper->control(), &instrument.control());
    // Addresses are compared, not contents: the helper works on the caller's configuration and
    // abort flag, which must therefore outlive it.
    EXPECT_EQ(&helper->config(), &configuration);
    EXPECT_EQ(&helper->hasAbortRequest(), &abort);
    EXPECT_NE(helper->hardware(), nullptr);
    EXPECT_EQ(helper->armFullSpeed(), 0.5);
    EXPECT_EQ(helper->carrierWaveMaxPos(), std::optional<int>(0));
    EXPECT_EQ(helper->wellplateUuid(), "");
    helper->setWellplateUuid("plate-1");
    // Hands the helper its own stored text, so the setter has to cope with an argument that may
    // refer to the member it is about to assign.
    helper->setWellplateUuid(helper->wellplateUuid());
    EXPECT_EQ(helper->wellplateUuid(), "plate-1");
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        auto* first = check ? helper->calibrationCheckFutureInterface() : helper->calibrationFutureInterface();
        // Marks the old future as started, so that the checks below can tell a new future from the
        // old one handed out again.
        first->reportStarted();
        if (check)
            helper->resetCalibrationCheckFuture();
        else
            helper->resetCalibrationFuture();
        auto* fresh = check ? helper->calibrationCheckFutureInterface() : helper->calibrationFutureInterface();
        EXPECT_FALSE(fresh->isStarted());
        EXPECT_FALSE(fresh->isRunning());
        EXPECT_EQ(fresh->progressMinimum(), 0);
        // The check counts a single step and the full calibration eight, each from zero.
        EXPECT_EQ(fresh->progressMaximum(), check ? 1 : 8);
    }
}

TEST_F(HelperOnTheBench, WithoutGivenDelaysTheEmulatedUnitSettlesOnceItsCommandsAreWrittenAndThePollsKeepTheClock)
{
    EXPECT_EQ(&helper->delays(), &delays);
    EXPECT_EQ(&helper->settleDelays(), &delays);
    // Built without a delay provider, unlike the fixture's helper. It then uses two different
    // ones: the default provider for its general delays and the control's own for settling.
    const CalibrationHelper own(&instrument.camera(), &instrument.control(), configuration, abort, analyser(), 0.5);
    EXPECT_EQ(&own.delays(), &tools::defaultDelayProvider());
    EXPECT_EQ(&own.settleDelays(), &instrument.control().settleDelays());
    instrument.sync();
    instrument.control().laser().setTemporaryResistance(150);
    const auto start = std::chrono::steady_clock::now();
    // Asks for a minute and must come back in less than half of that: for the emulated unit,
    // settling means waiting until the commands are written, not letting the time pass.
    own.settleDelays().delay(std::chrono::seconds(60));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The bench has the new laser power when the wait ends: the next frame shows it.
    EXPECT_EQ(instrument.bench().state().dac, 150.0);
}

// The acquisition replaces the futures from its own thread while a calibration step on the device
// thread may still hold the one it was given: that one stays usable, apart from the new one.
TEST_F(HelperOnTheBench, AReplacedFutureStaysUsableByTheStepThatHoldsIt)
{
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check);
        const auto current = [&] {
            return check ? helper->calibrationCheckFutureInterface() : helper->calibrationFutureInterface();
        };
        const auto replace = [&] {
            if (check)
                helper->resetCalibrationCheckFuture();
            else
                helper->resetCalibrationFuture();
        };
        // Plays the step on the device thread, which fetched its future before the acquisition
        // replaced it.
        QFutureInterface<void>* held = current();
        QFuture<void> watched = held->future();
        held->reportStarted();
        replace();
        QFutureInterface<void>* fresh = current();
        // The held future still exists at this point, so the new one cannot have been given the
        // same address by chance.
        ASSERT_NE(fresh, held);
        // The progress has to come before the cancellation, as Qt ignores progress reported to a
        // future that is already cancelled.
        held->setProgressValue(1);
        held->cancel();
        held->reportFinished();
        EXPECT_TRUE(watched.isFinished());
        EXPECT_TRUE(watched.isCanceled());
        EXPECT_EQ(watched.progressValue(), 1);
        EXPECT_FALSE(fresh->isStarted());
        EXPECT_FALSE(fresh->isCanceled());
    }
    // The abort check of a running step reads the current future while it is replaced.
    std::atomic<int> reads{0};
    std::atomic<bool> done{false};
    std::thread step([&] {
        while (!done.load()) {
            // None of the futures made in the loop below is cancelled, so this return is not taken
            // and the count goes on rising until the flag is set.
            if (helper->calibrationFutureInterface()->isCanceled())
                return;
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i) {
        const int before = reads.load();
        // On every twentieth round the replacement waits until the reader has got at least one
        // more read done. The two threads are thus sure to overlap ten times in the 200 rounds,
        // even if the reader starts late; the other rounds run at full speed.
        while (reads.load() == before && i % 20 == 0)
            std::this_thread::yield();
        helper->resetCalibrationFuture();
    }
    // The flag has to be set before the join, since the reader leaves its loop only when it sees
    // it.
    done = true;
    step.join();
    EXPECT_GT(reads.load(), 0);
}

// Success on a bench aligned to the configuration: CalibratedCheckTest.
TEST_F(HelperOnTheBench, AFailedCalibratedCheckFinishesItsFutureWithTheError)
{
    CalibRoiParams params;
    params.opdPos = 505;
    const CalibId id = helper->calibrations().addNewCalib(params, false);
    helper->resetCalibrationCheckFuture();
    // Taken before the check runs, as a waiter on another thread would hold it.
    QFuture<void> check = helper->calibrationCheckFutureInterface()->future();
    // The flag makes the check fail in a way that does not depend on the bench's optics.
    abort = true;
    zv::test::expectLoggedThrow<RuntimeError>([&] { helper->calibrated(id); }, "Full calibration Calibrated failed.");
    abort = false;
    // The calibration was applied first; waiters are released, and learn why.
    EXPECT_EQ(helper->calibrations().currentCalibId(), id);
    EXPECT_TRUE(check.isFinished());
    // Qt throws the exception stored in a future again from waitForFinished, so a waiter learns of
    // the failure as an exception and not just as an end.
    EXPECT_THROW(check.waitForFinished(), RuntimeError);
}

TEST_F(HelperOnTheBench, ACheckOutsideASharedOwnerFailsBeforeItStartsAndStillFinishesItsFuture)
{
    // Lives on the stack, not in a shared_ptr. Asking such an object for a shared pointer to
    // itself throws std::bad_weak_ptr, and even this early failure must finish the future, or a
    // waiter would hang.
    OpenHelper plain(&instrument.camera(), &instrument.control(), configuration, abort, analyser(), 0.5, &delays);
    QFuture<void> check = plain.calibrationCheckFutureInterface()->future();
    EXPECT_THROW(plain.calibrated(CalibId(0)), std::bad_weak_ptr);
    EXPECT_TRUE(check.isFinished());
}

} // namespace
} // namespace zv::devices::test

namespace zv::devices::test {
namespace {

TEST(CalibrationErrors, EachTellsItsUserRecordDescriptionAndConnectionLoss)
{
    struct Case
    {
        std::shared_ptr<ICalibrationError> error;
        std::string description;
        ZVError userError;
        bool connectionLoss;
    };
    // The one-letter messages differ from the descriptions, so a class that mixed up the two texts
    // would be found out.
    const std::vector<Case> cases{
        {std::make_shared<CalibrationInterrupted>("a"), "CalibrationInterrupted", UnexpectedDeviceError(""), false},
        {std::make_shared<CalibrationTm1LimitError>("b"), "ZVCalibK7::run: Error, TM1 limits exceeded.",
         IlluminationBeamLost(), false},
        {std::make_shared<CalibrationTmAuxLimitError>("c"), "Reached Aux MEMS limits, can not continue process.",
         ReferenceBeamLost(), false},
        {std::make_shared<CalibrationConnectionLostError>("d"), "Calibration aborted due to lost connection.",
         ControlDisconnection(), true},
        {std::make_shared<CalibrationCameraBadGainError>("e"), "ZVCalibK7::run: Error, could not set camera gain",
         CalibrationBadGain(), false},
        {std::make_shared<BadFringeQualityUnrecoverableError>("f"), "BadFringeQualityUnrecoverableError",
         BadSignalError(), false},
        {std::make_shared<CalibrationTm1GlobalError>("g"), "ZVCalibK7::run: Error, TM1 Global error.",
         Tm1GlobalConvergence(), false},
        {std::make_shared<CalibrationLostSpotError>("h"), "ZVCalibK7::run: Error, TM1 lost spot.", LaserSpotLost(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.error->description(), c.description);
        EXPECT_EQ(c.error->userError().problem, c.userError.problem);
        EXPECT_EQ(c.error->userError().explanation, c.userError.explanation);
        EXPECT_EQ(c.error->isConnectionLoss(), c.connectionLoss);
        // A copy keeps the concrete class and the message, thrown or cloned.
        const std::unique_ptr<ICalibrationError> copy(c.error->clone());
        // typeid on a reference to a polymorphic object gives its real class, so a clone cut down
        // to the base class would fail here.
        EXPECT_EQ(typeid(*copy), typeid(*c.error));
        EXPECT_STREQ(copy->what(), c.error->what());
        try {
            // Caught by reference to the base, which keeps the thrown object whole. A raise that
            // threw a copy of the base would lose the concrete class and fail the comparison
            // below.
            copy->raise();
            ADD_FAILURE() << "raise did not throw";
        } catch (const ICalibrationError& thrown) {
            EXPECT_EQ(typeid(thrown), typeid(*c.error));
            EXPECT_STREQ(thrown.what(), c.error->what());
        }
    }
}

/// The bench with the main mirror's spot just off centre, so that each TM4 centring settles in one
/// correction of several units, and no optical-path offset: the unit's position is the bench's.
class FineLutOnTheBench : public HelperOnTheBench
{
protected:
    // Ten times the gain of the plain fixture on TM4, so that a small spot error gives a
    // correction of several whole units, which the checks can tell from rounding.
    static Configuration lutConfiguration()
    {
        Configuration configuration = helperConfiguration();
        configuration.calibration.mems[3].px = 0.02;
        configuration.calibration.mems[3].py = 0.02;
        return configuration;
    }

    FineLutOnTheBench() : HelperOnTheBench(lutConfiguration())
    {
        // The main mirror remains at 0 while the truth is 0.0002. With the reference beam blocked,
        // the spot seen does not follow TM4, so each centring reads the same small error and makes
        // the same correction.
        setMainMirrorTruth(0.0002, 0);
        instrument.control().mems().setMain({0, 0}, true);
        instrument.sync();
        instrument.dropFrame();
    }

    // Counts the lines that begin with "OPD MV". Searching backwards from position 0 can match at
    // the start of the line alone, so the text further along does not count.
    static std::size_t opdMoves(const std::vector<std::string>& lines)
    {
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("OPD MV", 0) == 0; }));
    }
};

TEST_F(FineLutOnTheBench, OnlyMissingRowsAreFilledAndTheOffsetIsMeasuredAtTheFirstOfThem)
{
    std::map<int, RefMemsPosition> lut;
    // The rows have distinct values that no centring on this bench would give, so overwriting one
    // of them would show.
    lut[500] = RefMemsPosition{1, 2, 3, 4, 5, 6};
    lut[502] = RefMemsPosition{7, 8, 9, 10, 11, 12};
    const auto kept = lut;
    instrument.unit().clear();
    // The range in either order.
    helper->fillFineOpdLut(lut, {503, 499});
    instrument.sync();
    // Both ends of the range belong to it: 499 to 503 are five rows, of which 500 and 502 exist.
    // The three moves go to 499, 501 and 503, and measuring the offset at the first costs no extra
    // one.
    EXPECT_EQ(opdMoves(instrument.unit().lines()), 3u);
    ASSERT_EQ(lut.size(), 5u);
    EXPECT_EQ(lut[500], kept.at(500));
    EXPECT_EQ(lut[502], kept.at(502));
    // TM2 and TM3 stay where the linked move put them; TM4 moved from there, by the first correction
    // at the first row, and from the linked position plus that correction at the later ones.
    const RefMemsPosition& first = lut[499];
    EXPECT_EQ(std::make_pair(first.tm2X, first.tm2Y), std::make_pair(100, 200));
    EXPECT_EQ(std::make_pair(first.tm3X, first.tm3Y), std::make_pair(150, 300));
    // The linked move puts TM4 at (50, 50), so what exceeds that is the correction found at the
    // first row.
    const int offsetX = first.tm4X - 50;
    const int offsetY = first.tm4Y - 50;
    EXPECT_NE(offsetX, 0);
    for (const int position : {501, 503}) {
        SCOPED_TRACE(position);
        // With a first correction of 7, for example, a later row starts at 50 + 7 and is corrected
        // by 7 again, ending at 64, twice the offset from 50. The tolerance of 1 covers the
        // rounding to whole units.
        EXPECT_NEAR(lut[position].tm4X - 50, 2 * offsetX, 1);
        EXPECT_NEAR(lut[position].tm4Y - 50, 2 * offsetY, 1);
        EXPECT_EQ(std::make_pair(lut[position].tm2X, lut[position].tm3Y), std::make_pair(100, 300));
    }

    // A full table moves nothing.
    instrument.unit().clear();
    helper->fillFineOpdLut(lut, {499, 503});
    instrument.sync();
    EXPECT_EQ(opdMoves(instrument.unit().lines()), 0u);
}

TEST_F(FineLutOnTheBench, ARangeOutsideTheMotorsLimitsIsRefusedWithItsBounds)
{
    std::map<int, RefMemsPosition> lut;
    // One step below the lower limit, one step above the upper one, and a range given backwards,
    // whose message repeats the bounds in the order they were given.
    const std::vector<std::pair<std::pair<int, int>, std::string>> cases{
        {{399, 500}, "Range desired for fine OPD LUT (399, 500) is inconsistent with OPD limits (400, 650)"},
        {{500, 651}, "Range desired for fine OPD LUT (500, 651) is inconsistent with OPD limits (400, 650)"},
        {{700, 420}, "Range desired for fine OPD LUT (700, 420) is inconsistent with OPD limits (400, 650)"},
    };
    for (const auto& [range, message] : cases) {
        SCOPED_TRACE(message);
        zv::test::expectLoggedThrow<LogicError>([&] { helper->fillFineOpdLut(lut, range); }, message);
    }
    // A range is refused as a whole, before any row is written, even when part of it lies within
    // the limits.
    EXPECT_TRUE(lut.empty());
}

TEST_F(FineLutOnTheBench, TheTrajectorysRangeIsWidenedByTheMarginOrOnlyTm4IsCentredWithoutOpd3)
{
    CalibRoiParams::opdTraj_t trajectory;
    trajectory.insert(0, 505);
    trajectory.insert(1600, 507);
    struct Case
    {
        std::string name;
        bool opd3;
        bool margin;
        bool empty;
        std::vector<int> rows;
    };
    // Lists the positions with both ends included, as the table does.
    const auto span = [](int low, int high) {
        std::vector<int> rows;
        for (int p = low; p <= high; ++p)
            rows.push_back(p);
        return rows;
    };
    // The margin is ten on either side: positions 505 to 507 become 495 to 517, and the default
    // position 510 alone becomes 500 to 520. Without opd3 no table is built, whatever the margin
    // says.
    const std::vector<Case> cases{
        {"trajectory", true, false, false, span(505, 507)},
        {"trajectory with margin", true, true, false, span(495, 517)},
        // An empty trajectory takes the default position, widened whatever the flag when opd3 is on.
        {"empty trajectory", true, false, true, span(500, 520)},
        {"no opd3", false, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own helper and so a table that starts empty; rows left from an earlier
        // case would spoil the exact comparison. The copy is declared first because the helper
        // refers to it.
        Configuration changed = configuration;
        changed.calibration.opd3 = c.opd3;
        auto filler = std::make_shared<OpenHelper>(&instrument.camera(), &instrument.control(), changed, abort,
                                                   analyser(), 0.5, &delays);
        // Puts TM4 at a known place, so that the case without a table can tell by a change that
        // the centring took place.
        instrument.control().mems().setAuxiliary(3, {40, 40});
        instrument.sync();
        filler->fillFineOpdLutFromOpdTrajectory(c.empty ? CalibRoiParams::opdTraj_t() : trajectory, 510, c.margin);
        std::vector<int> rows;
        for (const auto& [position, row] : filler->calibrations().calibGlobalParams().fineOpdLut)
            rows.push_back(position);
        EXPECT_EQ(rows, c.rows);
        if (c.rows.empty()) {
            // TM4 alone was centred from where it was.
            EXPECT_NE(instrument.control().mems().auxiliary(3), std::make_pair(40, 40));
        }
    }
}

/// The bench with fringes: reference beam on, the acquisition camera mode, best coherence at a
/// fixed OPD position that the unit sends as is.
class OpdSearchOnTheBench : public ::testing::Test
{
protected:
    OpdSearchOnTheBench() : instrument(helperConfiguration(), nullptr, 1000, 256), configuration(helperConfiguration())
    {
        // With the constant at 520 and both the cosine and sine parts at zero, the best position
        // is 520 at whatever angle the arm stands. The zero offset makes the bench's value equal
        // to the one sent.
        auto truth = instrument.bench().truth();
        truth.opdZeroOffset = 0;
        truth.opdConstant = 520;
        truth.opdCos = 0;
        truth.opdSin = 0;
        truth.noise = 0;
        instrument.bench().setTruth(truth);
        auto& control = instrument.control();
        control.laser().setLaser(1);
        control.laser().setTemporaryResistance(200);
        instrument.camera().setMode(CameraMode::Acquisition);
        instrument.camera().setCapture(true);
        helper = std::make_shared<OpenHelper>(&instrument.camera(), &control, configuration, abort, analyser(), 0.5,
                                              &delays);
    }

    // Declared first, so the variable is set before the instrument and the helper are built and is
    // restored after they are gone.
    zv::test::ScopedEnv planner{"ZV_FFTW_PLANNER", "estimate"};
    EmulatedInstrument instrument;
    Configuration configuration;
    std::atomic<bool> abort{false};
    zv::test::RecordingDelayProvider delays;
    std::shared_ptr<OpenHelper> helper;
};

TEST_F(OpdSearchOnTheBench, TheSearchFindsTheBenchsBestOpdAndRecordsEveryPosition)
{
    zv::test::TemporaryDir folder;
    const auto file = folder.path() / "diagnostics.sqlite";
    int best = 0;
    {
        // The inner block closes the recording before the file is opened by another program below,
        // so that all the events have been written.
        diagnostics::Diagnostics recording(file.string());
        best = helper->opdExhaustiveSearchAroundOpd(515, 10);
    }
    EXPECT_NEAR(best, 520, 1);
    // Reads the file through the sqlite3 command, which must be installed where the test runs.
    // Sorting by rowid gives the events in the order they were inserted, and the columns come
    // separated by a bar.
    const auto outcome = zv::test::runProgram(
        {"sqlite3", "-batch", "-readonly", file.string(), "SELECT variable, message FROM event ORDER BY rowid;"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    std::vector<std::string> rows;
    std::istringstream lines(outcome.output);
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    // [505, 525): the upper end is not measured.
    ASSERT_EQ(rows.size(), 20u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        // Row i belongs to position 505 + i, so the check covers the order and the absence of gaps
        // as well as the number of rows. Two commas mean that three values are recorded for each
        // position.
        EXPECT_EQ(rows[i].rfind("fringe_quality|(" + std::to_string(505 + i) + ", ", 0), 0u);
        EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 2);
    }
}

TEST_F(OpdSearchOnTheBench, AnAbortDuringTheSearchEndsItBeforeTheNextPosition)
{
    // Lets the unit take the commands of the set-up before the observer is installed, so that it
    // counts the moves of the search alone.
    instrument.sync();
    // The abort comes as the third position is measured.
    int measured = 0;
    // Runs for each line the unit receives and raises the flag at the third move, so the abort
    // arrives in the middle of a measurement and not between two calls.
    instrument.unit().setLineObserver([&](const std::string& line) {
        if (line.rfind("OPD MV", 0) == 0 && ++measured == 3)
            abort = true;
    });
    EXPECT_THROW(helper->opdExhaustiveSearchAroundOpd(515, 10), CalibrationInterrupted);
    // The observer refers to a local variable of this test and so must be removed before the
    // variable goes out of scope.
    instrument.unit().setLineObserver(nullptr);
    abort = false;
    EXPECT_EQ(measured, 3) << "no position is measured after the abort";
}

TEST_F(OpdSearchOnTheBench, WithoutABetterPositionTheLowEndIsKept)
{
    // No light: every position measures the same (or nothing comparable), so the first one stays.
    instrument.control().laser().setLaser(0);
    instrument.sync();
    // The range begins at 515 - 3 = 512. Getting 512 and not the centre shows that the search
    // starts from its low end and moves on only for a better value.
    EXPECT_EQ(helper->opdExhaustiveSearchAroundOpd(515, 3), 512);
}

TEST_F(OpdSearchOnTheBench, AZeroHalfRangeMeasuresNothingAndReturnsTheCentreWithinTheLimits)
{
    instrument.sync();
    instrument.unit().clear();
    // 500 lies within the limits of 400 to 650 and comes back as it is; 300 is raised to 400 and
    // 700 lowered to 650.
    for (const auto& [centre, expected] : std::vector<std::pair<int, int>>{{500, 500}, {300, 400}, {700, 650}}) {
        SCOPED_TRACE(centre);
        EXPECT_EQ(helper->opdExhaustiveSearchAroundOpd(centre, 0), expected);
    }
    instrument.sync();
    EXPECT_EQ(joined(instrument.unit().lines()), "");
}

TEST_F(OpdSearchOnTheBench, TheEstimatorComesFromTheConfigurationOnceAndCanBeReplaced)
{
    FringeQualityEstimator& first = helper->fringeQualityEstimator();
    EXPECT_NE(dynamic_cast<FringeQualityHistogramBased*>(&first), nullptr);
    EXPECT_EQ(first.rows(), 256);
    EXPECT_EQ(first.columns(), 256);
    // The same address means that the estimator is kept after the first call and not built anew
    // each time.
    EXPECT_EQ(&helper->fringeQualityEstimator(), &first);
    helper->makeFringeQuality(FOURIER, instrument.camera());
    // Fetched again, as the reference taken above belongs to the estimator that has just been
    // replaced.
    EXPECT_NE(dynamic_cast<FringeQualityFourierBased*>(&helper->fringeQualityEstimator()), nullptr);
    // An unknown kind changes nothing.
    FringeQualityEstimator& kept = helper->fringeQualityEstimator();
    helper->makeFringeQuality(static_cast<fringeQualityEstimator_t>(7), instrument.camera());
    EXPECT_EQ(&helper->fringeQualityEstimator(), &kept);
}

} // namespace
} // namespace zv::devices::test

namespace zv::devices::test {
namespace {

/// The production helper over the helper on the bench with fringes.
class ProdHelperOnTheBench : public OpdSearchOnTheBench
{
protected:
    // The base fixture is fully constructed before this member, so the helper passed here already
    // exists.
    ZVProdHelper prod{helper};
};

TEST_F(ProdHelperOnTheBench, ADacInTheTableSetsItsGainAndAnotherOnlyTheLaser)
{
    // A reference into the helper's own parameters: what is written here is what the production
    // helper reads.
    auto& params = helper->calibrations().calibGlobalParams();
    params.dacGainLut = {{150, 0.3}, {160, 0.4}};
    // A gain found in neither table entry, so that the change to 0.3 can only come from the table.
    instrument.camera().setGain(0.1);
    {
        zv::test::LogCapture log;
        instrument.sync();
        instrument.unit().clear();
        prod.setDacAndGainFromLut(150);
        instrument.sync();
        EXPECT_EQ(joined(instrument.unit().lines()), "LSR RI RES TMP SET 150\n");
        EXPECT_DOUBLE_EQ(instrument.camera().currentGain(), 0.3);
        EXPECT_TRUE(instrument.camera().isCapturing());
        EXPECT_TRUE(log.matching("not part of the LUT").empty());
    }
    {
        zv::test::LogCapture log;
        instrument.unit().clear();
        prod.setDacAndGainFromLut(155);
        instrument.sync();
        EXPECT_EQ(joined(instrument.unit().lines()), "LSR RI RES TMP SET 155\n");
        // Still the gain of the call before. 155 lies between the entries 150 and 160, but the
        // gain is not interpolated to 0.35.
        EXPECT_DOUBLE_EQ(instrument.camera().currentGain(), 0.3);
        EXPECT_TRUE(instrument.camera().isCapturing());
        EXPECT_TRUE(log.contains("Requested dac value (155) and corresponding gain cannot be set as it is not part of "
                                 "the LUT. Dac only is set instead.",
                                 spdlog::level::warn));
    }
}

TEST_F(ProdHelperOnTheBench, TheTablesCentreStoredCalibrationsAndPlainForwarding)
{
    auto& params = helper->calibrations().calibGlobalParams();
    params.dacStart = 100;
    params.dacEnd = 201;
    // The middle is taken in whole numbers: (100 + 201) / 2 = 150, with the half dropped.
    EXPECT_EQ(prod.centralDacFromLut(), 150u);
    const CalibId first = prod.createEmptyRoiCalib();
    const CalibId second = prod.createEmptyRoiCalib();
    EXPECT_NE(first, second);
    EXPECT_EQ(prod.optimumOPD(first), 0);
    CalibRoiParams stored;
    stored.opdPos = 517;
    EXPECT_EQ(prod.optimumOPD(helper->calibrations().addNewCalib(stored, false)), 517);
    EXPECT_EQ(prod.opdSearchPos(), configuration.calibration.opdSearchPos);
    EXPECT_EQ(prod.armFullSpeed(), 0.5);
    EXPECT_EQ(&prod.bandPass(), &helper->bandPass());
    EXPECT_EQ(&prod.calibHelper(), helper.get());
    // Copies share the helper.
    const ZVProdHelper copy = prod;
    EXPECT_EQ(copy.armFullSpeed(), 0.5);
    EXPECT_EQ(&copy.bandPass(), &helper->bandPass());
}

TEST_F(ProdHelperOnTheBench, TheDacTuningSetsTheOnlyValueOfItsRange)
{
    auto& params = helper->calibrations().calibGlobalParams();
    // With both ends equal there is one candidate, so the result does not depend on how the
    // bench's fringes are rated.
    params.dacStart = 120;
    params.dacEnd = 120;
    params.dacGainLut = {{120, 0.2}};
    EXPECT_TRUE(prod.tuneAndSetDac());
    EXPECT_EQ(instrument.bench().state().dac, 120);
}

TEST_F(ProdHelperOnTheBench, TheOpdScanAppendsWithTheChosenEstimatorThatStays)
{
    // The lists start with one entry each, which has to survive in front: the scan adds to what it
    // is given.
    std::vector<int> positions{1};
    std::vector<double> intensities{2.0};
    std::vector<double> qualities{3.0};
    prod.opdScan(518, 522, positions, intensities, qualities, FOURIER);
    // The upper end is left out: 518 to 522 adds four positions, the last being 521.
    EXPECT_EQ(positions, (std::vector<int>{1, 518, 519, 520, 521}));
    ASSERT_EQ(intensities.size(), 5u);
    ASSERT_EQ(qualities.size(), 5u);
    EXPECT_EQ(intensities.front(), 2.0);
    EXPECT_EQ(qualities.front(), 3.0);
    EXPECT_NE(dynamic_cast<FringeQualityFourierBased*>(&helper->fringeQualityEstimator()), nullptr);
    // Beyond the motor's limit nothing is measured, but the estimator is still replaced.
    prod.opdScan(700, 800, positions, intensities, qualities, HISTOGRAM);
    EXPECT_EQ(positions.size(), 5u);
    EXPECT_NE(dynamic_cast<FringeQualityHistogramBased*>(&helper->fringeQualityEstimator()), nullptr);
}

TEST_F(ProdHelperOnTheBench, EachChainEndsWithItsFailureMessage)
{
    // The chains run the real calibration steps: a successful run needs a bench and a configuration
    // that a whole calibration converges on (the full-calibration tests); here each chain's failure
    // comes out as its own message, and a failed run stores nothing.
    const CalibId current = helper->calibrations().addNewCalib(CalibRoiParams(), true);
    // The flag stops each chain with a failure that does not depend on the optics, so what is
    // tested is the message the chain puts on it.
    abort = true;
    zv::test::expectLoggedThrow<RuntimeError>([&] { prod.runFullCalib(false); }, "Full calibration failed.");
    zv::test::expectLoggedThrow<RuntimeError>([&] { prod.runFullCalib(true); }, "Full calibration failed.");
    zv::test::expectLoggedThrow<RuntimeError>([&] { prod.tm1Optimization(true); }, "TM1 Optimization failed.");
    zv::test::expectLoggedThrow<RuntimeError>([&] { prod.tm1Optimization(false); }, "TM1 Optimization failed.");
    zv::test::expectLoggedThrow<RuntimeError>([&] { prod.tm1WavySearchCheck(); }, "TM1 Optimization failed.");
    // Cleared so that the last failure can come from the empty search vectors and not from the
    // abort.
    abort = false;
    EXPECT_EQ(helper->calibrations().currentCalibId(), current);
    // Without search vectors the main mirror's search cannot start: the chain fails with its message
    // instead of sending a path made of nothing.
    ASSERT_TRUE(configuration.calibration.searchVectors.empty());
    zv::test::expectLoggedThrow<RuntimeError>([&] { prod.tm1WavySearchCheck(); }, "TM1 Optimization failed.");
    EXPECT_EQ(helper->calibrations().currentCalibId(), current);
}

} // namespace
} // namespace zv::devices::test

namespace zv::devices::test {
namespace {

TEST(ProdHelperWithoutDevices, DeviceOperationsReportALostConnection)
{
    const Configuration configuration = helperConfiguration();
    std::atomic<bool> abort{false};
    // Without camera and control the helper can still be built; the missing connection is reported
    // when an operation needs a device.
    auto helper = std::make_shared<CalibrationHelper>(nullptr, nullptr, configuration, abort, analyser(), 0.5);
    EXPECT_EQ(helper->hardware(), nullptr);
    ZVProdHelper prod(helper);
    std::vector<int> positions;
    std::vector<double> intensities;
    std::vector<double> qualities;
    // Wrapped as functions, so that each is first run inside its own expectation. The centring of
    // TM4 is kept apart because it answers with false where these three throw.
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"dac and gain", [&] { prod.setDacAndGainFromLut(100); }},
        {"dac tuning", [&] { prod.tuneAndSetDac(); }},
        {"opd scan", [&] { prod.opdScan(500, 510, positions, intensities, qualities, FOURIER); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_THROW(call(), CalibrationConnectionLostError);
    }
    // The scan must give up before it adds a position, or its lists would no longer match in
    // length.
    EXPECT_TRUE(positions.empty());
    // Without a control unit there is nothing to centre.
    EXPECT_FALSE(prod.optimizeTM4({0, 0}));
}

} // namespace
} // namespace zv::devices::test
