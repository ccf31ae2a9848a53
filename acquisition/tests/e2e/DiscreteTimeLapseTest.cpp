// The discrete time-lapse on the emulated microscope over three wells of the 96-well plate, without
// refractive index (fluorescence only, so no calibration): the visits in order with the moves
// between them, the pause requests, and the stop when possible. The test plays the owner.

#include "KindProgram.h"
#include "TableKind.h"
#include "TimeLapse.h"

#include <acquisition/LiveMetrics.h>
#include <acquisition/procedures/ZVAcquisitionRIFluoDiscrete.h>
#include <acquisition/testing/EmulatedAcquisition.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>

#include <algorithm>
#include <map>
#include <string>
#include <memory>
#include <vector>

namespace zv::acquisition::procedure::test {
namespace {

using namespace std::chrono_literals;
using acquisition::test::runUntil;
using S = IPausable::PauseStatus;

class DiscreteTimeLapseTest : public acquisition::test::EmulatedAcquisitionTest
{
protected:
    /// Connected to the microscope, disconnected when it finishes; every well in focus a
    /// millimetre below the stage's resting height.
    std::unique_ptr<Open<ZVAcquisitionRIFluoDiscrete>> connected(const AcquisitionSettings& settings,
                                                                 AutofocusState autofocus)
    {
        FocusInfo info;
        info.z = microscope->stagePosition().coord(Axis::Z).count() - 1e-3;
        return connectedTimeLapse(*microscope, settings, autofocus, info);
    }
};

TEST_F(DiscreteTimeLapseTest, PausesTakeEffectWhereTheyWereAskedForAndAStopWhenPossibleAtTheNextCycle)
{
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
    const double periodS = 5.0;
    const Position rest = microscope->stagePosition();
    auto kind =
        connected(timeLapse(plateNear(rest), periodS, 50, 0, FluoParametersList(dapi)), AutofocusState::NO_AUTOFOCUS);
    IPausable& pause = kind->pauseInterface();
    SignalRecorder requests(kind->actionSignals_);
    QSignalSpy fluo(&kind->dataEvents_, &DataEvents::newFrameDataFluoImage);
    QSignalSpy finished(&kind->dataEvents_, &DataEvents::acquisitionFinished);
    QSignalSpy statuses(&pause, &IPausable::pauseStatusChanged);
    QSignalSpy pauses(&pause, &IPausable::pauseFinished);
    std::vector<qint64> cycleStarts;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&kind->liveMetrics(), &LiveMetrics::cycleStarted, kind.get(),
                     [&] { cycleStarts.push_back(clock.elapsed()); });
    // Pause as soon as possible once the first location's image is in.
    QObject::connect(
        &kind->dataEvents_, &DataEvents::newFrameDataFluoImage, kind.get(), [&pause] { pause.pauseASAP(); },
        Qt::SingleShotConnection);
    kind->start();

    // Paused after the move to the second location, before its shot.
    ASSERT_TRUE(runUntil([&] { return pause.pauseStatus() == S::PAUSED; }, 30s));
    EXPECT_EQ(fluo.count(), 1);
    EXPECT_EQ(requests.spy("requestMoveToLocation").count(), 1);
    EXPECT_FALSE(kind->isAtStartOfCycle());
    // Not at the start of a cycle: running again at once.
    pause.resume("looked at the second well");
    EXPECT_EQ(pause.pauseStatus(), S::RUNNING);
    ASSERT_EQ(pauses.count(), 1);
    EXPECT_EQ(pauses.at(0).at(0).value<PauseInformation>().cycle().value(), 0);
    EXPECT_EQ(pauses.at(0).at(0).value<PauseInformation>().userNotes().value(), "looked at the second well");

    // Pause when possible: the cycle is finished, and the pause comes at the first location.
    pause.pauseWhenPossible();
    ASSERT_TRUE(runUntil([&] { return pause.pauseStatus() == S::PAUSED; }, 30s));
    EXPECT_EQ(fluo.count(), 3);
    EXPECT_EQ(requests.spy("requestMoveToLocation").count(), 3);
    EXPECT_TRUE(kind->isAtStartOfCycle());
    ASSERT_EQ(cycleStarts.size(), 1u);
    // Early in the period: back to the sleep, woken at the period's end.
    pause.resume("");
    EXPECT_EQ(pause.pauseStatus(), S::WAITING_FOR_NEXT_CYCLE_START);
    EXPECT_EQ(pauses.count(), 2);
    ASSERT_TRUE(runUntil([&] { return cycleStarts.size() == 2; }, 30s));
    EXPECT_EQ(pause.pauseStatus(), S::RUNNING);
    EXPECT_GE(cycleStarts[1] - cycleStarts[0], static_cast<qint64>(periodS * 1000) - 10);

