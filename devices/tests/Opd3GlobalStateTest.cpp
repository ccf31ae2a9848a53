// The OPD3 global correction in its full-turn machine with scripted turns: the grading table at its
// boundaries, the last allowed turn graded whatever its analysis decided, the failures before it,
// the trajectory sent and the diagnostics read back from the SQLite recording.

#include "CalibrationRunFixture.h"
#include "ScriptedAnalyser.h"

#include <devices/UserErrors.h>
#include <devices/state/calibration/Opd3GlobalState.h>
#include <testsupport/LogCapture.h>
#include <testsupport/WaitUntil.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using state::calibstate::Opd3GlobalState;

/// count holograms of one coherence and OPD error, then dark ones (coherence 0) up to total.
std::vector<ScriptedHologram> turnOf(std::size_t count, float coherence, float error, std::size_t dark = 0)
{
    std::vector<ScriptedHologram> turn(count, ScriptedHologram{0, 0, 0, coherence, error});
    // dark is a number added to count: turnOf(5, 20.0f, 1.0f, 75) yields 80 holograms, 5 of them
    // coherent. With the default of 0 nothing is appended.
    turn.insert(turn.end(), dark, ScriptedHologram{0, 0, 0, 0.0f, 0.0f});
    return turn;
}

// Wires one state to a scripted analyser and scripted hardware, which share one script, and
// reduces the state's four end signals to the string outcome. A test fills hardware->turns between
// construction and run().
class Opd3Run
{
public:
    explicit Opd3Run(Configuration configuration = {})
        : script(std::make_shared<AnalyserScript>()), analyser(makeScriptedAnalyser(script)),
          hardware(std::make_shared<ScriptedTurnHardware>(script)),
          helper(std::make_shared<FullTurnHelper>(*analyser, configuration, hardware)),
          state(new Opd3GlobalState(machine.parent()))
    {
        // Has to precede setCalib below, which throws a RuntimeError on a state that was not set
        // up.
        state->setup(helper, *analyser);
        hardware->attach(*state->recordingState());
        // These lambdas capture this, so the run must stay at its address for as long as the state
        // can emit.
        QObject::connect(state, &Opd3GlobalState::updatedOpdTrajCalib,
                         [this](const CalibRoiParams::opdTraj_t& trajectory, CalibrationQuality q) {
                             outcome = "updated";
                             updated = trajectory;
                             quality = q;
                         });
        QObject::connect(state, &Opd3GlobalState::failedToConverge, [this] { outcome = "failed"; });
        QObject::connect(state, &Opd3GlobalState::errorSignal, [this](const ZVError&) { outcome = "error"; });
        QObject::connect(state, &Opd3GlobalState::abortedSignal, [this] { outcome = "aborted"; });
        CalibRoiParams start;
        // The one-point starting trajectory, position 500 at tick 0. The expected 498 and
        // np.array([500]) in the later tests derive from it.
        start.opdTraj.insert(0, 500);
        state->setCalib(start);
    }

    // The assertion leaves only this function: after a time-out the calling test goes on with an
    // empty outcome, and its own checks fail in turn.
    void run()
    {
        machine.start(*state);
        ASSERT_TRUE(zv::test::waitUntil([this] { return !outcome.empty(); }, 30s));
    }

    // The declaration order matters, as members are initialised in it: analyser and hardware take
    // the script, helper takes analyser and hardware, and state takes its parent from machine.
    std::shared_ptr<AnalyserScript> script;
    std::unique_ptr<HologramsAnalyser> analyser;
    std::shared_ptr<ScriptedTurnHardware> hardware;
    std::shared_ptr<FullTurnHelper> helper;
    ProcedureMachine machine;
    Opd3GlobalState* state;
    // Empty until an end signal arrives, which is what run() waits for.
    std::string outcome;
    // This and quality are set by the updated signal alone, so a failed run leaves both without a
    // value.
    std::optional<CalibRoiParams::opdTraj_t> updated;
    std::optional<CalibrationQuality> quality;
};

struct GradeCase
{
    std::string name;
    // May hold fewer turns than are played: the maxIter 3 case lists one turn and expects it to
    // serve all four.
    std::vector<std::vector<ScriptedHologram>> turns;
    // Corrections allowed after the first turn, so at most maxIter + 1 turns are played: 0 allows
    // one turn, 3 allows four.
    int maxIter;
    std::string outcome;
    std::optional<CalibrationQuality> quality;
    // A turn that leads to another writes 1. The last allowed turn writes its analysis code and
    // then its grade, as in 1, 5, 3 over two turns; if it meets the criteria, only the grade is
    // written, as in 1, 0.
    std::vector<std::string> codes; // the "opd3_calib" entries in order
    int turnsPlayed;
    // Empty where the case expects no particular line.
    std::string logLine;
};

