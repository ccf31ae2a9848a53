// The TM1 global correction in its full-turn machine with scripted turns: the result codes at the
// boundaries of the decision table, the gap fill of dark holograms, the coefficients sent, a lost
// control unit while sending them, and the diagnostics read back from the SQLite recording.

#include "CalibrationRunFixture.h"
#include "ScriptedAnalyser.h"

#include <devices/UserErrors.h>
#include <devices/state/calibration/Tm1GlobalState.h>
#include <testsupport/LogCapture.h>
#include <testsupport/WaitUntil.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using state::calibstate::Tm1GlobalState;

// Drives the TM1 state through scripted turns and checks what it reports, sends and records. A
// test describes its turns as holograms of known offset and brightness, hands them to the scripted
// hardware, and lets Tm1Run start the machine and wait for an end signal. It then checks the
// outcome against the hardware's calls, the coefficients sent, the log or the diagnostics. The
// turns have to be set before run(). This constant is the number of pixels in one scripted
// hologram.
constexpr double pixels = scriptedSide * scriptedSide;

/// One hologram whose spot lies at (x, y) from its target, at a mean intensity per pixel.
ScriptedHologram spot(double x, double y, double meanIntensity = 100.0)
{
    // The first two fields are offsets weighted by the total intensity, so dividing by the third
    // gives back x and y. With 16 pixels, spot(0.01, 0.02) holds 16, 32 and 1600.
    const double intensity = meanIntensity * pixels;
    return {x * intensity, y * intensity, intensity, 0.0f, 0.0f};
}

// Bright images come first, dark ones after them. A dark image has a mean of 1 per pixel, below
// the default threshold of 10, so it lengthens the turn without counting as accepted.
std::vector<ScriptedHologram> turnOf(std::size_t bright, std::size_t dark, double x, double y)
{
    std::vector<ScriptedHologram> turn(bright, spot(x, y));
    turn.insert(turn.end(), dark, spot(0.0, 0.0, 1.0));
    return turn;
}

/// One TM1 correction in its machine, over scripted turns.
class Tm1Run
{
public:
    // Members are built from those declared above them: analyser and hardware share the script,
    // and the machine has to exist before the state takes its parent from it. Keep the declaration
    // order.
    explicit Tm1Run(Configuration configuration = {})
        : script(std::make_shared<AnalyserScript>()), analyser(makeScriptedAnalyser(script)),
          hardware(std::make_shared<ScriptedTurnHardware>(script)),
          helper(std::make_shared<FullTurnHelper>(*analyser, configuration, hardware)),
          state(new Tm1GlobalState(machine.parent()))
    {
        state->setup(helper, *analyser);
        hardware->attach(*state->recordingState());
        QObject::connect(state, &Tm1GlobalState::updatedTm1Calib,
                         [this](const CalibRoiParams::tm1Calib_t& coefficients) {
                             outcome = "updated";
                             updated = coefficients;
                         });
        QObject::connect(state, &Tm1GlobalState::failedToConverge, [this] { outcome = "failed"; });
        QObject::connect(state, &Tm1GlobalState::errorSignal, [this](const ZVError& error) {
            outcome = "error";
            errorProblem = error.problem;
        });
        QObject::connect(state, &Tm1GlobalState::abortedSignal, [this] { outcome = "aborted"; });
    }

    void run()
    {
        // An empty outcome means the run is still going. Each of the four handlers fills it, so a
        // failed or aborted run ends the wait too.
        machine.start(*state);
        ASSERT_TRUE(zv::test::waitUntil([this] { return !outcome.empty(); }, 30s));
    }

    /// The number of updates sent to the control unit.
    std::size_t updates() const
    {
        return static_cast<std::size_t>(std::count(hardware->calls.begin(), hardware->calls.end(), "update 1"));
    }

    std::shared_ptr<AnalyserScript> script;
    std::unique_ptr<HologramsAnalyser> analyser;
    std::shared_ptr<ScriptedTurnHardware> hardware;
    std::shared_ptr<FullTurnHelper> helper;
    ProcedureMachine machine;
    Tm1GlobalState* state;
    std::string outcome;
    std::string errorProblem;
    std::optional<CalibRoiParams::tm1Calib_t> updated;
};

