// The refresh of a stored calibration through every path of its machine: the four full-turn
// sub-states over scripted turns, and the test playing the microscope's part (it hands the stored
// calibration over, stops the arm for the OPD scan, answers the scan, stores the result) with the
// real device-thread object as the sender of the microscope's signals. Runs on the test's thread.

#include "CalibrationRunFixture.h"
#include "FullTurnFixture.h"
#include "ScriptedAnalyser.h"

#include <devices/UserErrors.h>
#include "impls/Morvane_P.h"
#include <devices/state/calibration/CalibCheckState.h>
#include <devices/state/calibration/CalibrationFromExisting.h>
#include <devices/state/calibration/Opd3GlobalState.h>
#include <devices/state/calibration/Tm1GlobalState.h>

#include <definitions/BandPass1024.h>
#include <definitions/sarnik/appsettings.h>
#include <hardware/testing/EventLoop.h>
#include <logging/Logger.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>
#include <zvtools/TState.h>

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using calibration::CalibId;
using state::calibstate::CalibCheckState;
using state::calibstate::CalibrationFromExisting;

// Pixel count of one square scripted frame. Multiplying by it turns a level per pixel into a sum
// over the frame; it is a double so that the products below stay in floating point.
constexpr double pixels = scriptedSide * scriptedSide;

/// A turn whose spot sits on target and whose fringes have the given coherence and OPD error.
std::vector<ScriptedHologram> turnOf(std::size_t bright, float coherence, float opdError = 0.5f, std::size_t dark = 0)
{
    // A level of 100 per pixel summed over the frame. The dark frames below use a level of 1, a
    // hundredth of it, with zero coherence.
    const double intensity = 100.0 * pixels;
    std::vector<ScriptedHologram> turn(
        bright, ScriptedHologram{0.01 * intensity, 0.01 * intensity, intensity, coherence, opdError});
    // The dark frames follow the bright ones in one block, so turnOf(11, 17.5f, 0.5f, 69) is a
    // turn of 80 frames whose first 11 are bright.
    turn.insert(turn.end(), dark, ScriptedHologram{0.0, 0.0, pixels, 0.0f, 0.0f});
    return turn;
}

// The turn that passes: 80 bright frames and no dark ones, at the coherence of 17.5 that the
// post-check is later expected to measure.
const auto good = turnOf(80, 17.5f);

/// How the test answers the OPD scan.
enum class Scan
{
    // The new position and the shifted trajectory are written into the state before the device
    // reports the scan as done.
    Found,
    // The error signal is emitted on the refresh state itself, not on the device.
    Error,
    // The device reports the control unit as disconnected and the scan gets no answer of its own.
    Disconnection,
};

/// One refresh state in a machine of its own, hosted by "idle": go() enters it, its end returns.
class Refresh
{
public:
    // The analyser and the hardware share one script, which is how the frames of a scripted turn
    // reach the analysis. The initialisers depend on the order in which the members are declared:
    // the helper needs the analyser and the hardware, and the state needs the machine.
    Refresh()
        : script(std::make_shared<AnalyserScript>()), analyser(makeScriptedAnalyser(script)),
          hardware(std::make_shared<ScriptedTurnHardware>(script)),
          helper(std::make_shared<FullTurnHelper>(*analyser, Configuration(), hardware)),
          config((folder / "appConfig.xml").string()),
          device(nullptr, config, [] { return BandPass1024(4, 4, 2, "BP"); }), machine(QStringLiteral("refresh")),
          idle(new zv::TraceableState(QStringLiteral("idle"), &machine)),
          state(new CalibrationFromExisting(&machine, *analyser))
    {
        state->setup(device);
        state->setupSubStates(helper);
        // Done after setupSubStates, and for direct children only, so that the recording state of
        // each full-turn sub-state is attached to the same scripted hardware.
        for (auto* sub : state->findChildren<state::BaseFullTurnState*>(QString(), Qt::FindDirectChildrenOnly))
            hardware->attach(*sub->recordingState());
        machine.setInitialState(idle);
        // The state is entered by go() and left through QState::finished. An error or an abort has
        // to end that way too, or run() would time out.
        idle->addTransition(&trigger, &Trigger::go, state);
        state->addTransition(state, &QState::finished, idle);
        // The calibration handed over at each start: position 500, with a trajectory that goes
        // from 500 at 0 to 502 at 500.
        stored.opdPos = 500;
        stored.opdTraj.insert(0, 500);
        stored.opdTraj.insert(500, 502);
        playTheMicroscope();
        QObject::connect(state, &CalibrationFromExisting::calibrationError,
                         [this](bool connectionLost, const ZVError& error) {
                             outcome = "error";
                             lost = connectionLost;
                             problem = error.problem;
                             explanation = error.explanation;
                         });
        QObject::connect(state, &CalibrationFromExisting::calibrationAborted, [this] { outcome = "aborted"; });
        QObject::connect(state->preCheckState(), &CalibCheckState::result,
                         [this](const CalibCheckResult& result) { preResults.push_back(result); });
        QObject::connect(state->postCheckState(), &CalibCheckState::result,
                         [this](const CalibCheckResult& result) { postResults.push_back(result); });
        QObject::connect(state, &QState::finished, [this] { ++finishedRuns; });
        machine.start();
        // Starting a state machine takes effect in the event loop. Without this wait the first
        // go() could be emitted before idle is active, and no transition would take it.
        EXPECT_TRUE(testing::processEventsUntil([this] { return idle->active(); }, 10s));
    }

