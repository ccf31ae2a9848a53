// The calibration pre- and post-check over a scripted analyser: the decision table at its
// boundaries, the reuse of the previous state's holograms, the diagnostics read back from the
// SQLite recording and the exact log lines.

#include "CalibrationRunFixture.h"
#include "ScriptedAnalyser.h"

#include <devices/state/calibration/CalibCheckState.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using state::BaseFullTurnState;
using state::calibstate::CalibCheckState;

// Republishes the steps of the check as public, so that a test can call initialise, analyse,
// finalise and update by hand without a state machine.
class CheckProbe : public CalibCheckState
{
public:
    using CalibCheckState::analyse;
    using CalibCheckState::CalibCheckState;
    using CalibCheckState::finalise;
    using CalibCheckState::initialise;
    using CalibCheckState::update;
};

// Puts each value into the fourth field of its own hologram and leaves the other fields at zero.
// The order is kept, and an empty list gives an empty turn.
std::vector<ScriptedHologram> coherences(const std::vector<float>& values)
{
    std::vector<ScriptedHologram> rows;
    for (const float value : values)
        rows.push_back({0, 0, 0, value, 0});
    return rows;
}

std::vector<float> repeated(std::size_t count, float value)
{
    return std::vector<float>(count, value);
}

// Takes the first list by value, so it can be extended and returned without changing the caller's.
std::vector<float> joined(std::vector<float> first, const std::vector<float>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

/// One check on its own analyser and helper, its emitted recorded in order.
class CheckRun
{
public:
    // The connections capture this, so a run has to stay where it was built. They have no receiver
    // object, so each lambda runs inside the emit and the emitted list holds the true order of the
    // signals.
    CheckRun(bool post, const Configuration& configuration)
        : script(std::make_shared<AnalyserScript>()), analyser(makeScriptedAnalyser(script)),
          helper(std::make_shared<FullTurnHelper>(*analyser, configuration)), parent("parent"),
          check(parent, params, post)
    {
        // Setup has to come before a target is given: setTarget throws a LogicError on a check
        // that was not set up.
        check.setup(helper, *analyser);
        QObject::connect(&check, &CalibCheckState::calibrationValues,
                         [this](float target) { emitted.push_back("calibrationValues " + std::to_string(target)); });
        QObject::connect(&check, &CalibCheckState::validCalibration, [this] { emitted.push_back("valid"); });
        QObject::connect(&check, &CalibCheckState::invalidCalibration, [this] { emitted.push_back("invalid"); });
        QObject::connect(&check, &CalibCheckState::result, [this](const CalibCheckResult& result) {
            emitted.push_back("result");
            results.push_back(result);
        });
    }

    /// Initialise, the turn when asked for, analyse and finalise.
    BaseFullTurnState::FullTurn run(const std::vector<float>& turn)
    {
        // The script is loaded before initialise, so the turn is ready if the check asks for one.
        script->set(coherences(turn));
        const auto answer = check.initialise();
        // On Skip nothing is recorded, and analyse sees just what the analyser already held.
        if (answer == BaseFullTurnState::FullTurn::Start)
            recordScriptedTurn(*analyser, HologramsAnalyser::Level::CHECK, *script);
        // Converged is expected of failing checks too: the verdict travels in the signals and not
        // in this answer.
        EXPECT_EQ(check.analyse(), BaseFullTurnState::AnalysisResult::Converged);
        check.finalise();
        return answer;
    }

    // Members are built in this order, and the later ones use the earlier: the analyser takes the
    // script, the helper refers to the analyser, and the check is given the parent and the params.
    // Reordering them would hand out objects not yet constructed.
    std::shared_ptr<AnalyserScript> script;
    std::unique_ptr<HologramsAnalyser> analyser;
    std::shared_ptr<FullTurnHelper> helper;
    CalibRoiParams params;
    zv::TraceableState parent;
    CheckProbe check;
    std::vector<std::string> emitted;
    std::vector<CalibCheckResult> results;
};

// The threshold decides which holograms count as accepted, and minImages how many a pre-check
// needs. The proportion scales the target: with a target of 5 the mean has to reach 5 x 0.8 = 4.
Configuration checkConfiguration(double threshold = 5.0, int minImages = 80)
{
    Configuration configuration;
    configuration.calibration.calibCheckCoherenceProportion = 0.8;
    configuration.calibration.opd3Global.meanCoherenceThreshold = threshold;
    configuration.calibration.opd3Global.calibMinImages = minImages;
    return configuration;
}

// One row of the decision table. The target is used by pre-checks alone, and emitted lists the
// signals in their exact order.
struct CheckCase
{
    std::string name;
    bool post;
    float target;
    std::vector<float> turn;
    double threshold;
    bool success;
    std::uint64_t accepted;
    std::vector<std::string> emitted;
};

TEST(CalibCheckStateTest, DecisionTable)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    // Each row isolates one condition. With 79 tens and a one the mean is 791 / 80 = 9.89, far
    // above 4, so only the count can fail it. With 79 fours and a 3.99 the mean is 3.999875; the
    // threshold of 3 lets all 80 count, so only the mean can fail it. The NaN row matters because
    // every "less than" against NaN is false, so that test alone would let the check pass.
    const std::vector<CheckCase> cases = {
        {"79 accepted of 80 fail on the count alone",
         false,
         5.0f,
         joined(repeated(79, 10.0f), {1.0f}),
         5.0,
         false,
         79,
         {"result", "invalid"}},
        {"80 accepted with a high mean pass", false, 5.0f, repeated(80, 10.0f), 5.0, true, 80, {"result", "valid"}},
        // 4 is both the threshold (counted) and 0.8 x 5 (not less: passes).
        {"a mean equal to the required one passes",
         false,
         5.0f,
         repeated(80, 4.0f),
         4.0,
         true,
         80,
         {"result", "valid"}},
        {"a mean just below the required one fails",
         false,
         5.0f,
         joined(repeated(79, 4.0f), {3.99f}),
         3.0,
         false,
         80,
         {"result", "invalid"}},
        {"a NaN target fails", false, std::nanf(""), repeated(80, 10.0f), 5.0, false, 80, {"result", "invalid"}},
        {"a post-check passes with nothing accepted and offers its mean first",
         true,
         0.0f,
         {1.0f, 2.0f, 3.0f},
         5.0,
         true,
         0,
         {"calibrationValues 2.000000", "result", "valid"}},
        {"an empty post-check fails and offers no target", true, 0.0f, {}, 5.0, false, 0, {"result", "invalid"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh run for each row: holograms left in the analyser would turn the expected Start
        // into a Skip.
        CheckRun run(c.post, checkConfiguration(c.threshold));
        // A post-check gets no target. It offers its own mean through calibrationValues instead, 2
        // for the turn 1, 2, 3.
        if (!c.post)
            run.check.setTarget(c.target);
        EXPECT_EQ(run.run(c.turn), BaseFullTurnState::FullTurn::Start);
        EXPECT_EQ(run.emitted, c.emitted);
        // Asserted, since the lines below index the first result.
        ASSERT_EQ(run.results.size(), 1u);
        EXPECT_EQ(run.results[0].success, c.success);
        EXPECT_EQ(run.results[0].accepted, c.accepted);
        // The result returns every coherence of the turn in order, including those below the
        // threshold.
        EXPECT_EQ(run.results[0].meanCoherences, c.turn);
        // The helper is told which check is calling, and its recorder shows 3 for the post-check
        // and 0 for the pre-check, in both initialise and finalise.
        const auto caller = c.post ? "3" : "0";
        EXPECT_EQ(run.helper->recording().calls,
                  (std::vector<std::string>{std::string("initialise ") + caller, std::string("finalise ") + caller}));
        // The turn was accepted at the check level for whoever follows.
        EXPECT_TRUE(run.analyser->hasData(HologramsAnalyser::Level::CHECK));
    }
}

TEST(CalibCheckStateTest, APreCheckWithoutTargetFailsWithoutRecordingOrMeasuring)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    zv::test::LogCapture log;
    DiagnosticsFile diagnostics;
    CheckRun run(false, checkConfiguration());
    // The scripted turn would pass with a target. Skip keeps it from being recorded, so the
    // failure comes from the missing target alone.
    EXPECT_EQ(run.run(repeated(80, 10.0f)), BaseFullTurnState::FullTurn::Skip);
    EXPECT_TRUE(log.contains("PreCalibCheckState - No target, failing", spdlog::level::debug));
    EXPECT_EQ(run.emitted, (std::vector<std::string>{"result", "invalid"}));
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_FALSE(run.results[0].success);
    EXPECT_EQ(run.results[0].accepted, 0u);
    EXPECT_EQ(run.results[0].meanCoh, 0.0f);
    EXPECT_TRUE(run.results[0].meanCoherences.empty());
    // Searched without the "pre" prefix, so that the lines of either kind of check would be found.
    EXPECT_FALSE(log.contains("CalibCheckFlat"));
    EXPECT_FALSE(log.contains("CalibCheck meanCoh"));
    EXPECT_FALSE(log.contains("CalibCheckValues"));
    EXPECT_TRUE(log.contains("preCalibCheckPassed = False", spdlog::level::debug));
    // The verdict is the only row: no array, count or mean is written when nothing was measured.
    EXPECT_EQ(diagnostics.rows(), (std::vector<std::string>{"pre_calib_check_passed|False"}));
}

TEST(CalibCheckStateTest, TheHologramsOfThePreviousStateAreAnalysedWithoutANewTurn)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    zv::test::LogCapture log;
    CheckRun run(true, checkConfiguration());
    run.script->set(coherences({7.0f, 9.0f}));
    // Stands in for an earlier state that recorded its turn at the OPD3 level and accepted it.
    // Both steps precede initialise, which decides there whether a new turn is needed.
    recordScriptedTurn(*run.analyser, HologramsAnalyser::Level::OPD3, *run.script);
    run.analyser->acceptData(HologramsAnalyser::Level::OPD3);
    EXPECT_EQ(run.check.initialise(), BaseFullTurnState::FullTurn::Skip);
    EXPECT_TRUE(log.contains("PostCalibCheckState - Using holograms from previous state!", spdlog::level::debug));
    // Called directly and not through run(), which would load another script first.
    EXPECT_EQ(run.check.analyse(), BaseFullTurnState::AnalysisResult::Converged);
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].meanCoherences, (std::vector<float>{7.0f, 9.0f}));
    EXPECT_EQ(run.results[0].meanCoh, 8.0f);
}