    // Stop when possible in the middle of the second cycle: at its end, before the pause step.
    ASSERT_TRUE(runUntil([&] { return fluo.count() >= 4; }, 30s));
    kind->stopWhenPossible();
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 30s));
    EXPECT_EQ(fluo.count(), 6);
    EXPECT_EQ(cycleStarts.size(), 2u);
    EXPECT_EQ(pause.pauseStatus(), S::RUNNING);
    // Every change announced: A, PAUSED, RUNNING, R, PAUSED, W, RUNNING.
    std::vector<S> announced;
    for (const auto& arguments : statuses)
        announced.push_back(arguments.at(0).value<S>());
    EXPECT_EQ(announced, (std::vector<S>{S::PAUSE_ASAP_REQUESTED, S::PAUSED, S::RUNNING, S::PAUSE_REQUESTED, S::PAUSED,
                                         S::WAITING_FOR_NEXT_CYCLE_START, S::RUNNING}));
    kind.reset();

    // While sleeping between cycles, a stop when possible stops at once.
    auto sleeper =
        connected(timeLapse(plateNear(rest), 600.0, 50, 0, FluoParametersList(dapi)), AutofocusState::NO_AUTOFOCUS);
    QSignalSpy sleeperFinished(&sleeper->dataEvents_, &DataEvents::acquisitionFinished);
    sleeper->start();
    ASSERT_TRUE(
        runUntil([&] { return sleeper->pauseInterface().pauseStatus() == S::WAITING_FOR_NEXT_CYCLE_START; }, 30s));
    sleeper->stopWhenPossible();
    EXPECT_EQ(sleeperFinished.count(), 1);
    EXPECT_TRUE(sleeper->isFinished());
}

TEST_F(DiscreteTimeLapseTest, ThreeWellsTwiceEachShotInOrderWithTheMovesBetween)
{
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    const Position rest = microscope->stagePosition();
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
    const AcquisitionSettings settings = timeLapse(plateNear(rest), 0.5, 2, 0, FluoParametersList(dapi));
    auto kind = connected(settings, AutofocusState::NO_AUTOFOCUS);
    EXPECT_EQ(kind->interpreter().maxIterations_, 6);
    SignalRecorder requests(kind->actionSignals_);
    std::vector<std::string> moves;
    std::vector<std::string> shots;
    QObject::connect(&kind->actionSignals_, &Actions::requestMoveToLocation, kind.get(),
                     [&moves](const Location& location) { moves.push_back(location.well().wellName()); });
    QObject::connect(&kind->dataEvents_, &DataEvents::newFrameDataFluoImage, kind.get(),
                     [&shots](const framedata::FluoImage& image) {
                         shots.push_back(image.annotations().location().well().wellName());
                     });
    QSignalSpy cycles(&kind->liveMetrics(), &LiveMetrics::cycleStarted);
    QSignalSpy finished(&kind->dataEvents_, &DataEvents::acquisitionFinished);
    kind->start();
    ASSERT_TRUE(runUntil([&] { return finished.count() > 0; }, 50s));
    EXPECT_EQ(finished.count(), 1);
    // Without refractive index nothing is calibrated.
    EXPECT_EQ(requests.spy("requestCalibration").count(), 0);
    EXPECT_EQ(requests.spy("requestCalibrationFromExisting").count(), 0);
    const std::string a1 = settings.locations()[0].well().wellName();
    const std::string a2 = settings.locations()[1].well().wellName();
    const std::string a3 = settings.locations()[2].well().wellName();
    EXPECT_EQ(shots, (std::vector<std::string>{a1, a2, a3, a1, a2, a3}));
    // Every move ended IN_POSITION (the program went on); the last brings the stage back.
    EXPECT_EQ(moves, (std::vector<std::string>{a2, a3, a1, a2, a3, a1}));
    EXPECT_EQ(cycles.count(), 2);
    kind.reset();
}

