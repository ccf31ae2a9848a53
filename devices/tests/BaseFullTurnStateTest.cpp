// The full-turn base with a scripted procedure on the emulated instrument: the real hardware
// abstraction records each turn, the real analyser (host back-end) receives the holograms, and
// the procedure's answers choose the path through the sub-states.

#include "FullTurnFixture.h"
#include "TestCalibrationHelper.h"

#include "devices/UserErrors.h"
#include "devices/support/DeviceActiveContext.h"
#include "devices/support/HologramsAnalyser.h"
#include "devices/state/FullTurnRecordingState.h"
#include "devices/state/base/BaseFullTurnState.h"
#include "devices/state/base/BaseFullTurnStateImpl.h"

#include <diagnostics/Diagnose.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using state::BaseFullTurnState;
using state::BaseFullTurnStateImpl;
using state::HardwareAbstraction;
using FullTurn = BaseFullTurnState::FullTurn;
using AnalysisResult = BaseFullTurnState::AnalysisResult;
using Level = HologramsAnalyser::Level;

// Counts the holograms that reach the implementation and otherwise behaves like the base class. It
// asks for the POLAR level, the one the tests later look for in the analyser.
class ScriptedImpl : public BaseFullTurnStateImpl
{
public:
    ScriptedImpl(QObject* parent, std::shared_ptr<ICalibrationHelper> helper, HologramsAnalyser& analyser,
                 std::size_t maxUpdates)
        : BaseFullTurnStateImpl(parent, std::move(helper), analyser, HardwareAbstraction::SingleHologramSet, 0.5f,
                                maxUpdates)
    {
    }
    Level analysisLevel() const override { return Level::POLAR; }
    void onNewHologram(const PlaneData<unsigned char>& img) override
    {
        // Counted before the base class handles the image, so a hologram the analyser refuses is
        // included.
        ++holograms;
        BaseFullTurnStateImpl::onNewHologram(img);
    }
    int holograms = 0;
};

/// A procedure whose answers the test scripts; "throwIn" names the operation that throws.
class ScriptedState : public BaseFullTurnState
{
public:
    explicit ScriptedState(QState* parent) : BaseFullTurnState(QStringLiteral("Scripted"), parent) {}

    // makePimpl reads this during setup, so a test has to set it before start().
    std::size_t maxUpdates = 1;
    FullTurn initialAnswer = FullTurn::Start;
    // Answers given one per call of analyse, from the front. Once they run out the answer is
    // Pending, which keeps the run in Analysing.
    std::deque<AnalysisResult> analyses;
    FullTurn updateAnswer = FullTurn::Start;
    std::string throwIn;
    // Runs inside analyse before an answer is taken, so an exception thrown here counts as a
    // failure of the analysis itself.
    std::function<void()> onAnalyse;
    std::vector<std::string> calls;
    // Null until makePimpl has run, and replaced by each further call of it. The object has this
    // state as its parent; the pointer does not own it.
    ScriptedImpl* impl = nullptr;

protected:
    BaseFullTurnStateImpl* makePimpl(const std::shared_ptr<ICalibrationHelper>& helper,
                                     HologramsAnalyser& analyser) override
    {
        impl = new ScriptedImpl(this, helper, analyser, maxUpdates);
        return impl;
    }
    BaseFullTurnStateImpl& pimpl() const override { return *impl; }
    FullTurn initialise() override
    {
        // A scripted failure throws here, before the hardware is initialised.
        step("initialise");
        impl->calibrationHelper()->hardware()->initialise(impl->caller(), nullptr, nullptr);
        return initialAnswer;
    }
    AnalysisResult analyse() override
    {
        step("analyse");
        if (onAnalyse)
            onAnalyse();
        if (analyses.empty())
            return AnalysisResult::Pending;
        const auto answer = analyses.front();
        analyses.pop_front();
        return answer;
    }
    FullTurn update() override
    {
        step("update");
        return updateAnswer;
    }
    void finalise() override
    {
        step("finalise");
        // The callback adds "finalised", separately from the "finalise" that step has logged, so
        // the tests can tell a completed hand-back of the hardware from one that was merely asked
        // for.
        impl->finaliseHardware([this] { calls.push_back("finalised"); });
    }

private:
    void step(const std::string& name)
    {
        // Logged before the throw, so a failing operation still appears in calls.
        calls.push_back(name);
        if (throwIn == name)
            throw std::runtime_error(name + " went wrong");
    }
};

