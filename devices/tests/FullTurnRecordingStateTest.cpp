// The full-turn recording on the emulated instrument: the coupled unit reports a full turn after
// every 30 images of the camera while the arm turns, so the recorded turn is exactly the images
// between two of those reports. Arm replies are withheld at the unit's port to reach the watchdogs.

#include "FullTurnFixture.h"

#include "devices/UserErrors.h"
#include "TestCalibrationHelper.h"
#include "devices/state/FullTurnRecordingState.h"

#include <hardware/control/ZVControl.h>
#include <hardware/testing/EventLoop.h>
#include <testsupport/LogCapture.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using state::FullTurnRecordingState;
using state::HardwareAbstraction;

class FullTurnRecording : public FullTurnBench
{
protected:
    void SetUp() override
    {
        FullTurnBench::SetUp();
        recording = new FullTurnRecordingState(machine.get());
        recording->connectHardware(hardware);
        QObject::connect(recording, &FullTurnRecordingState::onCycleStarted, [this] { events.push_back("started"); });
        QObject::connect(recording, &FullTurnRecordingState::onCycleStopped, [this] { events.push_back("stopped"); });
        QObject::connect(recording, &FullTurnRecordingState::connectionLost, [this](const ZVError& error) {
            events.push_back("connectionLost");
            errors.push_back(error);
        });
        QObject::connect(recording, &FullTurnRecordingState::onImage, [this](const PlaneData<unsigned char>& image) {
            ++forwarded;
            EXPECT_EQ(image.width(), static_cast<std::size_t>(side));
            // Counted against the hardware's reports at the moment the image arrives.
            turnsAtImages.push_back(fullTurns.load());
        });
        host(*recording);
        ASSERT_TRUE(hardware->initialise(HardwareAbstraction::SingleHologramSet, nullptr, nullptr));
        instrument->unit().clear();
    }

    void TearDown() override
    {
        hardware->finalise(HardwareAbstraction::SingleHologramSet);
        FullTurnBench::TearDown();
    }

    QTimer* turnTimer() const { return recording->findChild<QTimer*>("turnTimer"); }

    FullTurnRecordingState* recording = nullptr;
    std::vector<std::string> events;
    std::vector<ZVError> errors;
    int forwarded = 0;
    std::vector<int> turnsAtImages;
};

TEST_F(FullTurnRecording, ForwardsExactlyTheImagesBetweenTheFirstAndSecondPass)
{
    EntryLog log(*recording);
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(events, (std::vector<std::string>{"started", "stopped"}));
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"RunningFullTurn", "InitializingFullTurn", "LaunchingFullTurn",
                                                       "AcquiringFullTurn", "FinalizingFullTurn"}));
    // The coupling reports a pass after every 30 images: one turn's worth is forwarded, all of
    // them after the first pass and before the second; the images before it were delivered but
    // not forwarded.
    expectTurns(forwarded, 1);
    for (int turns : turnsAtImages) {
        EXPECT_EQ(turns, 1);
    }
    EXPECT_GE(hardwareImages.load(), 2 * turn);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(lost.empty());
    // Images still arriving after the stop are not forwarded.
    const int after = forwarded;
    instrument->sync();
    zv::test::waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(forwarded, after);
}

TEST_F(FullTurnRecording, EachEntryRecordsANewTurn)
{
    ASSERT_TRUE(runOnce());
    ASSERT_TRUE(runOnce());
    expectTurns(forwarded, 2);
    EXPECT_EQ(events, (std::vector<std::string>{"started", "stopped", "started", "stopped"}));
}

TEST_F(FullTurnRecording, AnArmThatDoesNotReportItsStopIsLaunchedAfterTheUnitsOwnWait)
{
    // The unit's wait for the arm gives up after 2 s and takes it as parked; the next move then
    // reports the stop at once, from inside the arm's own report, which must not hold the launch.
    instrument->unit().setReplyFilter([](const std::string& line) { return line == "PK" ? 1 : 0; });
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(events, (std::vector<std::string>{"started", "stopped"}));
    expectTurns(forwarded, 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(FullTurnRecording, TheTurnWatchdogFollowsTheArmSpeed)
{
    struct Case
    {
        float speed;
        int watchdogMs;
    };
    // One and a half turns, and a second for a busy host.
    for (const Case& c : {Case{0.5f, 4000}, Case{2.0f, 1750}}) {
        SCOPED_TRACE(c.speed);
        events.clear();
        errors.clear();
        recording->setArmRevPerSecond(c.speed);
        // No pass of the full-turn position is ever reported.
        instrument->unit().setReplyFilter([](const std::string& line) { return line == "POS FND" ? 1 : 0; });
        QElapsedTimer launched;
        QObject::connect(
            hardware.get(), &HardwareAbstraction::armStopped, recording, [&launched] { launched.start(); },
            Qt::SingleShotConnection);
        ASSERT_TRUE(runOnce());
        // A coarse timer (the default type) may fire a little early.
        EXPECT_GE(launched.elapsed(), c.watchdogMs * 9 / 10);
        ASSERT_NE(turnTimer(), nullptr);
        EXPECT_EQ(turnTimer()->interval(), c.watchdogMs);
        EXPECT_EQ(events, (std::vector<std::string>{"started", "connectionLost"}));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].problem, ControlTimeout().problem);
        EXPECT_EQ(forwarded, 0);
    }
}