TEST(CalibCheckStateTest, DiagnosticsAndLogLinesOfAnAnalysis)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    zv::test::LogCapture log;
    DiagnosticsFile diagnostics;
    CheckRun run(false, checkConfiguration());
    run.check.setTarget(5.0f);
    // Only the 5 reaches the threshold of 5, so one hologram is accepted. The mean is (4 + 5) / 2
    // = 4.5, above the required 4, and the check fails on its count of 1 against 80.
    run.run({4.0f, 5.0f});
    const auto rows = diagnostics.rows();
    // The whole list is compared, so the order of the rows counts as well. The text "4.5<(5*0.8)"
    // shows the comparison that was made and not its outcome, which is false here.
    EXPECT_EQ(rows, (std::vector<std::string>{"pre_calib_check_flat|np.array([4, 5])", "pre_calib_check_accepted|1",
                                              "pre_calib_check_values|4.5<(5*0.8)", "pre_calib_check_passed|False"}));
    EXPECT_TRUE(log.contains("preCalibCheckFlat = np.array([4, 5])", spdlog::level::debug));
    EXPECT_TRUE(log.contains("preCalibCheck meanCoh = 4.5", spdlog::level::debug));
    EXPECT_TRUE(log.contains("preCalibCheckValues = 1 accepted, meanCoh = 4.5 < 4= 5 * 0.8", spdlog::level::debug));
    // The data is accepted at the CHECK level although the check itself failed.
    EXPECT_TRUE(log.contains("Accepting data at level CHECK", spdlog::level::debug));
}

