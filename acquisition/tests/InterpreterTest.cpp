#include "TableKind.h"

#include <acquisition/LiveMetrics.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zv::acquisition::procedure {
namespace {

using namespace test;
using E = AcquisitionEvent;
using R = AcquisitionError;

const std::vector<Step> FINISH = {plain(Step::FINISHED)};

TEST(InterpreterTest, AnEventThatIsNotAwaitedIsALogicErrorForRunOrResumeAndAWarningForOnEvent)
{
    TableKind kind({waitFor(E::DAC_TUNING_DONE), plain(Step::WAIT_FOREVER)}, FINISH);
    kind.start();
    ZVAcquisition_P& p = kind.interpreter();
    zv::test::expectLoggedThrow<LogicError>([&p] { p.runOrResume(E::CALIBRATION_DONE); },
                                            "Called runOrResume with event CALIBRATION_DONE but waiting for event "
                                            "DAC_TUNING_DONE and current status RUNNING. This probably shows a deeper "
                                            "issue.");
    EXPECT_FALSE(p.inRunOrResume_);

    zv::test::LogCapture log;
    p.onEvent(E::CALIBRATION_DONE);
    EXPECT_TRUE(
        log.contains(" Received event CALIBRATION_DONE but waiting for event DAC_TUNING_DONE", spdlog::level::warn));
    EXPECT_EQ(p.waitingFor_, E::DAC_TUNING_DONE);
    p.onEvent(E::DAC_TUNING_DONE);
    EXPECT_EQ(p.waitingFor_, E::ETERNITY);
}

TEST(InterpreterTest, ExpectedDropsAreSilent)
{
    struct Case
    {
        std::optional<E> awaited;
        E event;
        std::string warning; // empty: nothing logged
    };
    const std::vector<Case> cases = {
        {E::ETERNITY, E::IN_POSITION, ""},
        {E::ETERNITY, E::CALIBRATION_DONE, ""},
        {std::nullopt, E::CALIBRATION_DONE, ""},
        {E::AUTOFOCUS_DONE, E::IN_POSITION, ""},
        {E::DAC_TUNING_DONE, E::IN_POSITION, " Received event IN_POSITION but waiting for event DAC_TUNING_DONE"},
        {std::nullopt, E::IN_POSITION, " Received event IN_POSITION but waiting for event []"},
        {E::AUTOFOCUS_DONE, E::LOCATION_SHOT_DONE,
         " Received event LOCATION_SHOT_DONE but waiting for event AUTOFOCUS_DONE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.event) + " while awaiting " + (c.awaited ? toString(*c.awaited) : "nothing"));
        TableKind kind({plain(Step::WAIT_FOREVER)}, FINISH);
        kind.start();
        ZVAcquisition_P& p = kind.interpreter();
        p.waitingFor_ = c.awaited;
        zv::test::LogCapture log;
        p.onEvent(c.event);
        if (c.warning.empty())
            EXPECT_TRUE(log.lines().empty()) << log.lines().front().text;
        else
            EXPECT_TRUE(log.contains(c.warning, spdlog::level::warn));
        EXPECT_EQ(p.waitingFor_, c.awaited);
    }
}

TEST(InterpreterTest, AnEventThatCameTooEarlyDoesNotSatisfyALaterWait)
{
    bool after = false;
    TableKind kind({waitFor(E::DAC_TUNING_DONE), waitFor(E::IN_POSITION), code([&after] { after = true; }),
                    plain(Step::WAIT_FOREVER)},
                   FINISH);
    kind.start();
    kind.deliver(E::IN_POSITION);
    kind.deliver(E::DAC_TUNING_DONE);
    EXPECT_EQ(kind.interpreter().waitingFor_, E::IN_POSITION);
    EXPECT_FALSE(after);
    kind.deliver(E::IN_POSITION);
    EXPECT_TRUE(after);
}

TEST(InterpreterTest, ErrorsWithoutACatchOrBeforeTheStartAreLogged)
{
    TableKind kind({tryFor(R::INVALID_AUTOFOCUS), waitFor(E::LOCATION_SHOT_DONE), catchFor(R::INVALID_AUTOFOCUS),
                    plain(Step::WAIT_FOREVER)},
                   FINISH);
    ZVAcquisition_P& p = kind.interpreter();
    {
        zv::test::LogCapture log;
        p.onError(R::INVALID_LOCATION);
        EXPECT_TRUE(log.contains(" Received an error event INVALID_LOCATION while acquisition isn't running",
                                 spdlog::level::err));
        EXPECT_EQ(p.status_, ProcedureStatus::IDLE);
    }
    kind.start();
    {
        zv::test::LogCapture log;
        p.onError(R::INVALID_LOCATION);
        EXPECT_TRUE(log.contains(" Unhandled error event INVALID_LOCATION", spdlog::level::err));
        EXPECT_EQ(p.waitingFor_, E::LOCATION_SHOT_DONE);
    }
    // A registered error overrides what was awaited and goes on after its catch at once.
    p.onError(R::INVALID_AUTOFOCUS);
    EXPECT_EQ(p.waitingFor_, E::ETERNITY);
    EXPECT_FALSE(p.errorCaught_) << "the catch action handled it";
}

TEST(InterpreterTest, StopsAbandonWaitsAndAStopAfterTheEndIsRefused)
{
    int cleaned = 0;
    TableKind kind({plain(Step::WAIT_FOREVER)},
                   {waitFor(E::DAC_TUNING_DONE), code([&cleaned] { ++cleaned; }), plain(Step::FINISHED)});
    ZVAcquisition_P& p = kind.interpreter();
    // From IDLE a stop starts the run directly on the stop list.
    p.runOrResume(E::STOPPING);
    EXPECT_EQ(p.status_, ProcedureStatus::STOP_REQUESTED);
    EXPECT_EQ(p.waitingFor_, E::DAC_TUNING_DONE);
    p.runOrResume(E::STOPPING);
    EXPECT_EQ(cleaned, 1);
    EXPECT_EQ(p.status_, ProcedureStatus::FINISHED);
    EXPECT_FALSE(p.waitingFor_);
    zv::test::expectLoggedThrow<RuntimeError>([&p] { p.runOrResume(E::STOPPING); },
                                              "Requested stop on already finished acquisition");
    EXPECT_THROW(p.runOrResume(E::WAKE_UP), LogicError);
}

TEST(InterpreterTest, EmptyListsAndNestedRunsAreRefused)
{
    {
        TableKind kind({plain(Step::WAIT_FOREVER)}, {});
        zv::test::expectLoggedThrow<LogicError>(
            [&kind] { kind.interpreter().runOrResume(E::STOPPING); },
            "actions_ or stopActions_ is empty, which doesn't make sense. Check your code.");
    }
    {
        TableKind* self = nullptr;
        TableKind kind({code([&self] { self->interpreter().runOrResume(E::WAKE_UP); }), plain(Step::WAIT_FOREVER)},
                       FINISH);
        self = &kind;
        zv::test::expectLoggedThrow<LogicError>([&kind] { kind.interpreter().runOrResume(E::STARTING); },
                                                "Recursion is not allowed!");
        EXPECT_FALSE(kind.interpreter().inRunOrResume_);
        EXPECT_EQ(kind.interpreter().status_, ProcedureStatus::RUNNING);
        EXPECT_FALSE(kind.interpreter().waitingFor_);
    }
}

TEST(InterpreterTest, TheLastPassRunsItsLastActionThenTheStopList)
{
    zv::test::ScopedLogLevel trace("Acquisition", spdlog::level::trace);
    zv::test::LogCapture log;
    int lastActions = 0;
    int stopActions = 0;
    LocationList one;
    one.push_back(fourLocations()[0]);
    TableKind kind({waitFor(E::WAKE_UP), code([&lastActions] { ++lastActions; })},
                   {code([&stopActions] { ++stopActions; }), plain(Step::FINISHED)}, 3, one);
    QSignalSpy finished(&kind.dataEvents_, &DataEvents::acquisitionFinished);
    QSignalSpy visits(&kind.liveMetrics(), &LiveMetrics::visitsDoneChanged);
    kind.start();
    kind.wakeUp();
    kind.wakeUp();
    EXPECT_EQ(lastActions, 2);
    // Each pass is a visit, counted as its last action begins.
    EXPECT_EQ(kind.liveMetrics().visitsDone(), 2);
    EXPECT_FALSE(kind.isLastIteration());
    kind.wakeUp();
    EXPECT_TRUE(log.contains(" Iterations: 3/3. CycleNumber: 3, Finished: true, State: RUNNING", spdlog::level::trace));
    EXPECT_TRUE(log.contains(" Iterations: 2/3. CycleNumber: 2, Finished: false, State: RUNNING"));
    EXPECT_EQ(lastActions, 3);
    EXPECT_EQ(stopActions, 1);
    EXPECT_TRUE(kind.isFinished());
    EXPECT_TRUE(kind.isLastIteration());
    EXPECT_EQ(finished.count(), 1);
    ASSERT_EQ(visits.count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(visits.at(i).at(0).toInt(), i + 1);
}

TEST(InterpreterTest, AnAbortedCalibrationRecordsTheLocationAndRaisesTheError)
{
    TableKind kind({tryFor(R::INVALID_CALIBRATION), plain(Step::CALIBRATE), waitFor(E::CALIBRATION_DONE),
                    catchThenWait(R::INVALID_CALIBRATION, E::WHITELIGHT_DONE), plain(Step::WAIT_FOREVER)},
                   FINISH);
    SignalRecorder requests(kind.actionSignals_);
    kind.start();
    EXPECT_EQ(requests.take(), std::vector<std::string>{"requestCalibration"});
    ZVAcquisition_P& p = kind.interpreter();
    p.onCalibrationAborted();
    EXPECT_EQ(requests.take(), std::vector<std::string>{"requestChangeZVContext"});
    EXPECT_EQ(p.waitingFor_, E::WHITELIGHT_DONE);
    const auto match = p.calibrationCoordinator_.getCalibrationId(p.currentLocation());
    EXPECT_EQ(match.id, -1);
    EXPECT_TRUE(match.exact);
    EXPECT_EQ(match.quality, CalibrationQuality::Bad);
}

TEST(InterpreterTest, AllLocationsFailedCountsEachLocationOnce)
{
    struct Case
    {
        std::set<int> calibration;
        std::set<int> focus;
        bool allFailed;
    };
    // Three locations, quick ids 0, 1000 and 2000.
    const std::vector<Case> cases = {
        {{}, {}, false},
        {{0, 1000}, {}, false},
        {{0, 1000}, {2000}, true},
        {{0, 1000}, {1000}, false}, // one location failed both ways: two failed locations, not three
        {{0}, {0, 1000}, false},
        {{0, 1000, 2000}, {0, 1000, 2000}, true},
        {{}, {0, 1000, 2000}, true},
    };
    LocationList three;
    for (int i = 0; i < 3; ++i)
        three.push_back(fourLocations()[static_cast<std::size_t>(i)]);
    TableKind kind({plain(Step::WAIT_FOREVER)}, FINISH, -1, three);
    ZVAcquisition_P& p = kind.interpreter();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.calibration) + " " + ::testing::PrintToString(c.focus));
        p.calibrationFailedLocations_ = c.calibration;
        p.focusFailedLocations_ = c.focus;
        EXPECT_EQ(p.allLocationsFailed(), c.allFailed);
    }
}