TEST_F(DiscreteTimeLapseTest, EachOfThreeTimePointsStartsAPeriodAfterThePreviousStartAndAnOverdueOneAtOnce)
{
    // The period runs from the start of a cycle: a cycle whose work outlasts it (held here by a
    // pause) is followed by the next at once, the one after that a whole period later.
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
    constexpr qint64 periodMs = 3000;
    auto kind =
        connected(timeLapse(plateNear(microscope->stagePosition()), periodMs / 1000.0, 3, 0, FluoParametersList(dapi)),
                  AutofocusState::NO_AUTOFOCUS);
    IPausable& pause = kind->pauseInterface();
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> cycleStarts;
    std::vector<qint64> images;
    QObject::connect(&kind->liveMetrics(), &LiveMetrics::cycleStarted, kind.get(),
                     [&] { cycleStarts.push_back(clock.elapsed()); });
    QObject::connect(&kind->dataEvents_, &DataEvents::newFrameDataFluoImage, kind.get(),
                     [&] { images.push_back(clock.elapsed()); });
    QObject::connect(
        &kind->dataEvents_, &DataEvents::newFrameDataFluoImage, kind.get(), [&pause] { pause.pauseASAP(); },
        Qt::SingleShotConnection);
    QSignalSpy finished(&kind->dataEvents_, &DataEvents::acquisitionFinished);
    kind->start();

    // The first cycle held past its period.
    ASSERT_TRUE(runUntil([&] { return pause.pauseStatus() == S::PAUSED; }, 30s));
    ASSERT_EQ(cycleStarts.size(), 1u);
    ASSERT_TRUE(runUntil([&] { return clock.elapsed() > cycleStarts[0] + periodMs + 200; }, 30s));
    pause.resume("");
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 60s));
    ASSERT_EQ(cycleStarts.size(), 3u);
    ASSERT_EQ(images.size(), 9u);
    EXPECT_TRUE(std::is_sorted(images.begin(), images.end()));
    // Overdue: the second starts once the first cycle's last visit is done, without a period of
    // its own in between.
    EXPECT_GE(cycleStarts[1] - cycleStarts[0], periodMs);
    EXPECT_LT(cycleStarts[1] - images[2], periodMs - 500);
    // On time: the third a whole period after the second's start, no earlier.
    EXPECT_GE(cycleStarts[2] - cycleStarts[1], periodMs - 10);
    EXPECT_GE(images[6], cycleStarts[2]);
    kind.reset();
}

TEST_F(DiscreteTimeLapseTest, AReportOfTheInstrumentThatThePausedRunDoesNotAwaitLeavesItPausedUntilResume)
{
    // Three cycles two seconds apart, overdue once the first is held: a pause when possible asked
    // at the start waits at the end of the first cycle. The instrument's reports that come while
    // it waits (the end of a DAC tuning, an arrival of the stage, an idle microscope) are no
    // answer to the run: they are dropped with a warning, the run stays paused, and Resume goes on.
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
    auto kind = connected(timeLapse(plateNear(microscope->stagePosition()), 2.0, 3, 0, FluoParametersList(dapi)),
                          AutofocusState::NO_AUTOFOCUS);
    IPausable& pause = kind->pauseInterface();
    QSignalSpy finished(&kind->dataEvents_, &DataEvents::acquisitionFinished);
    QSignalSpy pauses(&pause, &IPausable::pauseFinished);
    QSignalSpy fluo(&kind->dataEvents_, &DataEvents::newFrameDataFluoImage);
    QSignalSpy cycles(&kind->liveMetrics(), &LiveMetrics::cycleStarted);
    pause.pauseWhenPossible();
    kind->start();
    ASSERT_TRUE(runUntil([&] { return pause.pauseStatus() == S::PAUSED; }, 30s));
    ASSERT_EQ(fluo.count(), 3);
    // The armed wake-up of an overdue cycle (at once) wakes nothing.
    ASSERT_TRUE(runUntil([&] { return kind->interpreter().waitingFor_ == AcquisitionEvent::WAKE_UP; }, 5s));

    const zv::test::LogCapture log;
    emit microscope->dacTuningDone();
    emit microscope->stageMovementStopped();
    emit microscope->idleEntered();
    EXPECT_TRUE(log.contains("Received event DAC_TUNING_DONE but waiting for event WAKE_UP", spdlog::level::warn));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(kind->isFinished());
    EXPECT_EQ(pause.pauseStatus(), S::PAUSED);
    EXPECT_EQ(kind->interpreter().waitingFor_, AcquisitionEvent::WAKE_UP);

    pause.resume("after the instrument's reports");
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 60s));
    EXPECT_EQ(pauses.count(), 1);
    EXPECT_EQ(cycles.count(), 3);
    EXPECT_EQ(fluo.count(), 9);
    kind.reset();
}

} // namespace
} // namespace zv::acquisition::procedure::test
