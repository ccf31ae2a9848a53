// The pacing and pausing of a time-lapse without a microscope: the requests in every pause status,
// the decision after a location, and the wake-up timer, over a runner whose program waits for
// WAKE_UP after each pass.

#include "TableKind.h"

#include <acquisition/LiveMetrics.h>
#include <acquisition/procedures/PausableAcquisition.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <zvtools/Exception.h>

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zv::acquisition::procedure::test {
namespace {

using namespace std::chrono_literals;
using E = AcquisitionEvent;
using S = IPausable::PauseStatus;
using Level = spdlog::level::level_enum;

/// Opens the protected part.
class PauseProbe : public PausableAcquisition
{
public:
    using PausableAcquisition::computeNextState;
    using PausableAcquisition::isReadyToResume;
    using PausableAcquisition::PausableAcquisition;
    using PausableAcquisition::setPauseStatus;
    using PausableAcquisition::timeUntilWakeup;
    using PausableAcquisition::wakeUpIfNotPaused;
};

/// The lines of the log whose message is exactly text (after the "<file>:<line> " prefix).
std::vector<zv::test::LogCapture::Line> exactly(const zv::test::LogCapture& log, const std::string& text)
{
    // Collects the matching lines together with their level, so that callers can check how often a
    // message was logged as well as how severe it was.
    std::vector<zv::test::LogCapture::Line> found;
    for (const auto& line : log.lines()) {
        std::string message = line.text;
        // The comparison below is for equality, so a line ending left by the log's formatting
        // would make every match fail.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.pop_back();
        // Lines logged from other sources have no such prefix and are skipped, even if their
        // message has the same words.
        const std::string tail = "PausableAcquisition:";
        const auto at = message.find(tail);
        if (at == std::string::npos)
            continue;
        // The first space after the prefix ends the line number. A line containing
        // "PausableAcquisition:120 Sleeping" thus yields "Sleeping", whatever the number is.
        const auto space = message.find(' ', at);
        if (space != std::string::npos && message.substr(space + 1) == text)
            found.push_back(line);
    }
    return found;
}

// The members are declared in the order they depend on each other: passes is used by an action of
// kind, kind is used by pausable, and the spies listen to pausable. Destruction runs the other
// way, so the spies go first.
class PausableAcquisitionTest : public ::testing::Test
{
protected:
    PausableAcquisitionTest()
        : kind({code([this] { ++passes; }), waitFor(E::WAKE_UP)}, {plain(Step::FINISHED)}),
          statuses(&pausable, &IPausable::pauseStatusChanged), pauses(&pausable, &IPausable::pauseFinished)
    {
        kind.interpreter().liveMetrics_.setAcquisitionStartingTimestamp();
        // The first pass runs inside this call and then waits for WAKE_UP. passes is therefore
        // already 1 when a test body begins, which is why tests compare with a count taken
        // beforehand.
        kind.start();
    }

    /// The status as the program or the user would have left it, without the announcements.
    void prepare(S status, int cycle = 0)
    {
        // The cycle has to be set before the status, because entering PAUSED records the cycle in
        // which the pause began.
        kind.interpreter().cycleNumber_ = cycle;
        pausable.setPauseStatus(status);
        // Cleared after the status change, so that what the spies and the log hold later comes
        // from the request under test and not from the preparation.
        statuses.clear();
        pauses.clear();
        log.clear();
    }
    // Location 0 is where a cycle starts; 1 stands for any place within it. The runner itself does
    // not move, only the index that the decision reads is changed.
    void atStartOfCycle(bool start) { kind.interpreter().currentLocation_ = start ? 0 : 1; }
    std::vector<S> announced() const
    {
        // Returns the statuses in the order they were announced, so one comparison covers both the
        // number of announcements and their values.
        std::vector<S> list;
        for (const auto& arguments : statuses)
            list.push_back(arguments.at(0).value<S>());
        return list;
    }

    // Several expected messages are logged at debug level, so the logger's level has to be lowered
    // or they would not reach the capture.
    zv::test::ScopedLogLevel trace{"Acquisition", spdlog::level::trace};
    int passes = 0;
    TableKind kind;
    // With a period of an hour the wake-up timer can't come due during a test. Tests that want the
    // period to end use a probe of their own with a short one.
    PauseProbe pausable{&kind, std::chrono::duration<double>(3600.0)};
    QSignalSpy statuses;
    QSignalSpy pauses;
    zv::test::LogCapture log;
};

enum class Request
{
    WHEN_POSSIBLE,
    ASAP,
    RESUME,
};

// One request made in one status, with the status that must follow and the single log line that
// must go with it.
struct Cell
{
    S from;
    Request request;
    S to;
    Level level;
    std::string text;
    /// Announced by pauseStatusChanged.
    bool announced;
};

// Shared by both pause requests made in PAUSED.
const std::string alreadyPaused =
    "Requesting pause ASAP while already paused. This has no effect but may signal a deeper issue.";
// Shared by a resume in RUNNING and a resume in WAITING_FOR_NEXT_CYCLE_START, where no pause has
// been asked for either.
const std::string resumeWithoutPause =
    "Called resume while pause hasn't been requested. This has no effect but may signal a deeper issue.";

// The table has fifteen cells, five statuses by three requests. Requests without effect are
// warnings and are not announced; those that change the status are debug lines and are announced
// once.
TEST_F(PausableAcquisitionTest, EveryRequestInEveryStatusChangesTheStatusAndLogsAsTabled)
{
    using R = Request;
    using L = spdlog::level::level_enum;
    const std::vector<Cell> cells = {
        {S::RUNNING, R::WHEN_POSSIBLE, S::PAUSE_REQUESTED, L::debug, "Pausing when possible.", true},
        {S::RUNNING, R::ASAP, S::PAUSE_ASAP_REQUESTED, L::debug, "Pausing ASAP.", true},
        {S::RUNNING, R::RESUME, S::RUNNING, L::warn, resumeWithoutPause, false},
        {S::WAITING_FOR_NEXT_CYCLE_START, R::WHEN_POSSIBLE, S::PAUSED, L::debug, "Pausing.", true},
        {S::WAITING_FOR_NEXT_CYCLE_START, R::ASAP, S::PAUSED, L::debug, "Pausing.", true},
        {S::WAITING_FOR_NEXT_CYCLE_START, R::RESUME, S::WAITING_FOR_NEXT_CYCLE_START, L::warn, resumeWithoutPause,
         false},
        {S::PAUSE_REQUESTED, R::WHEN_POSSIBLE, S::PAUSE_REQUESTED, L::warn,
         "Requesting pause when possible although it has already been requested. This has no effect but may signal "
         "a deeper issue.",
         false},
        {S::PAUSE_REQUESTED, R::ASAP, S::PAUSE_ASAP_REQUESTED, L::debug, "Upgrading pause requested to pause ASAP.",
         true},
        {S::PAUSE_REQUESTED, R::RESUME, S::RUNNING, L::debug, "Cancelling pause request.", true},
        {S::PAUSE_ASAP_REQUESTED, R::WHEN_POSSIBLE, S::PAUSE_ASAP_REQUESTED, L::warn,
         "PauseASAP can't be downgraded to pause when possible. This has no effect but may signal a deeper issue.",
         false},
        {S::PAUSE_ASAP_REQUESTED, R::ASAP, S::PAUSE_ASAP_REQUESTED, L::warn,
         "Requesting pause ASAP although it has already been requested. This has no effect but may signal a deeper "
         "issue.",
         false},
        {S::PAUSE_ASAP_REQUESTED, R::RESUME, S::RUNNING, L::debug, "Cancelling pause request.", true},
        {S::PAUSED, R::WHEN_POSSIBLE, S::PAUSED, L::warn, alreadyPaused, false},
        {S::PAUSED, R::ASAP, S::PAUSED, L::warn, alreadyPaused, false},
        // Not at the start of a cycle: running again at once.
        {S::PAUSED, R::RESUME, S::RUNNING, L::debug, "Resuming.", true},
    };
    // Within a cycle a resume leads to RUNNING. At the start of a cycle with time left it would
    // lead back to sleep, which has a test of its own.
    atStartOfCycle(false);
    for (const Cell& cell : cells) {
        SCOPED_TRACE(testing::Message() << "from " << cell.from << ", request " << static_cast<int>(cell.request));
        prepare(cell.from, 3);
        // Taken between entering the status and the request, so a pause that ends in this cell
        // must have begun no later and ended no earlier than this moment.
        const double before = kind.liveMetrics().timeSinceStart().count();
        const int passesBefore = passes;
        switch (cell.request) {
        case R::WHEN_POSSIBLE:
            pausable.pauseWhenPossible();
            break;
        case R::ASAP:
            pausable.pauseASAP();
            break;
        case R::RESUME:
            pausable.resume("notes of the pause");
            break;
        }
        EXPECT_EQ(pausable.pauseStatus(), cell.to);
        const auto lines = exactly(log, cell.text);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, cell.level);
        // A cell without a change expects an empty list, so announcing the unchanged status again
        // would fail too.
        EXPECT_EQ(announced(), cell.announced ? std::vector<S>{cell.to} : std::vector<S>{});
        const bool finishesAPause = cell.from == S::PAUSED && cell.request == R::RESUME;
        // This must stop the test on failure, because the record is read from the spy's first
        // entry below.
        ASSERT_EQ(pauses.count(), finishesAPause ? 1 : 0);
        // A resume from a pause runs the program on; nothing else wakes it.
        EXPECT_EQ(passes - passesBefore, finishesAPause ? 1 : 0);
        if (finishesAPause) {
            const auto pause = pauses.at(0).at(0).value<PauseInformation>();
            // The 3 is the cycle given to prepare above, and so the cycle in which the pause was
            // entered.
            EXPECT_EQ(pause.cycle().value(), 3);
            // The pause began when prepare entered PAUSED, just before `before`.
            EXPECT_LE(pause.startTime().value().count(), before);
            EXPECT_GE(pause.endTime().value().count(), before);
            EXPECT_LE(pause.startTime().value().count(), pause.endTime().value().count());
            EXPECT_EQ(pause.userNotes().value(), "notes of the pause");
        }
        // A pause that was not entered in this cell leaves no record for the next one.
        pausable.setPauseStatus(S::RUNNING);
    }
}

TEST_F(PausableAcquisitionTest, AResumeWithTimeLeftAtTheStartOfACycleGoesBackToSleep)
{
    atStartOfCycle(true);
    // Begins the period of one hour, so almost all of it is left when the resume comes.
    pausable.startCycle();
    prepare(S::PAUSED, 1);
    const int passesBefore = passes;
    pausable.resume("early");
    EXPECT_EQ(pausable.pauseStatus(), S::WAITING_FOR_NEXT_CYCLE_START);
    EXPECT_EQ(exactly(log, "Resuming: going back to WAITING_FOR_NEXT_CYCLE_START because it's too early to be running "
                           "again.")
                  .size(),
              1u);
    // The pause is over and is reported as such, although the status goes on to
    // WAITING_FOR_NEXT_CYCLE_START and not to RUNNING.
    EXPECT_EQ(pauses.count(), 1);
    EXPECT_EQ(announced(), std::vector<S>{S::WAITING_FOR_NEXT_CYCLE_START});
    EXPECT_EQ(passes, passesBefore);
}

TEST_F(PausableAcquisitionTest, EnteringPausedAgainKeepsTheFirstStartAndLogsAnError)
{
    atStartOfCycle(false);
    prepare(S::PAUSED, 2);
    // A different cycle number makes the two entries distinguishable: the record must still say 2,
    // while a second entry that overwrote it would say 5.
    kind.interpreter().cycleNumber_ = 5;
    pausable.setPauseStatus(S::PAUSED);
    const auto lines = exactly(log, "Already in pause state. This may signal a deeper issue.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Level::err);
    pausable.resume("once");
    ASSERT_EQ(pauses.count(), 1);
    EXPECT_EQ(pauses.at(0).at(0).value<PauseInformation>().cycle().value(), 2);
}

// While running, the sleep needs three things at once: the start of a cycle, time left in the
// period and an iteration that isn't the last. A pause when possible waits for the start of a
// cycle; a pause ASAP does not, and neither asks about the time left.
TEST_F(PausableAcquisitionTest, TheNextStateFollowsTheStatusTheCycleAndThePeriod)
{
    struct Case
    {
        S status;
        bool atStart;
        bool lastIteration;
        bool timeLeft;
        PausableAcquisition::NextState next;
    };
    using N = PausableAcquisition::NextState;
    const std::vector<Case> cases = {
        {S::RUNNING, false, false, true, N::CONTINUE},          {S::RUNNING, true, false, true, N::SLEEP},
        {S::RUNNING, true, false, false, N::CONTINUE},          {S::RUNNING, true, true, true, N::CONTINUE},
        {S::PAUSE_REQUESTED, false, false, true, N::CONTINUE},  {S::PAUSE_REQUESTED, true, false, true, N::PAUSE},
        {S::PAUSE_REQUESTED, true, true, true, N::PAUSE},       {S::PAUSE_ASAP_REQUESTED, false, false, true, N::PAUSE},
        {S::PAUSE_ASAP_REQUESTED, true, true, false, N::PAUSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " start " << c.atStart << " last " << c.lastIteration
                                        << " time left " << c.timeLeft);
        // A period of 0 has already run out when the cycle starts, so it stands for "no time left"
        // without any waiting.
        PauseProbe probe(&kind, std::chrono::duration<double>(c.timeLeft ? 3600.0 : 0.0));
        probe.startCycle();
        probe.setPauseStatus(c.status);
        atStartOfCycle(c.atStart);
        ZVAcquisition_P& p = kind.interpreter();
        // Making the limit equal to the iterations done so far turns the current one into the
        // last; -1 sets no limit.
        p.maxIterations_ = c.lastIteration ? p.iterations_ : -1;
        log.clear();
        EXPECT_EQ(probe.computeNextState(), c.next);
        // The message belongs to a sleep that was skipped. A pause request in the last iteration
        // must not log it, since the answer there is PAUSE.
        EXPECT_EQ(exactly(log, "This is the last iteration. Skipping sleep until next cycle.").size(),
                  c.status == S::RUNNING && c.atStart && c.lastIteration ? 1u : 0u);
        p.maxIterations_ = -1;
    }
}

// Asking for the next state makes sense while the program runs. In the other statuses the program
// should be suspended, so the question itself is the error, and it is both logged and thrown.
TEST_F(PausableAcquisitionTest, TheNextStateIsALogicErrorWhileSleepingOrPaused)
{
    struct Case
    {
        S status;
        std::string text;
    };
    const std::vector<Case> cases = {
        {S::WAITING_FOR_NEXT_CYCLE_START,
         "This code should never be called if the pause status is WAITING_FOR_NEXT_CYCLE_START??"},
        {S::PAUSED, "This code should never be called if the pause status is PAUSED??"},
        {static_cast<S>(7), "Unsupported pause status value 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        pausable.setPauseStatus(c.status);
        log.clear();
        try {
            pausable.computeNextState();
            ADD_FAILURE() << "no exception";
        } catch (const LogicError& error) {
            EXPECT_EQ(std::string(error.what()), c.text);
        }
        // Read before pauseBeforeNextLocation asks the same question below, so the count of one
        // covers the direct call alone.
        const auto lines = exactly(log, c.text);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, Level::err);
        // The program's own question fails the same way.
        EXPECT_THROW(pausable.pauseBeforeNextLocation(), LogicError);
        pausable.setPauseStatus(S::RUNNING);
    }
}

// A period that has always run out leaves the sleep out but must not leave out the pause, which
// depends on the user and not on the clock.
TEST_F(PausableAcquisitionTest, APeriodOfZeroOrLessNeverSleepsButStillPauses)
{
    for (const double period : {0.0, -5.0}) {
        SCOPED_TRACE(period);
        PauseProbe probe(&kind, std::chrono::duration<double>(period));
        probe.startCycle();
        atStartOfCycle(true);
        EXPECT_LE(probe.timeUntilWakeup(), 0);
        EXPECT_TRUE(probe.isReadyToResume());
        EXPECT_FALSE(probe.pauseBeforeNextLocation());
        EXPECT_EQ(probe.pauseStatus(), S::RUNNING);
        // The location is still the start of a cycle, so the request takes effect at the next
        // question and not at some later location.
        probe.pauseWhenPossible();
        EXPECT_TRUE(probe.pauseBeforeNextLocation());
        EXPECT_EQ(probe.pauseStatus(), S::PAUSED);
        // The timer armed for the pause wakes nothing.
        const int passesBefore = passes;
        bool later = false;
        // A timer without delay, started after the pause was entered, shows that the event loop
        // has turned and that timers due by then had their chance to fire.
        QTimer::singleShot(0, [&later] { later = true; });
        ASSERT_TRUE(waitUntil([&] { return later; }));
        EXPECT_EQ(probe.pauseStatus(), S::PAUSED);
        EXPECT_EQ(passes, passesBefore);
        probe.resume("");
        EXPECT_EQ(probe.pauseStatus(), S::RUNNING);
        // With no time left the resume runs the program on at once, although the location is the
        // start of a cycle.
        EXPECT_EQ(passes, passesBefore + 1);
    }
}

TEST_F(PausableAcquisitionTest, TheLastIterationSkipsTheSleepButAPendingPauseStillPauses)
{
    atStartOfCycle(true);
    pausable.startCycle();
    ZVAcquisition_P& p = kind.interpreter();
    p.maxIterations_ = p.iterations_;
    EXPECT_TRUE(kind.isLastIteration());
    // Shows that there would be time to sleep, so that the false below can only come from the
    // iteration being the last.
    EXPECT_GT(pausable.timeUntilWakeup(), 0);
    EXPECT_FALSE(pausable.pauseBeforeNextLocation());
    EXPECT_EQ(pausable.pauseStatus(), S::RUNNING);
    pausable.pauseWhenPossible();
    // The last iteration cancels the sleep, not the pause: a user who asked for one still gets it
    // before the run ends.
    EXPECT_TRUE(pausable.pauseBeforeNextLocation());
    EXPECT_EQ(pausable.pauseStatus(), S::PAUSED);
    p.maxIterations_ = -1;
}

TEST_F(PausableAcquisitionTest, ASleepEndsWithTheWakeUpTimerAtTheEndOfThePeriod)
{
    PauseProbe shortPeriod(&kind, std::chrono::duration<double>(0.05));
    QSignalSpy changes(&shortPeriod, &IPausable::pauseStatusChanged);
    atStartOfCycle(true);
    shortPeriod.startCycle();
    const int passesBefore = passes;
    // True tells the program to suspend before the next location; it does so for a sleep as well
    // as for a pause, and the status says which.
    EXPECT_TRUE(shortPeriod.pauseBeforeNextLocation());
    EXPECT_EQ(shortPeriod.pauseStatus(), S::WAITING_FOR_NEXT_CYCLE_START);
    EXPECT_EQ(exactly(log, "Sleeping").size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return passes > passesBefore; }));
    EXPECT_EQ(passes, passesBefore + 1);
    EXPECT_EQ(shortPeriod.pauseStatus(), S::RUNNING);
    // After the wake-up the time left is zero or below. The lower bound leaves room for a timer
    // that fires late on a busy machine.
    EXPECT_GE(shortPeriod.timeUntilWakeup(), -1000);
    EXPECT_LE(shortPeriod.timeUntilWakeup(), 0);
    EXPECT_EQ(exactly(log, "Waking up").size(), 1u);
    // The two changes are going to sleep and waking up; a sleep announces both ends.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(1).at(0).value<S>(), S::RUNNING);
}