    ~Refresh() { machine.stop(); }

    /// One run for the identifier, from a calibration of that quality; waits until the state is left.
    void run(CalibId id, zv::CalibrationQuality quality, bool preCheckOnly = false)
    {
        // Just these three records are cleared. The check results, the starts, the stored
        // calibration and the last error carry over, so tests with several runs compare running
        // totals.
        outcome.clear();
        hardware->calls.clear();
        entries.clear();
        // The identifier, the quality and the pre-check flag have to be set before go(), because
        // the run that it starts works from them.
        state->setCurrentCalibId(id, true);
        state->setCurrentQuality(quality);
        state->setPreCheckOnly(preCheckOnly);
        const int before = finishedRuns;
        emit trigger.go();
        // Both conditions are needed: finished is emitted before the machine is back in idle, and
        // a go() emitted in between would be lost.
        ASSERT_TRUE(testing::processEventsUntil([&] { return finishedRuns > before && idle->active(); }, 30s));
    }

    int count(const std::string& call) const
    {
        return static_cast<int>(std::count(hardware->calls.begin(), hardware->calls.end(), call));
    }

    /// The calls that begin with prefix.
    int countPrefix(const std::string& prefix) const
    {
        // rfind with position 0 tests the start of the string alone, so a prefix further along in
        // a call does not count.
        return static_cast<int>(std::count_if(hardware->calls.begin(), hardware->calls.end(),
                                              [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
    }

    // Declared before the configuration and the device, so the folder is there when the
    // configuration file's path is formed and outlives both.
    zv::test::TemporaryDir folder;
    std::shared_ptr<AnalyserScript> script;
    std::unique_ptr<HologramsAnalyser> analyser;
    std::shared_ptr<ScriptedTurnHardware> hardware;
    std::shared_ptr<FullTurnHelper> helper;
    zv::appConfig::AppConfig config;
    Morvane_P device;
    Trigger trigger;
    // Owns idle and the refresh state through their parent. Being declared after the device,
    // helper and analyser, it is destroyed before them, together with the states that use them.
    zv::TraceableStateMachine machine;
    zv::TraceableState* idle;
    CalibrationFromExisting* state;

    /// What the microscope holds and answers.
    CalibRoiParams stored;
    int storedRuns = 0;
    // Read when the scan is answered, so a test can change it between runs.
    Scan scan = Scan::Found;
    int scanFound = 512;
    std::vector<CalibId> starts;
    std::vector<std::string> entries;

    // Empty until the run reports, then "finished", "error" or "aborted". The error details below
    // keep their values through a later successful run.
    std::string outcome;
    bool lost = false;
    std::string problem;
    std::string explanation;
    std::vector<CalibCheckResult> preResults;
    std::vector<CalibCheckResult> postResults;
    int finishedRuns = 0;

private:
    void playTheMicroscope()
    {
        QObject::connect(state, &CalibrationFromExisting::startCalibration, [this](CalibId id) {
            starts.push_back(id);
            // The calibration is handed over at once, but the signal that says so is queued with a
            // zero timer. It then arrives from the event loop, after the code that emitted
            // startCalibration has returned. The arm and scan answers are delayed in the same way.
            state->setCalib(stored);
            QTimer::singleShot(0, &device, [this] { emit device.calibrationParamsSet(); });
        });
        QObject::connect(state, &CalibrationFromExisting::onMoveForOpdScan, [this] {
            entries.push_back("moveForOpdScan");
            QTimer::singleShot(0, &device, [this] { emit device.armStopped(); });
        });
        QObject::connect(state, &CalibrationFromExisting::onSearchOpdPos, [this] {
            entries.push_back("opdScan");
            QTimer::singleShot(0, &device, [this] {
                switch (scan) {
                case Scan::Found: {
                    CalibRoiParams::opdTraj_t shifted = state->getCalibRoiParams().opdTraj;
                    // Moves the whole trajectory by the change in position, which has to be worked
                    // out before the state takes the new one. From 500 to 512 the shift is 12, so
                    // the values 500 and 502 become 512 and 514.
                    shifted += scanFound - state->getCalibRoiParams().opdPos;
                    state->setOpdPosAndOpd3Calib(scanFound, shifted);
                    emit device.opdScanDone();
                    break;
                }
                case Scan::Error:
                    emit state->opdScanError(UnexpectedDeviceError("no fringes in the scan"));
                    break;
                case Scan::Disconnection:
                    emit device.disconnected(ControlDisconnection());
                    break;
                }
            });
        });
        // Also reached by a run that ends after its pre-check, which then stores the parameters
        // unchanged. What is stored here is what the next run is given.
        QObject::connect(state, &CalibrationFromExisting::finishedSuccesfully, [this] {
            outcome = "finished";
            stored = state->getCalibRoiParams();
            ++storedRuns;
        });
    }
};

TEST(CalibrationFromExistingTest, APreCheckOnlyRunEndsAfterThePreCheckWhateverItsOutcome)
{
    zv::test::LogCapture log;
    // The message checked below is logged at debug level, so the logger has to let that level
    // through.
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    Refresh r;
    r.hardware->turns = {good};
    r.run(CalibId(7), zv::CalibrationQuality::Bad, true);
    EXPECT_EQ(r.outcome, "finished");
    EXPECT_EQ(r.starts, std::vector<CalibId>{CalibId(7)});
    // No target learnt yet: the check fails without a turn, and nothing is corrected.
    ASSERT_EQ(r.preResults.size(), 1u);
    // The failed check and the "finished" outcome belong together: with pre-check only, the result
    // is reported but does not turn the run into an error.
    EXPECT_FALSE(r.preResults[0].success);
    EXPECT_TRUE(log.contains("PreCalibCheckState - No target, failing", spdlog::level::debug));
    EXPECT_EQ(r.hardware->turnsPlayed, 0);
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(r.count("update 1"), 0);
    EXPECT_TRUE(r.postResults.empty());
    EXPECT_EQ(r.stored.opdPos, 500);
}

TEST(CalibrationFromExistingTest, ARefreshCorrectsScansAndLearnsTheTargetThatTheNextPreCheckMeets)
{
    zv::test::LogCapture log;
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    Refresh r;
    // One scripted turn serves all the sub-states of the run, from the first correction to the
    // post-check.
    r.hardware->turns = {good};
    r.run(CalibId(7), zv::CalibrationQuality::Poor);
    ASSERT_EQ(r.outcome, "finished");
    EXPECT_EQ(r.entries, (std::vector<std::string>{"moveForOpdScan", "opdScan"}));
    ASSERT_EQ(r.postResults.size(), 1u);
    EXPECT_TRUE(r.postResults[0].success);
    EXPECT_FLOAT_EQ(r.postResults[0].meanCoh, 17.5f);
    // The scan's position is kept, the trajectory shifted with it, and the OPD3 grading replaces
    // the quality the refresh started from.
    EXPECT_EQ(r.stored.opdPos, 512);
    EXPECT_EQ(r.storedRuns, 1);
    EXPECT_EQ(r.state->getCalibrationQuality(), zv::CalibrationQuality::High);

    // The second refresh of the same identifier checks against the coherence the post-check measured.
    log.clear();
    // The target is logged at trace level, so the level is lowered for this run alone and then put
    // back to debug.
    logger::getLogger("Devices")->set_level(spdlog::level::trace);
    r.run(CalibId(7), zv::CalibrationQuality::Poor);
    logger::getLogger("Devices")->set_level(spdlog::level::debug);
    EXPECT_EQ(r.outcome, "finished");
    EXPECT_TRUE(log.contains("Target 17.5 for ID 7", spdlog::level::trace));
    ASSERT_EQ(r.preResults.size(), 2u);
    EXPECT_TRUE(r.preResults[1].success);
    // run() cleared the entries, so an empty list means that this run asked for no scan. The
    // post-check total staying at 1 confirms that the refresh stopped after the pre-check.
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(r.postResults.size(), 1u);

    // Another identifier has no target of its own yet.
    r.run(CalibId(8), zv::CalibrationQuality::Poor);
    EXPECT_EQ(r.outcome, "finished");
    ASSERT_EQ(r.preResults.size(), 3u);
    // Identifier 7 already has a target of 17.5, yet 8 fails its pre-check: targets are kept per
    // identifier. The failure leads to a full refresh, hence the second post-check result.
    EXPECT_FALSE(r.preResults[2].success);
    EXPECT_EQ(r.postResults.size(), 2u);

    // A passing pre-check on a calibration marked BAD refreshes all the same; pre-check only does not.
    r.run(CalibId(7), zv::CalibrationQuality::Bad);
    EXPECT_EQ(r.outcome, "finished");
    EXPECT_TRUE(r.preResults.back().success);
    // The two entries are the arm's move and the scan, the mark of a full refresh despite the
    // passing pre-check.
    EXPECT_EQ(r.entries.size(), 2u);
    r.run(CalibId(7), zv::CalibrationQuality::Bad, true);
    EXPECT_EQ(r.outcome, "finished");
    EXPECT_TRUE(r.preResults.back().success);
    EXPECT_TRUE(r.entries.empty());
}

// One way for a refresh to fail: what the script and the test feed in, then what has to be
// reported.
struct FailureCase
{
    std::string name;
    std::vector<std::vector<ScriptedHologram>> turns;
    Scan scan;
    // Makes the test emit the refusal itself as soon as the post-check is entered.
    bool failThePostCheck;
    std::string outcome;
    bool connectionLost;
    std::string problem;
    std::string explanation; // checked when not empty
    // Shows how far the run came: empty when it failed before the OPD scan, both steps when it
    // failed during or after it.
    std::vector<std::string> entries;
};

TEST(CalibrationFromExistingTest, EveryFailureExitReportsItsCauseAndStoresNothing)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    // The first case has 11 bright frames out of 80, under 14 percent, so it ends before the scan.
    // In the second, the good turn lets TM1 pass, and then turns with coherence 12 instead of 17.5
    // stop OPD3.
    const std::vector<FailureCase> cases = {
        {"the TM1 correction does not converge",
         {turnOf(11, 17.5f, 0.5f, 69)},
         Scan::Found,
         false,
         "error",
         false,
         Tm1GlobalConvergence().problem,
         "",
         {}},
        {"the OPD3 correction does not converge",
         {good, turnOf(80, 12.0f)},
         Scan::Found,
         false,
         "error",
         false,
         CalibrationNotConverged().problem,
         "",
         {"moveForOpdScan", "opdScan"}},
        {"the post-check refuses",
         {good},
         Scan::Found,
         true,
         "error",
         false,
         UnexpectedDeviceError("").problem,
         "Calibration check failed.",
         {"moveForOpdScan", "opdScan"}},
        {"the OPD scan fails",
         {good},
         Scan::Error,
         false,
         "error",
         false,
         UnexpectedDeviceError("").problem,
         "no fringes in the scan",
         {"moveForOpdScan", "opdScan"}},
        {"the control unit is lost during the OPD scan",
         {good},
         Scan::Disconnection,
         false,
         "error",
         true,
         ControlDisconnection().problem,
         "",
         {"moveForOpdScan", "opdScan"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance for each case, so that targets, totals and stored values from one failure
        // cannot affect the next.
        Refresh r;
        r.hardware->turns = c.turns;
        r.scan = c.scan;
        if (c.failThePostCheck) {
            QObject::connect(r.state->postCheckState(), &QState::entered,
                             [&r] { emit r.state->postCheckState()->invalidCalibration(); });
        }
        // A report set while the refresh is not running is ignored.
        r.state->setDisconnected(CameraDisconnection());
        r.run(CalibId(3), zv::CalibrationQuality::Poor);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.lost, c.connectionLost);
        EXPECT_EQ(r.problem, c.problem);
        // Two cases share the problem text of UnexpectedDeviceError, and the explanation is what
        // tells them apart.
        if (!c.explanation.empty()) {
            EXPECT_EQ(r.explanation, c.explanation);
        }
        EXPECT_EQ(r.entries, c.entries);
        // Nothing stored; every sub-state that took the instrument gave it back.
        EXPECT_EQ(r.storedRuns, 0);
        EXPECT_EQ(r.stored.opdPos, 500);
        // Without this, the comparison of the two counts below would also hold when no sub-state
        // had taken the instrument at all.
        EXPECT_GT(r.countPrefix("initialise "), 0);
        // (A post-check always passes on its own: the refusal here cuts it short before it ends.)
        if (!c.failThePostCheck) {
            EXPECT_EQ(r.countPrefix("initialise "), r.countPrefix("finalise "));
        }

        // The report is cleared: the next run starts clean and can succeed.
        r.hardware->turns = {good};
        // Reset together with the turns, so that the second run plays its script from the
        // beginning.
        r.hardware->turnsPlayed = 0;
        r.scan = Scan::Found;
        if (c.failThePostCheck)
            QObject::disconnect(r.state->postCheckState(), &QState::entered, nullptr, nullptr);
        r.run(CalibId(3), zv::CalibrationQuality::Poor);
        EXPECT_EQ(r.outcome, "finished");
    }
}

TEST(CalibrationFromExistingTest, AnAbortDuringTheCorrectionIsReportedAsAborted)
{
    Refresh r;
    r.hardware->turns = {turnOf(40, 17.5f, 0.5f, 40)};
    // The flag is raised as the TM1 correction is entered, so the abort falls inside the
    // correction and does not depend on timing.
    QObject::connect(r.state->findChild<state::calibstate::Tm1GlobalState*>(), &QState::entered,
                     [&r] { r.helper->hasAbortRequest().store(true); });
    r.run(CalibId(4), zv::CalibrationQuality::Poor);
    EXPECT_EQ(r.outcome, "aborted");
    // An aborted run must leave the stored calibration alone, just as a failed one does.
    EXPECT_EQ(r.storedRuns, 0);
}

TEST(CalibrationFromExistingTest, WithoutACalibrationHelperTheRefreshFailsAtOnce)
{
    zv::test::LogCapture log;
    zv::test::TemporaryDir folder;
    zv::appConfig::AppConfig config((folder / "appConfig.xml").string());
    Morvane_P device(nullptr, config, [] { return BandPass1024(4, 4, 2, "BP"); });
    auto analyser = makeScriptedAnalyser(std::make_shared<AnalyserScript>());
    ProcedureMachine machine;
    auto* state = new CalibrationFromExisting(&machine.parent(), *analyser);
    // The device is connected but setupSubStates is left out, which is the condition under test.
    state->setup(device);
    // An optional tells "no error yet" apart from an error with an empty explanation, so the wait
    // below ends on the signal itself.
    std::optional<std::string> explanation;
    int starts = 0;
    QObject::connect(state, &CalibrationFromExisting::calibrationError,
                     [&](bool, const ZVError& error) { explanation = error.explanation; });
    QObject::connect(state, &CalibrationFromExisting::startCalibration, [&] { ++starts; });
    machine.start(*state);
    ASSERT_TRUE(zv::test::waitUntil([&] { return explanation.has_value(); }, 10s));
    EXPECT_EQ(*explanation, "No calibration helper to calibrate with");
    // The refusal comes before the state asks for the stored calibration, so the microscope is not
    // involved at all.
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(log.contains("No calibration helper to calibrate with", spdlog::level::err));
}

} // namespace
} // namespace zv::devices::test
