/*
 * Drives the arm and the light through an emulated control unit and compares the lines written,
 * the positions kept and the errors raised. The arm's fixture registers reply handlers on the
 * device, so a "PK" or "POS FND" said by the unit travels through a device worker into the arm,
 * which emits the events the fixture counts. Most arm tests call reset() first, which leaves the
 * arm at 200 with 3200 steps per turn.
 */
#include "ControlUnitTestbed.h"

#include <hardware/Disconnection.h>
#include <hardware/control/ControlReplyHandlers.h>
#include <hardware/control/ZVControlArm.h>
#include <hardware/control/ZVControlFluo.h>
#include <hardware/testing/EventLoop.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <stdexcept>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::ControlUnitTestbed;
using testing::HardwareLogLevel;

// Moves are acknowledged; the arm reports "PK" itself only where a test says so.
std::vector<std::string> parkingUnit(const std::string& command)
{
    // rfind from position 0 can match only at the start, so this is a prefix test. The trailing
    // space limits it to motor 1: "MOT HOME 2 60" gets the usual answers.
    if (command.rfind("MOT HOME 1 ", 0) == 0)
        return {"OK", "PK"};
    return testing::unitAnswers(command);
}

class ControlArm : public ::testing::Test
{
protected:
    explicit ControlArm(testing::ControlUnitEmulator::Answer answer = testing::unitAnswers) : m_bed(std::move(answer))
    {
        m_bed.device().addHandler(std::make_unique<ArmParked>(m_arm));
        m_bed.device().addHandler(std::make_unique<FullTurn>(m_arm));
        // Without a context object the receivers run on the emitting thread.
        QObject::connect(&m_bed.events(), &ZVControlDeviceEvents::armStopped, [this] { ++m_stopped; });
        QObject::connect(&m_bed.events(), &ZVControlDeviceEvents::fullTurn, [this] { ++m_fullTurns; });
    }
    // The device's workers call the arm's handlers and the counters above (a park's report may
    // follow the end of its wait): they end before the arm goes, as the control unit stops its
    // serial device before its sub-devices.
    ~ControlArm() override { m_bed.device().stop(); }

    // Only std::runtime_error is caught; another type leaves the helper and fails the test. The
    // fallback text turns a missing exception into a failed comparison.
    std::string runtimeErrorOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no exception";
    }

    // Declared before m_arm, whose initialiser takes the bed's device and events.
    ControlUnitTestbed m_bed;
    ZVControlArm m_arm{m_bed.device(), m_bed.events()};
    std::atomic<int> m_stopped{0};
    std::atomic<int> m_fullTurns{0};
};

// The upper bound is inclusive: 3200 is sent, 3201 is refused. The largest 64-bit value is named
// "invalid" in the messages. A refusal writes nothing and leaves the arm usable, as the move to 5
// shows.
TEST_F(ControlArm, MoveTargetsUpToTicksAreSentBeyondThemRefused)
{
    m_arm.reset();
    test::LogCapture log;
    m_arm.moveTo(3200);
    EXPECT_EQ(runtimeErrorOf([&] { m_arm.moveTo(3201); }),
              "ZVSerialControl::smHome: invalid target for arm motor: 3201");
    EXPECT_TRUE(log.contains("MOT HOME 3201 command out of range!", spdlog::level::err));
    EXPECT_EQ(runtimeErrorOf([&] { m_arm.moveTo(std::numeric_limits<std::uint64_t>::max()); }),
              "ZVSerialControl::smHome: invalid target for arm motor: invalid");
    EXPECT_TRUE(log.contains("MOT HOME invalid command out of range!", spdlog::level::err));
    m_arm.moveTo(5);
    EXPECT_EQ(m_bed.written(2), (std::vector<std::string>{"MOT HOME 1 3200", "MOT HOME 1 5"}));
}

// After reset the arm counts as parked at 200, so a move to 200 writes nothing and reports the
// stop itself. With no target pending, the later "PK" is only logged.
TEST_F(ControlArm, MoveToTheParkedPositionStopsAtOnceAndALaterParkChangesNothing)
{
    HardwareLogLevel debug(spdlog::level::debug);
    m_arm.reset();
    m_arm.moveTo(200);
    EXPECT_EQ(m_stopped, 1);
    EXPECT_EQ(m_arm.currentPosition(), 200);

    test::LogCapture log;
    m_bed.unit().say("PK");
    ASSERT_TRUE(testing::processEventsUntil([&] { return log.contains("targetPos_ was -1!", spdlog::level::debug); }));
    EXPECT_EQ(m_stopped, 1);
    EXPECT_EQ(m_arm.currentPosition(), 200);
    m_arm.moveTo(7); // the only line written
    EXPECT_EQ(m_bed.written(1), std::vector<std::string>{"MOT HOME 1 7"});
}