// One row of the decision table. turnsPlayed may exceed the number of turns given, as scripted
// turns are used again; an empty logLine skips the log check.
struct CodeCase
{
    std::string name;
    std::vector<std::vector<ScriptedHologram>> turns;
    int maxIter;
    std::string outcome;
    std::vector<std::string> codes; // the "tm1_calib" entries in order
    int turnsPlayed;
    std::string logLine;
};

// Code 0 is success, 1 asks for another iteration, 2 is the iteration limit, 3 a turn without
// improvement and 4 too few accepted images. In the fifth case the second turn's offset of 0.01 is
// within the criterion, but 31 images are fewer than the 40 required, so it gets 1; the third turn
// gains no images and gets 3.
TEST(Tm1GlobalStateTest, ResultCodes)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    // 50 bright images are above the default calibMinImages of 40, so this offset can repeat
    // unchanged without ending in code 3; the iteration limit stops it.
    const auto far = turnOf(50, 0, 0.3, -0.2);
    const std::vector<CodeCase> cases = {
        {"a first turn within the criteria succeeds without an update",
         {turnOf(40, 10, 0.01, 0.01)},
         5,
         "updated",
         {"0"},
         1,
         "Success of TM1 global calibration. TM1_calib = 0"},
        {"11 bright images are too few for a fit, even on the first turn",
         {turnOf(11, 39, 0.3, 0.0)},
         5,
         "failed",
         {"4"},
         1,
         "Not enough enlighted images to start the TM1 global correction procedure. Failing the "
         "calibration. TM1_calib = 4"},
        {"12 bright images start a correction",
         {turnOf(12, 38, 0.3, 0.0), turnOf(12, 38, 0.3, 0.0)},
         5,
         "failed",
         {"1", "3"},
         2,
         "Last iteration did not improve TM1 global calibration. Failing the calibration. TM1_calib = 3"},
        {"fewer than calibMinImages not increasing does not improve",
         {turnOf(30, 20, 0.3, 0.0), turnOf(30, 20, 0.3, 0.0)},
         5,
         "failed",
         {"1", "3"},
         2,
         "TM1_calib = 3"},
        {"fewer than calibMinImages but increasing improves",
         {turnOf(30, 20, 0.3, 0.0), turnOf(31, 19, 0.01, 0.0)},
         5,
         "failed",
         {"1", "1", "3"},
         3,
         ""},
        // The sixth analysis still asks for an iteration before the base refuses it.
        {"maxIter 5 fails with code 2 after 6 turns",
         {far},
         5,
         "failed",
         {"1", "1", "1", "1", "1", "1", "2"},
         6,
         "Tm1 global procedure did not converge after 5 iterations. Failing the calibration. TM1_calib = 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::LogCapture log;
        DiagnosticsFile diagnostics;
        Configuration configuration;
        configuration.calibration.tm1Global.maxIter = c.maxIter;
        Tm1Run run(configuration);
        run.hardware->turns = c.turns;
        run.run();
        EXPECT_EQ(run.outcome, c.outcome);
        EXPECT_EQ(run.hardware->turnsPlayed, c.turnsPlayed);
        // The last turn leads to no update: the maxIter case sends five for its six turns,
        // although it records code 1 six times before the 2.
        EXPECT_EQ(run.updates(), static_cast<std::size_t>(c.turnsPlayed - 1));
        std::vector<std::string> codes;
        for (const auto& row : diagnostics.rows()) {
            if (row.rfind("tm1_calib|", 0) == 0)
                codes.push_back(row.substr(10));
        }
        EXPECT_EQ(codes, c.codes);
        if (!c.logLine.empty()) {
            EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
        }
        ASSERT_FALSE(run.hardware->calls.empty());
        EXPECT_EQ(run.hardware->calls.front(), "initialise 1");
        EXPECT_EQ(run.hardware->calls.back(), "finalise 1");
    }
}