TEST(InterpreterTest, TheReferencePositionOfALocationInsideAndOutsideItsWell)
{
    LocationList locations;
    locations.push_back(fourLocations()[1]);
    // 10 mm from the centre of A1: far outside its 6 mm well.
    const Location outside(WellAddress(0, 0, ""), Position(Distance(10e-3), Distance(0.0), Distance(0.0)), 1,
                           "location", "Location");
    locations.push_back(outside);
    TableKind kind({plain(Step::WAIT_FOREVER)}, FINISH, -1, locations);
    ZVAcquisition_P& p = kind.interpreter();

    const Position inWell = p.referencePosition();
    const Position plateCentre = plate96().convertToAbsolutePosition(locations[0]);
    EXPECT_DOUBLE_EQ(inWell.coord(Axis::X).count(), plateCentre.coord(Axis::X).count());
    EXPECT_DOUBLE_EQ(inWell.coord(Axis::Y).count(), plateCentre.coord(Axis::Y).count());
    EXPECT_NEAR(inWell.coord(Axis::Z).count(), 100e-6, 1e-12);

    p.currentLocation_ = 1;
    const Position offset = p.referencePosition();
    EXPECT_DOUBLE_EQ(offset.coord(Axis::X).count(), 10e-3);
    EXPECT_DOUBLE_EQ(offset.coord(Axis::Y).count(), 0.0);
    EXPECT_NEAR(offset.coord(Axis::Z).count(), 100e-6, 1e-12);
}

} // namespace
} // namespace zv::acquisition::procedure