TEST_F(PausableAcquisitionTest, ATimerOfADestroyedPausableReachesNothing)
{
    auto doomed = std::make_unique<PauseProbe>(&kind, std::chrono::duration<double>(0.02));
    atStartOfCycle(true);
    doomed->startCycle();
    EXPECT_TRUE(doomed->pauseBeforeNextLocation());
    // Destroyed while its wake-up timer is still pending. The runner it would have woken lives on,
    // so a timer that still fired could reach kind through a dead object.
    doomed.reset();
    // A later timer of the same period fires after the destroyed one's.
    PauseProbe marker(&kind, std::chrono::duration<double>(0.02));
    marker.startCycle();
    const int passesBefore = passes;
    EXPECT_TRUE(marker.pauseBeforeNextLocation());
    ASSERT_TRUE(waitUntil([&] { return passes > passesBefore; }));
    EXPECT_EQ(passes, passesBefore + 1);
}

TEST_F(PausableAcquisitionTest, NothingResumesAFinishedAcquisition)
{
    atStartOfCycle(false);
    prepare(S::PAUSED);
    // The program is waiting for WAKE_UP, which a stop may interrupt, so the procedure finishes
    // inside this call.
    kind.stop();
    ASSERT_TRUE(kind.isFinished());
    log.clear();
    pausable.resume("too late");
    // The status stays as it was and no pause is reported as finished. Even the usual log lines of
    // a resume are missing, because the request is dropped before it does anything.
    EXPECT_EQ(pausable.pauseStatus(), S::PAUSED);
    EXPECT_EQ(pauses.count(), 0);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace zv::acquisition::procedure::test