TEST(Tm1GlobalStateTest, BoundariesOfAcceptanceAndCriteria)
{
    struct Boundary
    {
        std::string name;
        std::vector<ScriptedHologram> turn;
        std::string outcome;
    };
    // Default calibCrit 0.05 and intensityThreshold 10 per pixel.
    std::vector<ScriptedHologram> atThreshold(40, spot(0.01, 0.0, 10.0));
    std::vector<ScriptedHologram> belowThreshold(40, spot(0.01, 0.0, 9.999));
    // Offsets of 0.03 and 0.04 have the norm 0.05, which is not below the limit; with 0.0399 it is
    // about 0.0499. Each turn has just the 40 images that success requires.
    const std::vector<Boundary> cases = {
        {"an image at the intensity threshold is accepted", atThreshold, "updated"},
        {"an image below the intensity threshold is not", belowThreshold, "failed"},
        {"a mean offset norm equal to calibCrit does not meet the criteria", turnOf(40, 0, 0.03, 0.04), "failed"},
        {"a mean offset norm below calibCrit does", turnOf(40, 0, 0.03, 0.0399), "updated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Configuration configuration;
        // With no iteration allowed, a turn that misses the criteria fails at once, so one turn
        // decides each case.
        configuration.calibration.tm1Global.maxIter = 0;
        Tm1Run run(configuration);
        run.hardware->turns = {c.turn};
        run.run();
        EXPECT_EQ(run.outcome, c.outcome);
    }
}

TEST(Tm1GlobalStateTest, ASuccessHandsBackTheCoefficientsAsCorrected)
{
    Tm1Run run;
    CalibRoiParams start;
    // The order is cosines of X and Y, then sines of X and Y. The cosines start with the constant
    // term, which the sines lack.
    start.tm1Calib = CalibRoiParams::tm1Calib_t({0.1, 0.02}, {-0.05, 0.0}, {0.0}, {0.02});
    run.state->setCalib(start);
    // One turn off by a constant offset, then one within the criteria.
    run.hardware->turns = {turnOf(50, 0, 0.4, -0.1), turnOf(50, 0, 0.0, 0.0)};
    run.run();
    ASSERT_EQ(run.outcome, "updated");
    ASSERT_TRUE(run.hardware->initialised);
    EXPECT_EQ(run.hardware->initialised->tm1Calib.toFirmwareOrder(), start.tm1Calib.toFirmwareOrder());
    ASSERT_TRUE(run.updated);
    // The constant terms moved by -coefficient x offset; the fit takes the default order 5.
    EXPECT_EQ(run.updated->fourierOrder(), 5u);
    // X goes from 0.1 to 0.08 for an offset of 0.4, and Y from -0.05 to -0.07 for an offset of
    // -0.1, so the two coefficients, 0.05 and -0.2, differ in sign. The first-order terms stay,
    // because a constant offset has no harmonics.
    EXPECT_NEAR(run.updated->cosX()[0], 0.1 - 0.05 * 0.4, 1e-6);
    EXPECT_NEAR(run.updated->cosY()[0], -0.05 - 0.2 * 0.1, 1e-6);
    EXPECT_NEAR(run.updated->cosX()[1], 0.02, 1e-6);
    EXPECT_NEAR(run.updated->sinY()[0], 0.02, 1e-6);
    ASSERT_TRUE(run.hardware->sent);
    // The second turn passed, so the set sent after the first is also the one handed back and kept
    // by the state.
    EXPECT_EQ(run.hardware->sent->tm1Calib.toFirmwareOrder(), run.updated->toFirmwareOrder());
    EXPECT_EQ(run.state->getCalib().tm1Calib.toFirmwareOrder(), run.updated->toFirmwareOrder());
}

TEST(Tm1GlobalStateTest, DarkImagesTakeTheirCorrectionFromTheOrderOneFitOfTheOthers)
{
    // A first-order offset path with every fourth image dark: without the fill, the zeros of the dark
    // images would pull every coefficient towards 0 and add harmonics.
    constexpr std::size_t n = 48;
    std::vector<ScriptedHologram> turn;
    for (std::size_t i = 0; i < n; ++i) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / n;
        // Images 3, 7 and so on up to 47 are dark, which leaves 36 bright ones: more than the 12
        // that a correction needs to start.
        if (i % 4 == 3)
            turn.push_back(spot(0.0, 0.0, 1.0));
        else
            turn.push_back(spot(0.5 * std::cos(angle), 0.25 * std::sin(angle)));
    }
    Configuration configuration;
    configuration.calibration.tm1Global.maxIter = 1;
    Tm1Run run(configuration);
    run.hardware->turns = {turn};
    run.run();
    ASSERT_TRUE(run.hardware->sent);
    const auto& sent = run.hardware->sent->tm1Calib;
    EXPECT_NEAR(sent.cosX()[1], -0.05 * 0.5, 1e-4);
    EXPECT_NEAR(sent.sinY()[0], 0.2 * 0.25, 1e-4);
    for (std::size_t k = 0; k < sent.cosX().size(); ++k) {
        SCOPED_TRACE(k);
        // The first harmonic is at index 1 for cosines but at index 0 for sines, hence the
        // different exceptions in the two loops.
        if (k != 1) {
            EXPECT_NEAR(sent.cosX()[k], 0.0, 1e-4);
        }
        EXPECT_NEAR(sent.cosY()[k], 0.0, 1e-4);
    }
    for (std::size_t k = 0; k < sent.sinX().size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(sent.sinX()[k], 0.0, 1e-4);
        if (k != 0) {
            EXPECT_NEAR(sent.sinY()[k], 0.0, 1e-4);
        }
    }
}