// The total coherence is a mean over accepted and rejected holograms: 80 at 20 and 80 at 0 give
// 10, below 12, hence code 3. Both coherence limits must be exceeded, while the error must stay
// below 1.5. Two equal turns end in code 4 with 50 coherent holograms but not with 80, which reach
// calibMinImages. With fourierOrder 2, five coherent holograms end in code 5 and six go on to a
// second turn.
TEST(Opd3GlobalStateTest, GradingAndResultCodes)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    using Q = CalibrationQuality;
    // The number appended in the cases is maxIter, not the turns played: two turns with maxIter 1
    // report 1 iterations.
    const std::string notConverged = "OPD Global procedure did not converge after ";
    // Defaults: threshold 5, calibCrit 0.8, calibMinImages 80, totalCoherenceCrit 12,
    // lowQualityCalibCrit 1.5, lowQualityCoherenceCrit 17, fourierOrder 2.
    const std::vector<GradeCase> cases = {
        {"criteria met with a total coherence above 17 is HIGH",
         {turnOf(80, 17.5f, 0.5f)},
         3,
         "updated",
         Q::High,
         {"0"},
         1,
         "Success of OPD global calibration. OPD_calib = 0"},
        {"criteria met with a total coherence of 17 is POOR",
         {turnOf(80, 17.0f, 0.5f)},
         3,
         "updated",
         Q::Poor,
         {"2"},
         1,
         "Low quality acquisition: please check the sample conditions"},
        {"a total coherence equal to totalCoherenceCrit is BAD",
         {turnOf(80, 12.0f, 0.5f)},
         3,
         "failed",
         std::nullopt,
         {"3"},
         1,
         "Calibration fails: please check the sample conditions"},
        {"rejected holograms count in the total coherence",
         {turnOf(80, 20.0f, 0.5f, 80)},
         3,
         "failed",
         std::nullopt,
         {"3"},
         1,
         "Failure OPD global calibration. OPD_calib = 3"},
        {"the last allowed turn is graded: an error of 1.5 is BAD",
         {turnOf(80, 20.0f, 1.5f)},
         0,
         "failed",
         std::nullopt,
         {"1", "3"},
         1,
         notConverged + "0 iterations."},
        {"the last allowed turn is graded: an error of 1.49 is POOR",
         {turnOf(80, 20.0f, 1.49f)},
         0,
         "updated",
         Q::Poor,
         {"1", "2"},
         1,
         notConverged + "0 iterations."},
        {"maxIter 3 analyses 4 turns and grades the last",
         {turnOf(80, 20.0f, 1.0f)},
         3,
         "updated",
         Q::Poor,
         {"1", "1", "1", "1", "2"},
         4,
         notConverged + "3 iterations."},
        {"a last allowed turn meeting the criteria also warns",
         {turnOf(80, 20.0f, 1.0f), turnOf(80, 20.0f, 0.1f)},
         1,
         "updated",
         Q::High,
         {"1", "0"},
         2,
         notConverged + "1 iterations."},
        {"a last allowed turn failing with 5 is still graded",
         {turnOf(80, 20.0f, 1.0f), turnOf(5, 20.0f, 0.1f, 75)},
         1,
         "failed",
         std::nullopt,
         {"1", "5", "3"},
         2,
         notConverged + "1 iterations."},
        {"not improving before the last turn fails with 4",
         {turnOf(50, 20.0f, 1.0f), turnOf(50, 20.0f, 1.0f)},
         3,
         "failed",
         std::nullopt,
         {"1", "4"},
         2,
         "Last iteration did not improve OPD global calibration. Failing the calibration. OPD_calib = 4"},
        {"5 coherent holograms are too few for the order-2 fit",
         {turnOf(5, 20.0f, 1.0f, 75)},
         3,
         "failed",
         std::nullopt,
         {"5"},
         1,
         "Not enough holograms with sufficient visibility to start the OPD global correction procedure.  Failing "
         "the calibration. OPD_calib = 5"},
        {"a coherence equal to the threshold is accepted",
         {turnOf(6, 5.0f, 1.0f, 74), turnOf(80, 20.0f, 0.1f)},
         3,
         "updated",
         Q::High,
         {"1", "0"},
         2,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Log and diagnostics are declared ahead of the run, so they are in place before the state
        // works and are destroyed after it. Being fresh for each case, they hold no codes or lines
        // of the previous one.
        zv::test::LogCapture log;
        DiagnosticsFile diagnostics;
        Configuration configuration;
        configuration.calibration.opd3Global.maxIter = c.maxIter;
        Opd3Run run(configuration);
        run.hardware->turns = c.turns;
        run.run();
        EXPECT_EQ(run.outcome, c.outcome);
        EXPECT_EQ(run.quality, c.quality);
        EXPECT_EQ(run.hardware->turnsPlayed, c.turnsPlayed);
        std::vector<std::string> codes;
        for (const auto& row : diagnostics.rows()) {
            // Rows read name|value. The prefix with its bar is 11 characters long, so
            // "opd3_calib|5" leaves "5".
            if (row.rfind("opd3_calib|", 0) == 0)
                codes.push_back(row.substr(11));
        }
        EXPECT_EQ(codes, c.codes);
        if (!c.logLine.empty()) {
            EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
        }
        // Checked for failed gradings as well: the hardware is finalised however the run ends.
        EXPECT_EQ(run.hardware->calls.front(), "initialise 2");
        EXPECT_EQ(run.hardware->calls.back(), "finalise 2");
    }
}