TEST_F(FullTurnRecording, AMissingSecondPassTimesOutAfterTheRecordedImages)
{
    // The first pass comes; the reports after it are withheld.
    std::atomic<int> passes{0};
    instrument->unit().setReplyFilter(
        [&passes](const std::string& line) { return line == "POS FND" && ++passes > 1 ? 1 : 0; });
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(events, (std::vector<std::string>{"started", "connectionLost"}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].problem, ControlTimeout().problem);
    EXPECT_GT(forwarded, turn);
}

TEST_F(FullTurnRecording, ALostUnitEndsTheRecordingWithItsError)
{
    // The unit goes once the first image of the recorded turn arrived.
    QObject::connect(
        recording, &FullTurnRecordingState::onImage, recording,
        [this](const PlaneData<unsigned char>&) { instrument->unit().disconnect(); }, Qt::SingleShotConnection);
    ASSERT_TRUE(runOnce());
    EXPECT_EQ(events, (std::vector<std::string>{"started", "connectionLost"}));
    ASSERT_EQ(errors.size(), 1u);
    ASSERT_FALSE(lost.empty());
    EXPECT_EQ(errors[0].problem, lost.front().problem);
    EXPECT_EQ(errors[0].problem, ControlDisconnection().problem);
}

// The unit behind the real hardware always ends a move to the preparation position (it assumes
// arrival after its own wait), so an arm that never reports is played by a hardware whose arm
// stays silent; it counts what the recording asks of it.
class SilentArmHardware : public TestHardware
{
public:
    std::chrono::milliseconds armToPositionTimeout() override { return 100ms; }
    void sendArmToPreparationPos() override { ++sends; }
    bool stopArm() override
    {
        ++stops;
        return true;
    }
    bool launchArm(float) override
    {
        ++launches;
        return true;
    }

    int sends = 0;
    int stops = 0;
    int launches = 0;
};

TEST(FullTurnRecordingSilentArm, TwoMovesThenAControlTimeoutAndTwoStops)
{
    auto hardware = std::make_shared<SilentArmHardware>();
    TraceableStateMachine machine("machine");
    auto* recording = new FullTurnRecordingState(&machine);
    machine.setInitialState(recording);
    recording->connectHardware(hardware);
    std::vector<ZVError> errors;
    bool stopped = false;
    QObject::connect(recording, &FullTurnRecordingState::connectionLost,
                     [&errors](const ZVError& error) { errors.push_back(error); });
    QObject::connect(recording, &FullTurnRecordingState::onCycleStopped, [&stopped] { stopped = true; });
    bool finished = false;
    QObject::connect(recording, &QState::finished, [&finished] { finished = true; });
    zv::test::LogCapture logs;
    QElapsedTimer clock;
    clock.start();
    machine.start();
    ASSERT_TRUE(testing::processEventsUntil([&finished] { return finished; }, 10s));
    EXPECT_GE(clock.elapsed(), 190);
    EXPECT_EQ(hardware->sends, 2);
    // Once on leaving the running state, once more on entering the error state.
    EXPECT_EQ(hardware->stops, 2);
    EXPECT_EQ(hardware->launches, 0);
    EXPECT_FALSE(stopped);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].problem, ControlTimeout().problem);
    EXPECT_EQ(errors[0].explanation, ControlTimeout().explanation);
    EXPECT_TRUE(logs.contains("IterativeTimer timed out after"));
    machine.stop();
}

TEST(FullTurnRecordingWithoutHardware, EndsWithAnUnexpectedDeviceError)
{
    TraceableStateMachine machine("machine");
    auto* recording = new FullTurnRecordingState(&machine);
    machine.setInitialState(recording);
    recording->connectHardware(nullptr);
    std::vector<ZVError> errors;
    QObject::connect(recording, &FullTurnRecordingState::connectionLost,
                     [&errors](const ZVError& error) { errors.push_back(error); });
    bool finished = false;
    QObject::connect(recording, &QState::finished, [&finished] { finished = true; });
    zv::test::LogCapture logs;
    machine.start();
    ASSERT_TRUE(testing::processEventsUntil([&finished] { return finished; }, 10s));
    ASSERT_EQ(errors.size(), 1u);
    const UnexpectedDeviceError expected("The full-turn recording has no hardware");
    EXPECT_EQ(errors[0].problem, expected.problem);
    EXPECT_EQ(errors[0].explanation, expected.explanation);
    EXPECT_TRUE(logs.contains("The full-turn recording has no hardware"));
    machine.stop();
}

} // namespace
} // namespace zv::devices::test