TEST(Tm1GlobalStateTest, ALostControlUnitWhileSendingEndsInTheErrorState)
{
    Tm1Run run;
    run.hardware->disconnectOnUpdate = true;
    // An offset of 0.3 misses the criterion, so an update has to be sent, and that is where the
    // unit is lost. The hardware is still finalised.
    run.hardware->turns = {turnOf(50, 0, 0.3, 0.0)};
    run.run();
    EXPECT_EQ(run.outcome, "error");
    EXPECT_EQ(run.errorProblem, ControlDisconnection().problem);
    EXPECT_EQ(run.hardware->turnsPlayed, 1);
    EXPECT_EQ(run.hardware->calls.back(), "finalise 1");
}

TEST(Tm1GlobalStateTest, DiagnosticsOfOneTurn)
{
    DiagnosticsFile diagnostics;
    Tm1Run run;
    // The bright image alone is accepted. Its norm, the root of 0.0001 + 0.0004, is 0.0223607 and
    // below 0.05, but one image is too few to pass or to start a correction: hence code 4 and zero
    // coefficients.
    run.hardware->turns = {{spot(0.01, 0.02), spot(0.0, 0.0, 1.0)}};
    run.run();
    const auto rows = diagnostics.rows();
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "tm1_offset_x"), "np.array([0.01, 0])");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "tm1_offset_y"), "np.array([0.02, 0])");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "tm1_intensity"), "np.array([1600, 16])");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "tm1_weight"), "np.array([1, 0])");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "tm1_coeffs"), "np.array([0, 0])");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "tm1_criteria"), "0.0223607<0.05 and 1>=40");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "tm1_calib"), "4");
}

TEST(Tm1GlobalStateTest, TheCalibrationNeedsTheStateSetUp)
{
    ProcedureMachine machine;
    auto* state = new Tm1GlobalState(machine.parent());
    EXPECT_EQ(state->objectName(), "Tm1GlobalCalibrationState");
    zv::test::LogCapture log;
    // Coefficients cannot be set before setup(): the call throws and also logs an error.
    EXPECT_THROW(state->setCalib(CalibRoiParams()), RuntimeError);
    EXPECT_TRUE(log.contains("TM1 state pimpl not set", spdlog::level::err));
}

} // namespace
} // namespace zv::devices::test