// The offset is added to the park position 200 and wrapped at 3200: 200 + 3100 = 3300 becomes 100.
// A negative sum is not wrapped into the turn: 200 - 300 = -100 reads as 2^64 - 100 when unsigned
// and fails the range check.
TEST_F(ControlArm, MovesRelativeToThePark)
{
    m_arm.reset();
    m_arm.moveRelativeToPark(3100);
    EXPECT_EQ(runtimeErrorOf([&] { m_arm.moveRelativeToPark(-300); }),
              "ZVSerialControl::smHome: invalid target for arm motor: 18446744073709551516");
    m_arm.moveRelativeToPark(0);
    EXPECT_EQ(m_bed.written(2), (std::vector<std::string>{"MOT HOME 1 100", "MOT HOME 1 200"}));
}

// The argument is multiplied by 3355: 2.0 gives 6710 and is sent, 3.0 gives 10065 and is dropped
// with a warning, not an exception. Only a rotation that was sent clears the position, and a later
// 0.0 does not bring it back.
TEST_F(ControlArm, RotationIsBoundedAndLeavesTheArmStateUnknown)
{
    m_arm.reset();
    test::LogCapture log;
    m_arm.rotate(3.0);
    EXPECT_TRUE(log.contains("MOT FREE command out of range: 10065", spdlog::level::warn));
    EXPECT_EQ(m_arm.currentPosition(), 200);
    m_arm.rotate(2.0);
    m_arm.rotate(0.0);
    EXPECT_EQ(m_bed.written(2), (std::vector<std::string>{"MOT FREE 1 6710", "MOT FREE 1 0"}));
    EXPECT_EQ(m_arm.currentPosition(), -1);
    EXPECT_EQ(runtimeErrorOf([&] { m_arm.waitParked(1s); }), "ZVSerialControl::parked: state of the arm is unknown.");
}

// The unit acknowledges the move but sends no "PK". The wait returns false at its timeout, yet the
// target 1000 becomes the current position, without an armStopped event.
TEST_F(ControlArm, WaitWithoutParkTimesOutAsFailureAndTakesTheTargetAsReached)
{
    m_arm.reset();
    m_arm.moveTo(1000);
    test::LogCapture log;
    EXPECT_FALSE(m_arm.waitParked(1s));
    EXPECT_TRUE(log.contains("timeout: targetPos=1000, parkedAt=invalid", spdlog::level::warn));
    EXPECT_EQ(m_arm.currentPosition(), 1000);
    EXPECT_EQ(m_stopped, 0);
    // Parked now: the wait succeeds at once.
    EXPECT_TRUE(m_arm.waitParked(0s));
}

TEST_F(ControlArm, WaitEndsWithoutSuccessWhenTheDeviceIsLost)
{
    m_arm.reset();
    m_arm.moveTo(1000);
    // The wait may begin before or after the disconnection, since std::async gives no order;
    // either way it must end well before its 30 seconds.
    auto waiting = std::async(std::launch::async, [&] { return m_arm.waitParked(30s); });
    m_bed.disconnect();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(m_arm.currentPosition(), -1); // nothing changed
    EXPECT_THROW(m_arm.moveTo(5), Disconnection);
}

// Before reset the preparation position is unset, so the move is refused as "invalid". Setting
// 3250 stores 3250 - 3200 = 50.
TEST_F(ControlArm, PreparationPosition)
{
    EXPECT_EQ(runtimeErrorOf([&] { m_arm.moveToPreparationPosition(false); }),
              "ZVSerialControl::smHome: invalid target for arm motor: invalid");
    m_arm.reset();
    EXPECT_EQ(m_arm.preparationPosition(), 3000);
    EXPECT_EQ(m_arm.currentPosition(), 200);
    m_arm.moveToPreparationPosition(false);
    m_arm.setPreparationPosition(3250);
    EXPECT_EQ(m_arm.preparationPosition(), 50);
    EXPECT_EQ(m_bed.written(1), std::vector<std::string>{"MOT HOME 1 3000"});
}

TEST_F(ControlArm, FullTurnPositionAndTurns)
{
    m_arm.reset();
    test::LogCapture log;
    EXPECT_EQ(m_arm.fullTurnPosition(), 0);
    EXPECT_TRUE(log.contains("Full turn signal position not defined yet", spdlog::level::warn));
    // Wrapped by the steps per turn before it is stored and sent: 3300 - 3200 = 100.
    m_arm.setFullTurnPosition(3300);
    EXPECT_EQ(m_arm.fullTurnPosition(), 100);
    EXPECT_EQ(m_bed.written(1), std::vector<std::string>{"FT SET 100"});

    // takeFullTurn reads and clears a flag, not a count: two "POS FND" lines raise two events, but
    // only the first call after them returns true.
    EXPECT_FALSE(m_arm.takeFullTurn());
    m_bed.unit().say("POS FND");
    m_bed.unit().say("POS FND");
    ASSERT_TRUE(testing::processEventsUntil([&] { return m_fullTurns == 2; }));
    EXPECT_TRUE(m_arm.takeFullTurn());
    EXPECT_FALSE(m_arm.takeFullTurn());
}