// Puts the scripted state into the bench's machine and collects what a run shows: the sub-states
// entered in children, the name of each abort or error signal in outcomes, and the reported errors
// in errors. A run that ends normally adds nothing to the last two.
class FullTurnBase : public FullTurnBench
{
protected:
    void SetUp() override
    {
        FullTurnBench::SetUp();
        // The helper needs its hardware before a run, because the scripted initialise and finalise
        // reach the hardware through it.
        helper->setHardware(hardware);
        state = new ScriptedState(machine.get());
    }

    /// Sets the state up and follows it; call after scripting.
    void start()
    {
        state->setup(helper, analyser);
        children = std::make_unique<EntryLog>(*state, true);
        // The connections are made before the state is hosted, so the signals of the very first
        // run are caught as well.
        QObject::connect(state, &BaseFullTurnState::abortedSignal, [this] { outcomes.push_back("aborted"); });
        QObject::connect(state, &BaseFullTurnState::errorSignal, [this](const ZVError& error) {
            outcomes.push_back("error");
            errors.push_back(error);
        });
        host(*state);
    }

    std::shared_ptr<TestCalibrationHelper> helper = std::make_shared<TestCalibrationHelper>();
    HologramsAnalyser analyser{
        {side, side}, {side / 2, side / 2}, 1923076.875f, [] { return BandPass1024(side / 4.0, side / 4.0, 8, "BP"); }};
    ScriptedState* state = nullptr;
    std::unique_ptr<EntryLog> children;
    std::vector<std::string> outcomes;
    std::vector<ZVError> errors;
};

// One scripted run: the answers to give, then the sub-states expected in order and the number of
// turns recorded. An order that ends in "Updating" marks a run that is expected to stay there.
struct OrderCase
{
    const char* name;
    std::size_t maxUpdates;
    FullTurn initialAnswer;
    std::vector<AnalysisResult> analyses;
    FullTurn updateAnswer;
    std::vector<std::string> order;
    // Equals the number of times REC occurs in order; a skipped start gives 0.
    int turns;
};

// GoogleTest finds this overload by its name and prints the case's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullTurnOrdering : public FullTurnBase, public ::testing::WithParamInterface<OrderCase>
{
};

const std::string REC = "FullTurnRecordingState";

