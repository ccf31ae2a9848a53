/*
 * Runs small tables of actions through the procedure runner and checks how it starts, waits,
 * cycles, stops, fails and is destroyed. A TableKind gets a program and a list of stop actions;
 * start() runs the program up to its first wait, and deliver(), wakeUp() or a timer takes it on
 * from there. A stop or a failure switches to the stop actions, which have to end in FINISHED. The
 * tests read the outcome from signals, log lines, the runner's inner state and, for cycles, a
 * diagnostics database queried after the recording has closed.
 */
#include "TableKind.h"

#include <acquisition/LiveMetrics.h>

#include <definitions/fluo/FluoChannel.h>
#include <diagnostics/Diagnose.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zv::acquisition::procedure {
namespace {

using namespace test;
using E = AcquisitionEvent;
using R = AcquisitionError;

// The shortest usable stop list. An empty one is an error that already makes start() fail.
const std::vector<Step> FINISH = {plain(Step::FINISHED)};

/// A kind that stays where the stage is.
class StayingKind : public ZVAcquisition
{
public:
    // Built without a wellplate, so it also covers a runner whose plate is not valid. The runner
    // owns the actions handed to it and deletes them.
    StayingKind() : ZVAcquisition(rowArea(), AutofocusState::NO_AUTOFOCUS)
    {
        addAction(new WaitForeverAction());
        addStopAction(new FinishedAction());
    }
};

/// Runs the event loop until every timer and post due by now has run.
void drainPosts()
{
    bool marker = false;
    // Being the timer's context, this object takes the timer with it. If the wait below fails and
    // the function returns, nothing is left that could write to the local marker.
    QObject context;
    QTimer::singleShot(20, &context, [&marker] { marker = true; });
    // A failure here ends only this helper. The calling test goes on and reports its own
    // expectations.
    ASSERT_TRUE(waitUntil([&marker] { return marker; }));
}

TEST(ProcedureRunnerTest, AFreshRunnerAndItsDefaultLocation)
{
    zv::test::ScopedLogLevel debug("Acquisition", spdlog::level::debug);
    zv::test::LogCapture log;
    // An empty location list does not leave the runner without a place: it gets one default
    // location, as does the kind built without a list.
    TableKind empty({plain(Step::WAIT_FOREVER)}, FINISH, -1, LocationList());
    EXPECT_TRUE(
        log.contains(" Acquisition is using valid wellplate " + plate96().wp_name().value(), spdlog::level::debug));
    StayingKind staying;
    for (const ZVAcquisition* runner :
         {static_cast<const ZVAcquisition*>(&empty), static_cast<const ZVAcquisition*>(&staying)}) {
        ASSERT_EQ(runner->locations().size(), 1u);
        EXPECT_EQ(runner->locations()[0].well().x().value(), 2147483647);
        EXPECT_EQ(runner->locations()[0].well().y().value(), 2147483647);
        // With a single location the runner stands at the start of a cycle before anything has
        // run.
        EXPECT_TRUE(runner->isAtStartOfCycle());
        EXPECT_FALSE(runner->isStarted());
        EXPECT_FALSE(runner->isFinished());
        EXPECT_EQ(runner->currentCycleNumber(), 0);
        EXPECT_FALSE(runner->isLastIteration());
    }
    EXPECT_FALSE(staying.wellPlate().isValid());

    // The spy has to exist before start(), because the first location is announced inside that
    // call.
    QSignalSpy moving(&staying.liveMetrics(), &LiveMetrics::movingToLocation);
    staying.start();
    EXPECT_TRUE(staying.isStarted());
    EXPECT_EQ(moving.count(), 1) << "the first location is announced";
    EXPECT_EQ(staying.currentFocus().perLocation.count(staying.locations()[0].quickID()), 1u);
}

// A runner that never starts must still free its program and its stop list, including whatever
// their functions have captured.
TEST(ProcedureRunnerTest, ActionsDieWithTheRunnerAlsoWhenItNeverStarted)
{
    auto sentinel = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = sentinel;
    {
        TableKind kind({code([sentinel] {})}, {code([sentinel] {}), plain(Step::FINISHED)});
        // Gives up the test's own reference. From here on the copies captured by the two actions
        // keep the object alive, so the weak pointer tells whether the actions still exist.
        sentinel.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

// A stop takes effect at once if the wait may be interrupted. During a calibration or a white
// light it is only noted, and the procedure goes on to its stop actions when the awaited answer
// arrives.
TEST(ProcedureRunnerTest, StopDependsOnWhatTheProcedureWaitsFor)
{
    struct Case
    {
        const char* name;
        std::vector<Step> program;
        std::string logged;
        spdlog::level::level_enum level;
        int times;               // lines logged by two stops (one, for a procedure that stops itself)
        int aborts;              // per stop
        std::optional<E> answer; // what lets a noted stop go on
    };
    // The table is built before any runner exists, so the action that stops its own runner
    // captures this pointer by reference and reads it when it runs.
    TableKind* current = nullptr;
    const std::vector<Case> cases = {
        {"finished",
         {plain(Step::FINISHED)},
         " Cannot stop an already finished acquisition",
         spdlog::level::warn,
         2,
         0,
         std::nullopt},
        {"calibrating",
         {plain(Step::CALIBRATE), waitFor(E::CALIBRATION_DONE)},
         " In the middle of a calibration. Requesting stop.",
         spdlog::level::info,
         2,
         1,
         E::CALIBRATION_DONE},
        {"taking white light",
         {waitFor(E::WHITELIGHT_DONE)},
         " Stop requested but waiting for whitelight.",
         spdlog::level::info,
         2,
         0,
         E::WHITELIGHT_DONE},
        // The second stop finds the procedure finished.
        {"waiting for something else",
         {waitFor(E::LOCATION_SHOT_DONE)},
         " Resuming for stopping",
         spdlog::level::trace,
         1,
         0,
         std::nullopt},
        {"running",
         {code([&current] { current->stop(); }), plain(Step::WAIT_FOREVER)},
         " Stop requested",
         spdlog::level::info,
         1,
         0,
         std::nullopt},
    };
    // The levels expected in the table reach down to trace, so the logger has to let everything
    // through.
    zv::test::ScopedLogLevel trace("Acquisition", spdlog::level::trace);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int cleaned = 0;
        // The stop list counts its runs, which shows whether it was executed and that two stops do
        // not execute it twice.
        TableKind kind(c.program, {code([&cleaned] { ++cleaned; }), plain(Step::FINISHED)});
        current = &kind;
        QSignalSpy aborts(&kind.actionSignals_, &Actions::requestAbortAcquisition);
        QSignalSpy finished(&kind.dataEvents_, &DataEvents::acquisitionFinished);
        zv::test::LogCapture log;
        const bool stopsItself = std::string(c.name) == "running";
        kind.start();
        if (!stopsItself) {
            kind.stop();
            kind.stop();
        }
        EXPECT_EQ(log.matching(c.logged).size(), static_cast<std::size_t>(c.times));
        EXPECT_TRUE(log.contains(c.logged, c.level));
        // The table gives the aborts per stop. The calibrating row therefore expects 2, one for
        // each stop, while the other rows expect none.
        EXPECT_EQ(aborts.count(), 2 * c.aborts);
        if (c.answer) {
            EXPECT_EQ(kind.interpreter().status_, ProcedureStatus::STOP_REQUESTED);
            // The procedure must keep waiting for the same event; otherwise the answer delivered
            // below would meet a runner that no longer expects it.
            EXPECT_EQ(kind.interpreter().waitingFor_, c.answer) << "still suspended";
            EXPECT_EQ(finished.count(), 0);
            kind.deliver(*c.answer);
        }
        EXPECT_TRUE(kind.isFinished());
        EXPECT_EQ(finished.count(), 1);
        // A program that reaches FINISHED by itself skips the stop list, hence 0 for that row. The
        // others get there through a stop and run the list once.
        EXPECT_EQ(cleaned, std::string(c.name) == "finished" ? 0 : 1);
    }
}

// ---- passes, cycles and diagnostics ----

std::string sqlite(const std::filesystem::path& file, const std::string& query)
{
    // Not through Qt: ThreadSanitizer loses track of the parent when Qt starts a process.
    const auto outcome = zv::test::runProgram({"sqlite3", "-batch", "-readonly", file.string(), query});
    // 127 is the shell convention for a command that was not found, so a missing tool gets a
    // message of its own instead of looking like a failed query.
    EXPECT_NE(outcome.exitCode, 127) << "the sqlite3 shell is not installed (Debian package sqlite3)";
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    return outcome.output;
}

// Writes a position as the runner records it, so the result can be compared as text. The stream's
// default precision is part of that format; changing it here would break the match.
std::string micrometres(const Position& position, double z)
{
    std::ostringstream text;
    text << "(" << position.coord(Axis::X).count() * 1e6 << ", " << position.coord(Axis::Y).count() * 1e6 << ", " << z
         << ")";
    return text.str();
}

TEST(ProcedureRunnerTest, PassesFormCyclesWithTheirDiagnosticContexts)
{
    zv::test::TemporaryDir folder;
    const auto file = folder / "acquisition.diag";
    zv::test::ScopedLogLevel trace("Acquisition", spdlog::level::trace);
    zv::test::LogCapture log;
    std::vector<int> cycles;
    {
        // Declared before the runner and in the same inner block, so the runner ends first and the
        // recording is closed before the database is read below.
        diagnostics::Diagnostics recording(boost::filesystem::path(file.string()));
        // Eight iterations over four locations make two full rounds.
        TableKind kind({plain(Step::MOVE), waitFor(E::IN_POSITION)}, FINISH, 8);
        SignalRecorder requests(kind.actionSignals_);
        QSignalSpy finished(&kind.dataEvents_, &DataEvents::acquisitionFinished);
        kind.start();
        // Read while the first pass is suspended in its wait. The wait is the last action of the
        // pass, so the pass already counts as done.
        cycles.push_back(kind.currentCycleNumber());
        for (int pass = 2; pass <= 8; ++pass) {
            kind.deliver(E::IN_POSITION);
            cycles.push_back(kind.currentCycleNumber());
        }
        // The eighth pass still ran its last action: the run waits, and the stop list is next.
        EXPECT_EQ(kind.interpreter().status_, ProcedureStatus::STOP_REQUESTED);
        EXPECT_EQ(kind.interpreter().waitingFor_, E::IN_POSITION);
        EXPECT_EQ(requests.take(), std::vector<std::string>(8, "requestMoveToLocation"));
        EXPECT_EQ(finished.count(), 0);
        kind.deliver(E::IN_POSITION);
        EXPECT_EQ(requests.take(), std::vector<std::string>{"requestChangeZVContext"});
        EXPECT_EQ(finished.count(), 1);
    }
    // With four locations the number after pass n is n / 4 without the remainder: passes 1 to 3
    // give 0, passes 4 to 7 give 1 and pass 8 gives 2.
    EXPECT_EQ(cycles, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 2}));
    EXPECT_TRUE(log.contains(" Iterations: 4/8. CycleNumber: 1, Finished: false, State: RUNNING"));
    EXPECT_TRUE(log.contains(" Iterations: 8/8. CycleNumber: 2, Finished: true, State: RUNNING"));