// The timeout is 1500 ms divided by the speed: 3000 ms at 0.5, 750 ms at 2.0. 1e-40f is above 0
// but refused too, as the quotient would be about 1.5e43. NaN compares false with everything, so a
// check for speed <= 0 alone would let it through.
TEST_F(ControlArm, FullTurnTimeoutNeedsAPositiveSpeed)
{
    EXPECT_EQ(m_arm.fullTurnTimeout(0.5f), 3000ms);
    EXPECT_EQ(m_arm.fullTurnTimeout(2.0f), 750ms);
    for (const float speed : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e-40f}) {
        SCOPED_TRACE(speed);
        test::LogCapture log;
        EXPECT_THROW(m_arm.fullTurnTimeout(speed), zv::LogicError);
        EXPECT_TRUE(log.contains("Invalid arm speed", spdlog::level::err));
    }
}

TEST_F(ControlArm, ConfigurationWithoutStepsPerTurnIsRefused)
{
    for (const int ticks : {0, -3200}) {
        SCOPED_TRACE(ticks);
        ControlConfiguration control;
        control.ticks = ticks;
        test::expectLoggedThrow<zv::LogicError>([&] { m_arm.setConfiguration(control); },
                                                "Arm steps per turn must be above 0: " + std::to_string(ticks));
    }
    EXPECT_EQ(m_arm.ticks(), 3200);
    ControlConfiguration control;
    control.ticks = 400;
    control.parkPos = 10;
    control.armToPositionTimeoutMs = 1234;
    m_arm.setConfiguration(control);
    EXPECT_EQ(m_arm.ticks(), 400);
    EXPECT_EQ(m_arm.currentPosition(), 10);
    // The preparation position 3000 is wrapped by the new 400 steps per turn: 3000 - 7 * 400 =
    // 200.
    EXPECT_EQ(m_arm.preparationPosition(), 200);
    EXPECT_EQ(m_arm.armToPositionTimeout(), 1234ms);
}

// setFullTurnPosition and rotate change their state only if the line can be sent, so the refused
// calls leave the positions at 0 and 200.
TEST_F(ControlArm, SendsNothingAndStoresNothingWhenNotReady)
{
    m_arm.reset();
    m_bed.device().readyFlag = false;
    EXPECT_THROW(m_arm.setFullTurnPosition(5), Disconnection);
    EXPECT_EQ(m_arm.fullTurnPosition(), 0);
    EXPECT_THROW(m_arm.rotate(1.0), Disconnection);
    EXPECT_EQ(m_arm.currentPosition(), 200);
    // A move changes the positions before it is refused.
    EXPECT_THROW(m_arm.moveTo(300), Disconnection);
    EXPECT_EQ(m_arm.currentPosition(), -1);
    EXPECT_TRUE(m_bed.unit().commands().empty());
}

// The same fixture with a unit that reports "PK" right after acknowledging a move, so waits end by
// the report and not by the timeout.
class ControlArmParking : public ControlArm
{
protected:
    ControlArmParking() : ControlArm(parkingUnit) {}
};

TEST_F(ControlArmParking, ParkReportEndsTheWait)
{
    m_arm.reset();
    EXPECT_TRUE(m_arm.moveToAndWait(1500));
    EXPECT_EQ(m_arm.currentPosition(), 1500);
    // The arm tells it stopped after letting go of its lock, so the report may follow the wait's end.
    ASSERT_TRUE(testing::processEventsUntil([&] { return m_stopped >= 1; }));
    EXPECT_EQ(m_stopped, 1);
    m_arm.moveToPreparationPosition(true);
    EXPECT_EQ(m_arm.currentPosition(), 3000);
    EXPECT_EQ(m_bed.written(2), (std::vector<std::string>{"MOT HOME 1 1500", "MOT HOME 1 3000"}));
}

class ControlFluo : public ::testing::Test
{
protected:
    ControlUnitTestbed m_bed;
    ZVControlFluo m_fluo{m_bed.device()};
};

TEST_F(ControlFluo, LightGoesOutOnChangeOnly)
{
    m_fluo.setFluo(true);
    m_fluo.setFluo(true);
    m_fluo.setFluo(false);
    m_fluo.startFluoBurst(12);
    EXPECT_EQ(m_bed.written(3), (std::vector<std::string>{"FLUO START", "FLUO STOP", "FLUO BURST 12"}));
}

// Equal values are already refused: 20000 of 20000 throws, 19999 is sent.
TEST_F(ControlFluo, ExposureMustStayBelowThePeriod)
{
    test::expectLoggedThrow<zv::LogicError>([&] { m_fluo.setFluoTrigger(20000, 20000); },
                                            "Led duration time cannot be bigger than the camera trigger period");
    m_fluo.setFluoTrigger(20000, 19999);
    EXPECT_EQ(m_bed.written(1), std::vector<std::string>{"FLUO TRG 20000 19999"});
}

// The state may change only once the send has succeeded. If the failed call had stored it, the
// second setFluo(true) would count as no change and write nothing.
TEST_F(ControlFluo, FailedSendKeepsTheLightState)
{
    m_bed.device().readyFlag = false;
    EXPECT_THROW(m_fluo.setFluo(true), Disconnection);
    m_bed.device().readyFlag = true;
    m_fluo.setFluo(true);
    EXPECT_EQ(m_bed.written(1), std::vector<std::string>{"FLUO START"});
}

} // namespace
} // namespace zv::devices