// In the first case maxUpdates is 1: the first NotConverged leads to Updating and a second turn,
// while the second finds the one update used up and goes to Finalising, hence 2 turns. In the last
// case the update answers -1, which is neither Start nor Skip, so the run stays in Updating and
// the answers 7 and Converged are never asked for.
INSTANTIATE_TEST_SUITE_P(
    Table, FullTurnOrdering,
    ::testing::Values(OrderCase{"NotConvergedTwiceWithOneUpdateRecordsAgain",
                                1,
                                FullTurn::Start,
                                {AnalysisResult::NotConverged, AnalysisResult::NotConverged},
                                FullTurn::Start,
                                {"Initialising", REC, "Analysing", "Updating", REC, "Analysing", "Finalising"},
                                2},
                      OrderCase{"AnUpdateThatSkipsAnalysesAgainWithoutATurn",
                                1,
                                FullTurn::Start,
                                {AnalysisResult::NotConverged, AnalysisResult::NotConverged},
                                FullTurn::Skip,
                                {"Initialising", REC, "Analysing", "Updating", "Analysing", "Finalising"},
                                1},
                      OrderCase{"NoUpdatesAllowedEndsAtTheFirstNotConverged",
                                0,
                                FullTurn::Start,
                                {AnalysisResult::NotConverged},
                                FullTurn::Start,
                                {"Initialising", REC, "Analysing", "Finalising"},
                                1},
                      OrderCase{"ConvergedEndsAtOnce",
                                3,
                                FullTurn::Start,
                                {AnalysisResult::Converged},
                                FullTurn::Start,
                                {"Initialising", REC, "Analysing", "Finalising"},
                                1},
                      OrderCase{"ASkippedStartAnalysesWithoutATurn",
                                1,
                                FullTurn::Skip,
                                {AnalysisResult::Converged},
                                FullTurn::Start,
                                {"Initialising", "Analysing", "Finalising"},
                                0},
                      OrderCase{
                          "AnOutOfRangeAnswerIsPending",
                          1,
                          FullTurn::Start,
                          {AnalysisResult::NotConverged, static_cast<AnalysisResult>(7), AnalysisResult::Converged},
                          static_cast<FullTurn>(-1),
                          {"Initialising", REC, "Analysing", "Updating"},
                          1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(FullTurnOrdering, FollowsTheProcedureAnswers)
{
    const auto& c = GetParam();
    state->maxUpdates = c.maxUpdates;
    state->initialAnswer = c.initialAnswer;
    state->analyses.assign(c.analyses.begin(), c.analyses.end());
    state->updateAnswer = c.updateAnswer;
    start();
    // The case that stays in Updating does not finish by itself, so it is triggered here by hand
    // and ended by disconnecting the unit.
    const bool pending = c.order.back() == "Updating";
    if (pending) {
        emit trigger.go();
        ASSERT_TRUE(zv::test::waitUntil([this] { return children->count("Updating") == 1; }, 60s));
        // Nothing happens while pending; a lost unit still ends the run.
        zv::test::waitUntil([] { return false; }, 100ms);
        EXPECT_EQ(children->entries(), c.order);
        instrument->unit().disconnect();
        ASSERT_TRUE(zv::test::waitUntil([this] { return finishedRuns == 1; }, 60s));
        EXPECT_EQ(outcomes, std::vector<std::string>{"error"});
        return;
    }
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(children->entries(), c.order);
    // The implementation counts over the whole run, so two turns have to show twice the holograms
    // of one.
    expectTurns(state->impl->holograms, c.turns);
    EXPECT_LE(state->impl->updateCount(), c.maxUpdates);
    EXPECT_EQ(state->calls.back(), "finalised");
    EXPECT_TRUE(outcomes.empty());
    // Without a turn no hologram has reached the analyser, so there is no set to look at.
    if (c.turns > 0) {
        // Each new turn replaces the set of the one before: even after two turns the analyser
        // holds the holograms of one.
        expectTurns(static_cast<int>(analyser.holograms().size()), 1);
        EXPECT_TRUE(analyser.hasData(Level::POLAR));
    }
}

TEST_F(FullTurnBase, EachEntryStartsAFreshRun)
{
    // Each run uses two answers: the first NotConverged allows the single update, the second ends
    // the run. If the update count carried over, the second run would finalise without updating
    // and "Updating" would be counted once instead of twice.
    state->analyses = {AnalysisResult::NotConverged, AnalysisResult::NotConverged, AnalysisResult::NotConverged,
                       AnalysisResult::NotConverged};
    // The update asks for no new turn, so each run records just one.
    state->updateAnswer = FullTurn::Skip;
    start();
    ASSERT_TRUE(runOnce());
    ASSERT_TRUE(runOnce());
    // The update count restarts at every entry: each run makes its one update.
    EXPECT_EQ(children->count("Updating"), 2);
    EXPECT_EQ(children->count("Finalising"), 2);
}

TEST_F(FullTurnBase, AnAbortDuringTheRecordingRunsTheAnalysisOnceThenEndsAbortedByUser)
{
    // Converged would normally lead to Finalising; the abort has to win over it.
    state->analyses = {AnalysisResult::Converged};
    start();
    // The request arrives with the first image, when the turn is already under way. The turn is
    // then completed and analysed once before the abort takes effect. The connection is
    // single-shot, so the flag is set by one image only.
    QObject::connect(
        state->recordingState(), &state::FullTurnRecordingState::onImage, state,
        [this](const PlaneData<unsigned char>&) { helper->hasAbortRequest() = true; }, Qt::SingleShotConnection);
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(children->entries(), (std::vector<std::string>{"Initialising", REC, "Analysing", "AbortedByUser"}));
    EXPECT_EQ(std::count(state->calls.begin(), state->calls.end(), "analyse"), 1);
    EXPECT_EQ(std::count(state->calls.begin(), state->calls.end(), "finalise"), 0);
    EXPECT_EQ(outcomes, std::vector<std::string>{"aborted"});
    // The recorded set stays usable.
    EXPECT_TRUE(analyser.hasData(Level::POLAR));
}

TEST_F(FullTurnBase, AnAbortBeforeTheTurnEndsWithoutForwardingImages)
{
    state->analyses = {AnalysisResult::Converged};
    start();
    // Set before the run is triggered, so the recording state is entered but forwards no image,
    // and the scripted analysis is never reached.
    helper->hasAbortRequest() = true;
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(children->entries(), (std::vector<std::string>{"Initialising", REC, "AbortedByUser"}));
    EXPECT_EQ(state->impl->holograms, 0);
    EXPECT_EQ(outcomes, std::vector<std::string>{"aborted"});
}

TEST_F(FullTurnBase, ALostConnectionWhileAnalysingReportsExactlyThatErrorAndInvalidatesTheAnalyser)
{
    // The analysis waits (Pending); meanwhile the unit goes.
    start();
    emit trigger.go();
    ASSERT_TRUE(
        zv::test::waitUntil([this] { return state->recordingState() && children->count("Analysing") == 1; }, 60s));
    EXPECT_TRUE(analyser.hasData(Level::POLAR));
    // The hardware reports the loss of the unit by itself.
    instrument->unit().disconnect();
    ASSERT_TRUE(zv::test::waitUntil([this] { return finishedRuns == 1; }, 60s));
    EXPECT_EQ(children->entries(), (std::vector<std::string>{"Initialising", REC, "Analysing", "ErrorState"}));
    // The loss while analysing; handing the hardware back in ErrorState reports it once more.
    ASSERT_FALSE(lost.empty());
    // lost may hold several reports of the same loss, but the state passes on a single error,
    // equal to the first.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].problem, lost[0].problem);
    EXPECT_EQ(errors[0].userAction, lost[0].userAction);
    EXPECT_EQ(errors[0].explanation, lost[0].explanation);
    // The set was present before the unit went, so this shows that the error discards it.
    EXPECT_FALSE(analyser.hasData(Level::POLAR));
}

TEST_F(FullTurnBase, AHologramTheAnalyserRefusesIsDroppedAndTheRunEndsWithItsSetFailed)
{
    // The procedure reads its set, as every real one does.
    state->onAnalyse = [this] { analyser.polarData(); };
    zv::test::LogCapture logs;
    start();
    // One image of the wrong size arrives first in the turn.
    QObject::connect(
        state->recordingState(), &state::FullTurnRecordingState::onImage, state,
        [this](const PlaneData<unsigned char>&) {
            // This emits the signal from within its own handler. Qt breaks a single-shot
            // connection before it calls the slot, so the nested emission does not enter this
            // lambda again.
            emit state->recordingState()->onImage(PlaneData<unsigned char>(3, 5));
        },
        Qt::SingleShotConnection);
    ASSERT_TRUE(runOnce());
    // The refusal alone does not stop the turn: it is logged and further holograms arrive. The
    // same text returns as the reported error once onAnalyse reads the incomplete set, which
    // throws before the empty script could answer Pending.
    const std::string cause = "Hologram of 3x5 pixels refused: the set takes 64x64";
    EXPECT_TRUE(logs.contains("Hologram dropped: " + cause, spdlog::level::err));
    EXPECT_GT(state->impl->holograms, 1);
    EXPECT_EQ(children->entries(), (std::vector<std::string>{"Initialising", REC, "Analysing", "ErrorState"}));
    EXPECT_EQ(outcomes, std::vector<std::string>{"error"});
    ASSERT_EQ(errors.size(), 1u);
    // Building the expected error from the cause keeps the test independent of the wording that
    // the error class adds.
    const UnexpectedDeviceError expected(cause);
    EXPECT_EQ(errors[0].problem, expected.problem);
    EXPECT_EQ(errors[0].explanation, expected.explanation);
    EXPECT_FALSE(analyser.hasData(Level::POLAR));
}

// The operation is the value for throwIn, and before is the sub-state in which that operation
// runs. The entry for "finalise" is not compared, since that run has no ErrorState after it.
struct ThrowCase
{
    std::string operation;
    std::string before;
};

class FullTurnThrowing : public FullTurnBase, public ::testing::WithParamInterface<ThrowCase>
{
};

// The operation also serves as the test's name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Operations, FullTurnThrowing,
                         ::testing::Values(ThrowCase{"initialise", "Initialising"}, ThrowCase{"analyse", "Analysing"},
                                           ThrowCase{"update", "Updating"}, ThrowCase{"finalise", "Finalising"}),
                         [](const auto& info) { return info.param.operation; });

TEST_P(FullTurnThrowing, AThrowingProcedureOperationEndsWithAnUnexpectedDeviceError)
{
    const auto& c = GetParam();
    // With one update allowed, this script passes through all four operations: NotConverged leads
    // to update, then Converged leads to finalise. Each case can therefore reach the operation
    // that is to throw.
    state->analyses = {AnalysisResult::NotConverged, AnalysisResult::Converged};
    state->throwIn = c.operation;
    zv::test::LogCapture logs;
    start();
    ASSERT_TRUE(runOnce());
    const auto& entries = children->entries();
    ASSERT_GE(entries.size(), 2u);
    if (c.operation == "finalise") {
        // Finalising is final: the run ends there, with the error reported all the same.
        EXPECT_EQ(entries.back(), "Finalising");
    } else {
        EXPECT_EQ(entries.back(), "ErrorState");
        // ErrorState has to follow directly after the sub-state whose operation threw.
        EXPECT_EQ(entries[entries.size() - 2], c.before);
    }
    EXPECT_EQ(outcomes, std::vector<std::string>{"error"});
    ASSERT_EQ(errors.size(), 1u);
    const UnexpectedDeviceError expected(c.operation + " went wrong");
    EXPECT_EQ(errors[0].problem, expected.problem);
    EXPECT_EQ(errors[0].explanation, expected.explanation);
    EXPECT_TRUE(logs.contains(c.operation + " went wrong"));
    // The machine goes on: the next run, without the fault, ends normally.
    state->throwIn.clear();
    // The script is replaced, not extended, because a run that failed early leaves answers behind:
    // a throw in initialise or analyse uses none of them.
    state->analyses = {AnalysisResult::Converged};
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(children->entries().back(), "Finalising");
    // errors collects over both runs, so a size of 1 means that the second run added none.
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(FullTurnBase, ARunGetsItsDiagnosticsSubcontextOnlyUnderAnActiveContext)
{
    zv::test::TemporaryDir dir;
    std::vector<std::string> seen;
    state->analyses = {AnalysisResult::Converged, AnalysisResult::Converged};
    state->onAnalyse = [this, &seen] {
        // Read during the analysis, because the context exists only while a run is going on; after
        // the run the test expects null.
        const auto& context = state->impl->diagnosticsContext();
        seen.push_back(context ? context->name() : "none");
    };
    // No turn is needed to look at the context, so the runs go straight to the analysis.
    state->initialAnswer = FullTurn::Skip;
    start();
    ASSERT_TRUE(runOnce());
    {
        zv::diagnostics::Diagnostics recording(boost::filesystem::path((dir / "diagnostics.sqlite").string()));
        deviceActiveContext().setActive(zv::diagnostics::globalContext()->createSubcontext("Morvane"));
        ASSERT_TRUE(runOnce());
        EXPECT_EQ(state->impl->diagnosticsContext(), nullptr);
        // Cleared before recording goes out of scope, so that the active context does not outlive
        // the diagnostics it came from.
        deviceActiveContext().setActive(nullptr);
    }
    // The first run had no active context; the second got a subcontext of its own, not the
    // "Morvane" one that was made active.
    EXPECT_EQ(seen, (std::vector<std::string>{"none", "Holo one state"}));
}

TEST(FullTurnCallerName, NamesEachCallerAndNothingElse)
{
    // The position in the list is the caller's number, so the order matters: 0 gives "Pre-calib
    // check" and 6 gives "Holo one".
    const std::vector<std::string> names{"Pre-calib check", "TM1",        "OPD3",    "Post-calib check",
                                         "Autofocus",       "DAC tuning", "Holo one"};
    for (int caller = 0; caller < 7; ++caller)
        EXPECT_EQ(BaseFullTurnStateImpl::callerName(caller), names[static_cast<std::size_t>(caller)]);
    // 7 and -1 lie just outside the valid range of 0 to 6 and give an empty name instead of an
    // error.
    EXPECT_EQ(BaseFullTurnStateImpl::callerName(7), "");
    EXPECT_EQ(BaseFullTurnStateImpl::callerName(-1), "");
}

TEST_F(FullTurnBase, ASecondSetupReplacesTheImplementationForTheNewHelper)
{
    state->analyses = {AnalysisResult::Converged, AnalysisResult::Converged};
    start();
    ASSERT_TRUE(runOnce());
    // A QPointer turns null when its object is deleted, so it can be tested after state->impl has
    // been overwritten with the new implementation.
    QPointer<ScriptedImpl> first = state->impl;
    auto second = std::make_shared<TestCalibrationHelper>();
    second->setHardware(hardware);
    state->setup(second, analyser);
    // The old implementation is gone as soon as setup returns, without a turn of the event loop in
    // between.
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(state->impl->calibrationHelper(), second);
    ASSERT_TRUE(runOnce());
    // The entry log made in start() goes on after the second setup and so counts both runs.
    EXPECT_EQ(children->count("Finalising"), 2);
    // The new implementation starts counting at zero, so only the second run's turn is included.
    expectTurns(state->impl->holograms, 1);
}

} // namespace
} // namespace zv::devices::test