TEST(CalibCheckStateTest, TheEmptyPostCheckRecordsAnEmptyArrayAndFails)
{
    DiagnosticsFile diagnostics;
    CheckRun run(true, checkConfiguration());
    // A turn without holograms has no mean to offer, so even a post-check, which needs no accepted
    // holograms, fails.
    run.run({});
    const auto rows = diagnostics.rows();
    // Looked up by key, so this test does not depend on the other rows or their order.
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "post_calib_check_flat"), "np.array([])");
    EXPECT_EQ(DiagnosticsFile::valueOf(rows, "post_calib_check_passed"), "False");
}

TEST(CalibCheckStateTest, WithoutAnyDiagnosticsRecordingTheCheckStillDecides)
{
    // No DiagnosticsFile exists here, unlike in the tests above: the verdict must not depend on
    // having somewhere to record it.
    CheckRun run(false, checkConfiguration());
    run.check.setTarget(5.0f);
    run.run(repeated(80, 10.0f));
    EXPECT_EQ(run.emitted, (std::vector<std::string>{"result", "valid"}));
}

TEST(CalibCheckStateTest, TheTargetNeedsTheStateSetUpAndUpdatingIsRefused)
{
    zv::TraceableState parent("parent");
    CalibRoiParams params;
    // Deliberately left without setup, which is what makes setTarget throw. The name follows from
    // the post flag alone and is there already.
    CheckProbe check(parent, params, false);
    EXPECT_EQ(check.objectName(), "PreCalibCheckState");
    EXPECT_THROW(check.setTarget(1.0f), LogicError);

    zv::test::LogCapture log;
    CheckRun run(true, checkConfiguration());
    EXPECT_EQ(run.check.objectName(), "PostCalibCheckState");
    // This check was set up, so the refusal comes from update itself and not from a missing setup.
    EXPECT_THROW(run.check.update(), RuntimeError);
    EXPECT_TRUE(log.contains("CalibCheckState should not be updating anything!", spdlog::level::err));
}

TEST(CalibCheckStateTest, ANewSetupStartsAgainWithoutTarget)
{
    CheckRun run(false, checkConfiguration());
    run.check.setTarget(5.0f);
    // A second setup drops the target even with the same helper and analyser, so the check behaves
    // as one that never had a target. The signal connections survive it, which is why the verdict
    // is still recorded.
    run.check.setup(run.helper, *run.analyser);
    EXPECT_EQ(run.run(repeated(80, 10.0f)), BaseFullTurnState::FullTurn::Skip);
    EXPECT_EQ(run.emitted, (std::vector<std::string>{"result", "invalid"}));
}

} // namespace
} // namespace zv::devices::test