    // Each pass ends in a new "Location" context of its location (the one the pass moved to),
    // under the "Cycle" of its cycle; the first one is opened with the run.
    const std::string tree = sqlite(file, "SELECT a.name, c.name, c.value, l.name, l.value FROM context l "
                                          "JOIN context c ON l.parent = c.id JOIN context a ON c.parent = a.id "
                                          "WHERE l.name = 'Location' ORDER BY l.id;");
    // Nine contexts: one opened with the run and one for each of the eight passes. The last
    // belongs to a third cycle that is opened but in which no further move is requested.
    EXPECT_EQ(tree, "Acquisition|Cycle|0|Location|0\n"
                    "Acquisition|Cycle|0|Location|1000\n"
                    "Acquisition|Cycle|0|Location|2000\n"
                    "Acquisition|Cycle|0|Location|3000\n"
                    "Acquisition|Cycle|1|Location|0\n"
                    "Acquisition|Cycle|1|Location|1000\n"
                    "Acquisition|Cycle|1|Location|2000\n"
                    "Acquisition|Cycle|1|Location|3000\n"
                    "Acquisition|Cycle|2|Location|0\n");
    EXPECT_EQ(sqlite(file, "SELECT COUNT(*) FROM context WHERE name = 'Cycle';"), "3\n");
    EXPECT_EQ(sqlite(file, "SELECT p.name FROM context a JOIN context p ON a.parent = p.id "
                           "WHERE a.name = 'Acquisition';"),
              "Global\n");