// The constant error is subtracted from the starting point: 500 - 2 = 498. The second turn's error
// of 0.1 meets the criteria, so no further correction follows and the trajectory handed back
// equals the one sent.
TEST(Opd3GlobalStateTest, TheCorrectedTrajectoryIsSentAndHandedBack)
{
    Configuration configuration;
    configuration.calibration.opd3Global.maxIter = 1;
    Opd3Run run(configuration);
    // A constant error of 2 steps everywhere, then a turn within the criteria.
    run.hardware->turns = {turnOf(80, 20.0f, 2.0f), turnOf(80, 20.0f, 0.1f)};
    run.run();
    ASSERT_EQ(run.outcome, "updated");
    // Must be fatal, since the next line dereferences it.
    ASSERT_TRUE(run.hardware->sent);
    std::vector<std::pair<int, int>> sent(run.hardware->sent->opdTraj.begin(), run.hardware->sent->opdTraj.end());
    EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{0, 498}}));
    ASSERT_TRUE(run.updated);
    std::vector<std::pair<int, int>> handed(run.updated->begin(), run.updated->end());
    EXPECT_EQ(handed, sent);
}

TEST(Opd3GlobalStateTest, DiagnosticsOfOneTurn)
{
    DiagnosticsFile diagnostics;
    Opd3Run run;
    // Coherence 6 passes the threshold of 5 and 2 does not. The rejected hologram is recorded with
    // weight 0 and error 0 instead of its scripted 3, yet it counts in the mean: (6 + 2) / 2 = 4.
    // One accepted hologram is too few for the fit, hence code 5.
    run.hardware->turns = {{{0, 0, 0, 6.0f, -0.5f}, {0, 0, 0, 2.0f, 3.0f}}};
    run.run();
    const auto rows = diagnostics.rows();
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "opd3_ticks_current"), "np.array([0])");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "opd3_pos_current"), "np.array([500])");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "opd3_error"), "np.array([-0.5, 0])");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "opd3_coherence"), "np.array([6, 2])");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "opd3_weight"), "np.array([1, 0])");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "opd3_total_mean_coherence"), "4");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "opd3_calib"), "5");
}

TEST(Opd3GlobalStateTest, ALostControlUnitWhileSendingEndsInTheErrorState)
{
    Opd3Run run;
    run.hardware->disconnectOnUpdate = true;
    // An error of 2 exceeds calibCrit, so the state has to send a correction and thereby meets the
    // disconnection. No second turn may follow.
    run.hardware->turns = {turnOf(80, 20.0f, 2.0f)};
    run.run();
    EXPECT_EQ(run.outcome, "error");
    EXPECT_EQ(run.hardware->turnsPlayed, 1);
}

TEST(Opd3GlobalStateTest, TheCalibrationNeedsTheStateSetUp)
{
    ProcedureMachine machine;
    // Deliberately left without setup(), unlike in Opd3Run, and the machine is never started.
    auto* state = new Opd3GlobalState(machine.parent());
    EXPECT_EQ(state->objectName(), "Opd3GlobalCalibrationState");
    zv::test::LogCapture log;
    EXPECT_THROW(state->setCalib(CalibRoiParams()), RuntimeError);
    EXPECT_TRUE(log.contains("OPD3 state pimpl not set", spdlog::level::err));
}

} // namespace
} // namespace zv::devices::test