    std::string positions;
    const LocationList locations = fourLocations();
    for (int pass = 1; pass <= 8; ++pass) {
        // The position is recorded for the location a pass leads to, not the one it started from.
        // Pass 1 gives index 1, while passes 4 and 8 wrap round to index 0.
        const Location& location = locations[static_cast<std::size_t>(pass % 4)];
        positions += std::to_string(location.quickID()) + "|at_position|"
                     + micrometres(plate96().convertToAbsolutePosition(location), 100) + "\n";
    }
    EXPECT_EQ(sqlite(file, "SELECT c.value, e.variable, e.message FROM event e JOIN context c ON e.context_id = c.id "
                           "WHERE e.variable = 'at_position' ORDER BY e.rowid;"),
              positions);
    EXPECT_EQ(sqlite(file, "SELECT DISTINCT file FROM event WHERE variable = 'at_position';"), "ZVAcquisition_P.cpp\n");
}

// Without a plate a location can't be turned into an absolute position. The runner must record
// that as None and go on instead of failing.
TEST(ProcedureRunnerTest, WithoutAValidPlateThePositionIsNone)
{
    zv::test::TemporaryDir folder;
    const auto file = folder / "acquisition.diag";
    {
        diagnostics::Diagnostics recording(boost::filesystem::path(file.string()));
        TableKind kind({plain(Step::WAIT_FOREVER)}, FINISH, -1, fourLocations(), WellPlate());
        kind.start();
        // The run's own "Location" has no "Location" above it.
        kind.interpreter().popToLocationContext();
        kind.stop();
        EXPECT_TRUE(kind.isFinished());
    }
    // The first None stands for the missing position, the second for the "Location" context that
    // was looked for further up and not found.
    EXPECT_EQ(sqlite(file, "SELECT c.name, e.variable, e.message FROM event e JOIN context c ON e.context_id = c.id "
                           "ORDER BY e.rowid;"),
              "Location|at_position|None\nLocation|pop_calib|None\n");
}

// ---- failures ----

TEST(ProcedureRunnerTest, AFailureRunsTheStopActionsAndFinishesOnce)
{
    // A row describes one way in which a failure can enter the runner, and the log line must name
    // that way: start, deliver, wakeUp, a delayed event or a posted call.
    struct Case
    {
        const char* name;
        std::vector<Step> program;
        std::function<void(TableKind&)> trigger; // after start
        std::string logged;
        bool cleaned; // the stop actions ran
    };
    TableKind* current = nullptr;
    // The text is captured by value, because the action runs long after this helper has returned.
    const auto throwing = [](const std::string& text) { return code([text] { throw RuntimeError(text); }); };
    const auto nothing = [](TableKind&) {};
    std::vector<Case> cases = {
        {"an action throws", {throwing("No such channel: FITC")}, nothing, "start failed: No such channel: FITC", true},
        {"a try without catch",
         {tryFor(R::INVALID_LOCATION)},
         nothing,
         "start failed: Try not matched with a catch for event INVALID_LOCATION",
         true},
        {"a device action fails",
         {plain(Step::WAIT_FOREVER)},
         nothing,
         "start failed: No such channel: " + fluoChannelDisplayName(FluoChannel::GFP),
         true}, // its action set below
        {"an answer resumes into a throw",
         {waitFor(E::CALIBRATION_DONE), throwing("No area for given location x")},
         [](TableKind& kind) { kind.deliver(E::CALIBRATION_DONE); },
         "deliver failed: No area for given location x",
         true},
        {"a wake-up nothing waits for",
         {waitFor(E::IN_POSITION)},
         [](TableKind& kind) { kind.wakeUp(); },
         "wakeUp failed: Called runOrResume with event WAKE_UP but waiting for event IN_POSITION",
         true},
        {"a delayed event nothing waits for",
         {sendAfter(E::WAKE_UP, 0.0), waitFor(E::DAC_TUNING_DONE)},
         nothing,
         "The delayed event WAKE_UP failed: Called runOrResume with event WAKE_UP",
         true},
        {"a posted call throws",
         {plain(Step::WAIT_FOREVER)},
         [](TableKind& kind) {
             kind.interpreter().post(std::chrono::milliseconds(0), "A posted call",
                                     [] { throw RuntimeError("No such channel: Cy5"); });
         },
         "A posted call failed: No such channel: Cy5",
         true},
        {"an action calls back into the running pass",
         {code([&current] { current->wakeUp(); }), plain(Step::WAIT_FOREVER)},
         nothing,
         "wakeUp failed: Recursion is not allowed!",
         true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool cleaned = false;
        TableKind kind(c.program, {code([&cleaned] { cleaned = true; }), plain(Step::FINISHED)});
        // TableKind's steps don't include this action, so the program is emptied and the action
        // appended before the start.
        if (std::string(c.name) == "a device action fails") {
            // Continuous fluorescence in a channel the location's area does not shoot.
            kind.interpreter().actions_.clear();
            kind.append(new StartFluoAction(FluoChannel::GFP));
        }
        // Set before start(), because the recursion row uses the pointer inside the first pass.
        current = &kind;
        QSignalSpy finished(&kind.dataEvents_, &DataEvents::acquisitionFinished);
        zv::test::LogCapture log;
        kind.start();
        c.trigger(kind);
        // The delayed event and the posted call fail from the event loop, after start() and the
        // trigger have returned, so the end has to be waited for.
        EXPECT_TRUE(waitUntil([&kind] { return kind.isFinished(); }));
        // Leaves time for anything still pending to run, so that a second finish would show up in
        // the count below.
        drainPosts();
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(cleaned, c.cleaned);
        EXPECT_TRUE(log.contains(c.logged, spdlog::level::err)) << c.logged;
        // The mark for a running pass has to be taken back when an exception leaves the pass; if
        // it stayed set, later runs would be refused as recursion.
        EXPECT_FALSE(kind.interpreter().inRunOrResume_);
        // Afterwards the runner stays finished and quiet.
        kind.stop();
        EXPECT_EQ(finished.count(), 1);
    }
}

// Covers the two cases in which the stop actions can't end the procedure: one of them throws, or
// there are none. The runner must then finish by itself, because otherwise the acquisition would
// never report its end.
TEST(ProcedureRunnerTest, AFailingStopActionOrNoStopListFinishesTheProcedure)
{
    for (const bool withStopList : {true, false}) {
        SCOPED_TRACE(withStopList);
        bool after = false;
        std::vector<Step> stopList;
        if (withStopList)
            stopList = {code([] { throw std::bad_function_call(); }), code([&after] { after = true; }),
                        plain(Step::FINISHED)};
        TableKind kind({plain(Step::WAIT_FOREVER)}, stopList);
        QSignalSpy finished(&kind.dataEvents_, &DataEvents::acquisitionFinished);
        zv::test::LogCapture log;
        kind.start();
        // Without a stop list nothing needs to be stopped: start() has already failed on the empty
        // list and finished the procedure.
        if (withStopList)
            kind.stop();
        drainPosts();
        EXPECT_TRUE(kind.isFinished());
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(after) << "the remaining stop actions are skipped";
        EXPECT_TRUE(log.contains(" Finishing the acquisition without its remaining stop actions", spdlog::level::err));
        EXPECT_TRUE(log.contains(withStopList ? "stop failed: bad_function_call"
                                              : "start failed: actions_ or stopActions_ is empty",
                                 spdlog::level::err));
        // The diagnostic context must be closed on this path as well, although the action that
        // normally ends the procedure was not reached.
        EXPECT_FALSE(kind.interpreter().diagnosticContext_.active());
    }
}

TEST(ProcedureRunnerTest, ADestroyedRunnerDropsItsPendingTimersAndPosts)
{
    TableKind* current = nullptr;
    // Leaves three things pending at once: an event after a millisecond, one after half an hour
    // and a call posted without delay from within the pass.
    auto kind = std::make_unique<TableKind>(
        std::vector<Step>{sendAfter(E::WAKE_UP, 0.001), sendAfter(E::RECALIBRATION_REQUIRED, 1800.0), code([&current] {
                              ZVAcquisition_P& p = current->interpreter();
                              // The posted function refers to the runner's inner object, so
                              // running it after the runner is gone would use freed memory.
                              p.post(std::chrono::milliseconds(0), "A posted error",
                                     [&p] { p.onError(AcquisitionError::INVALID_LOCATION); });
                          }),
                          waitFor(E::WAKE_UP), plain(Step::WAIT_FOREVER)},
        FINISH);
    current = kind.get();
    kind->start();
    // Makes sure that the pass got beyond the posting action, so the timers and the call really
    // are pending when the runner is destroyed.
    EXPECT_EQ(kind->interpreter().waitingFor_, E::WAKE_UP);
    kind.reset();
    // Both would be due by now: neither reaches the destroyed runner.
    drainPosts();
}

} // namespace
} // namespace zv::acquisition::procedure
