/*
 * Checks an emulated three-axis stage whose position follows from elapsed time, by moving a clock
 * by hand and reading the stage at chosen moments. A movement towards a target runs the axes at
 * full speed and ends each at its target or at zero; moving at speed follows a vector without such
 * a limit. The result must be the same however often the stage is read in between. The last test
 * puts the stage behind a serial port emulator and reads it from one thread while commands and the
 * clock run on two others.
 */
#include <hardware/factory/MockStagePortController.h>
#include <hardware/serial/MockSerialPort.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using namespace zv::literals;

// Steady time that only moves when a test says so; readable from any thread.
class ManualClock
{
public:
    std::chrono::steady_clock::time_point now() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_nanoseconds.load()));
    }
    void advance(std::chrono::nanoseconds step) { m_nanoseconds += step.count(); }
    // The function holds this, so the clock must outlive every controller it is given to, copies
    // included.
    MockStagePortController::Clock function()
    {
        return [this] { return now(); };
    }

private:
    // Far from the controller's zero, as a real steady clock would be.
    std::atomic<std::int64_t> m_nanoseconds{std::chrono::nanoseconds(1h).count()};
};

Position millimetres(double x, double y, double z)
{
    return Position(Distance(x * 1e-3), Distance(y * 1e-3), Distance(z * 1e-3));
}

void expectAt(const Position& actual, const Position& expected)
{
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
        SCOPED_TRACE(static_cast<int>(axis));
        // The tolerance is a picometre: enough for rounding errors, and a thousand times finer
        // than the nanometre that closeEnough allows.
        EXPECT_NEAR(actual.coord(axis).count(), expected.coord(axis).count(), 1e-12);
    }
}

// closeEnough, open to the tests.
class InspectedController : public MockStagePortController
{
public:
    using MockStagePortController::closeEnough;
    using MockStagePortController::MockStagePortController;
};

class StageMotion : public ::testing::Test
{
protected:
    // Puts the stage at position (at or below zero on every axis) and leaves it idle.
    void placeAt(const Position& position)
    {
        // An hour at 10 mm per second covers 36 m, more than any distance used here. A failed
        // ASSERT leaves only this helper, and the calling test goes on.
        m_controller.startMovement(position);
        m_clock.advance(1h);
        ASSERT_FALSE(m_controller.isMoving());
        expectAt(m_controller.currentPosition(), position);
    }

    // Declared before the controller, which holds a function pointing to it, and so destroyed
    // after it.
    ManualClock m_clock;
    // At 10 mm per second an axis covers 1 mm in 100 ms, the figure behind the positions that the
    // StageMotion tests expect.
    InspectedController m_controller{10.0_mm, 10ms, m_clock.function()};
};

struct Sample
{
    std::chrono::milliseconds sinceStart;
    Position position;
    bool moving;
};

struct MotionCase
{
    const char* name;
    Position start;
    Position target;
    std::vector<Sample> samples;
    // What targetPosition reports after the last sample. It differs from target where an axis
    // stopped at zero: a target of 5 mm is then reported as 0.
    Position finalTarget;
};

TEST_F(StageMotion, TravelsAtItsSpeedAndStopsAtTheTargetOrAtZero)
{
    // The axes travel independently, and the stage moves until the last one ends. From the origin
    // to (-1, -2, -0.5) they arrive after 100, 200 and 50 ms, so at 100 ms z is already at rest
    // while y is only half way. From -1 towards 5 the axis ends at zero after 100 ms instead of at
    // 5 after 600.
    const std::vector<MotionCase> cases{
        {"from the origin to -2 mm in 200 ms",
         Position(),
         millimetres(-2, 0, 0),
         {{100ms, millimetres(-1, 0, 0), true},
          {199ms, millimetres(-1.99, 0, 0), true},
          {200ms, millimetres(-2, 0, 0), false},
          {500ms, millimetres(-2, 0, 0), false}},
         millimetres(-2, 0, 0)},
        {"towards a positive target it stops at zero after 1 mm",
         millimetres(-1, 0, 0),
         millimetres(5, 0, 0),
         {{50ms, millimetres(-0.5, 0, 0), true},
          {100ms, millimetres(0, 0, 0), false},
          {300ms, millimetres(0, 0, 0), false}},
         millimetres(0, 0, 0)},
        {"a long step past zero ends at zero",
         millimetres(-1, -0.5, 0),
         millimetres(5, 1, 0),
         {{150ms, millimetres(0, 0, 0), false}},
         millimetres(0, 0, 0)},
        {"every axis travels at the full speed",
         Position(),
         millimetres(-1, -2, -0.5),
         {{50ms, millimetres(-0.5, -0.5, -0.5), true},
          {100ms, millimetres(-1, -1, -0.5), true},
          {200ms, millimetres(-1, -2, -0.5), false}},
         millimetres(-1, -2, -0.5)},
        {"an axis stopped at zero no longer holds the others",
         millimetres(-1, -1, 0),
         millimetres(1, -2, 0),
         {{50ms, millimetres(-0.5, -1.5, 0), true}, {100ms, millimetres(0, -2, 0), false}},
         millimetres(0, -2, 0)},
        {"upwards from below",
         millimetres(-3, 0, -1),
         millimetres(-1, 0, -1),
         {{100ms, millimetres(-2, 0, -1), true}, {250ms, millimetres(-1, 0, -1), false}},
         millimetres(-1, 0, -1)},
    };
    for (const auto& motion : cases) {
        SCOPED_TRACE(motion.name);
        placeAt(motion.start);
        m_controller.startMovement(motion.target);
        EXPECT_TRUE(m_controller.isMoving());
        auto elapsed = 0ms;
        for (const auto& sample : motion.samples) {
            SCOPED_TRACE(sample.sinceStart.count());
            // Only the difference is added: for samples at 100 ms and 199 ms the second step is 99
            // ms.
            m_clock.advance(sample.sinceStart - elapsed);
            elapsed = sample.sinceStart;
            expectAt(m_controller.currentPosition(), sample.position);
            EXPECT_EQ(m_controller.isMoving(), sample.moving);
        }
        expectAt(m_controller.targetPosition(), motion.finalTarget);
    }
}

TEST_F(StageMotion, ElapsedTimeIsAddedUpAcrossReadings)
{
    m_controller.startMovement(millimetres(-2, 0, 0));
    for (int i = 0; i < 20; ++i) {
        m_clock.advance(5ms);
        // The call is made for its effect on the controller, not for its result: twenty readings 5
        // ms apart must add up to 100 ms, or 1 mm, with no time lost or counted twice.
        m_controller.isMoving();
    }
    expectAt(m_controller.currentPosition(), millimetres(-1, 0, 0));
    m_clock.advance(100ms);
    EXPECT_FALSE(m_controller.isMoving());
}

TEST_F(StageMotion, MovingAtTheZeroVectorStopsWhereTheStageIs)
{
    m_controller.startMovement(millimetres(-2, 0, 0));
    m_clock.advance(50ms);
    // The zero vector ends the travel after 50 ms, or 0.5 mm, and the target is drawn to that
    // place, so the old target of -2 mm cannot set the stage moving again.
    m_controller.setMoveAtSpeed(Position());
    EXPECT_FALSE(m_controller.isMoving());
    expectAt(m_controller.currentPosition(), millimetres(-0.5, 0, 0));
    expectAt(m_controller.targetPosition(), millimetres(-0.5, 0, 0));
    m_clock.advance(1s);
    expectAt(m_controller.currentPosition(), millimetres(-0.5, 0, 0));
}

TEST_F(StageMotion, AtSpeedTheStageMovesAlongTheVectorWithoutLimits)
{
    // Each component is a share of the full speed: 1.0 is 10 mm per second in the positive
    // direction, -0.5 is 5 mm per second in the negative one. After 100 ms that gives 1 mm and
    // -0.5 mm.
    m_controller.setMoveAtSpeed(Position(Distance(1.0), Distance(0.0), Distance(-0.5)));
    EXPECT_TRUE(m_controller.isMoving());
    // There is no target while moving at speed; the origin is reported instead until stopMovement
    // sets the target to the position reached.
    EXPECT_EQ(m_controller.targetPosition(), Position());
    m_clock.advance(100ms);
    // Past zero: moving at speed knows no limit.
    expectAt(m_controller.currentPosition(), millimetres(1, 0, -0.5));
    m_clock.advance(100ms);
    expectAt(m_controller.currentPosition(), millimetres(2, 0, -1));
    EXPECT_EQ(m_controller.targetPosition(), Position());

    m_controller.stopMovement();
    EXPECT_FALSE(m_controller.isMoving());
    expectAt(m_controller.targetPosition(), millimetres(2, 0, -1));
    m_clock.advance(1s);
    expectAt(m_controller.currentPosition(), millimetres(2, 0, -1));
}

TEST_F(StageMotion, StopMovementHaltsATravelHalfWay)
{
    m_controller.startMovement(millimetres(0, -4, 0));
    m_clock.advance(150ms);
    m_controller.stopMovement();
    EXPECT_FALSE(m_controller.isMoving());
    expectAt(m_controller.targetPosition(), millimetres(0, -1.5, 0));
    m_clock.advance(1s);
    expectAt(m_controller.currentPosition(), millimetres(0, -1.5, 0));
}

TEST_F(StageMotion, CloseEnoughWithinOneNanometreOrWhereBothAreNotNegative)
{
    struct Row
    {
        const char* name;
        Position current;
        Position target;
        bool closeEnough;
    };
    // Each axis must match by itself, either within a nanometre or with both values at zero or
    // above. The values are in millimetres, so 0.5e-6 is half a nanometre. With 0 against 5 on x
    // and 0 against 7 on z the stage still counts as arrived, since a movement would stop at zero
    // anyway.
    const std::vector<Row> rows{
        {"equal", millimetres(-1, -2, -3), millimetres(-1, -2, -3), true},
        {"half a nanometre apart", millimetres(-1, -2, -3), millimetres(-1 - 0.5e-6, -2, -3), true},
        {"two nanometres apart", millimetres(-1, -2, -3), millimetres(-1, -2 + 2e-6, -3), false},
        {"one axis far", millimetres(-1, -2, -3), millimetres(-1, -2, -4), false},
        {"both at zero", millimetres(0, 0, 0), Position(), true},
        {"zero and a positive target", millimetres(0, -1, 0), millimetres(5, -1, 7), true},
        {"both positive", millimetres(2, -1, 0), millimetres(5, -1, 0), true},
        {"below zero and a positive target", millimetres(-1, 0, 0), millimetres(5, 0, 0), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Reach the current position at speed (which knows no limit), then set the target
        // without letting time pass.
        placeAt(Position());
        // For -1 mm the component is -0.001 m times 100, a tenth of the full speed, and one second
        // at 1 mm per second ends at -1 mm.
        m_controller.setMoveAtSpeed(row.current * 100.0);
        m_clock.advance(1s); // travel 10 mm along the vector
        m_controller.stopMovement();
        expectAt(m_controller.currentPosition(), row.current);
        m_controller.startMovement(row.target);
        EXPECT_EQ(m_controller.closeEnough(), row.closeEnough);
        m_controller.stopMovement();
    }
}

TEST(StagePortController, KeepsItsCommandLagAndStartsIdleAtTheOrigin)
{
    // The real steady clock: nothing moves without a movement.
    MockStagePortController controller(10.0_mm, 10ms);
    EXPECT_EQ(controller.commandLag(), 10ms);
    EXPECT_FALSE(controller.isMoving());
    EXPECT_EQ(controller.currentPosition(), Position());
    EXPECT_EQ(controller.targetPosition(), Position());
    controller.startMovement(Position());
    EXPECT_FALSE(controller.isMoving()); // already there
}

TEST(StagePortController, ASpeedInMetresIsReadInMillimetres)
{
    ManualClock clock;
    MockStagePortController controller(Distance(0.002), 0ms, clock.function()); // 2 mm per second
    controller.startMovement(millimetres(-1, 0, 0));
    clock.advance(250ms);
    expectAt(controller.currentPosition(), millimetres(-0.5, 0, 0));
}

TEST(StagePortController, ACopyContinuesOnItsOwn)
{
    ManualClock clock;
    MockStagePortController original(10.0_mm, 5ms, clock.function());
    original.startMovement(millimetres(-2, 0, 0));
    clock.advance(50ms);
    // The copy takes over the movement in progress at -0.5 mm and shares the clock. Stopping the
    // original leaves it alone, so 50 ms later it is at -1 mm and still on its way to -2.
    MockStagePortController copy(original);
    EXPECT_EQ(copy.commandLag(), 5ms);
    original.stopMovement();
    clock.advance(50ms);
    expectAt(original.currentPosition(), millimetres(-0.5, 0, 0));
    expectAt(copy.currentPosition(), millimetres(-1, 0, 0));
    EXPECT_TRUE(copy.isMoving());
}

// A small stage instrument behind the emulated port: "G x y z" (millimetres) starts a movement,
// "V x y z" moves at speed, "S" stops and "$" asks whether the stage moves.
class StageEmulator : public MockSerialPort
{
public:
    StageEmulator(std::shared_ptr<MockStagePortController> stage, const LineHandler& handler)
        : MockSerialPort(stage, nullptr, handler, [] {}), m_stage(std::move(stage))
    {
    }
    // Stops the worker while m_stage and the overrides of this class still exist; in the base
    // destructor both would be gone.
    ~StageEmulator() override { stopWorker(); }
    std::string description() const override { return "Stage emulator"; }

protected:
    void handleCommand(const std::string& command) override
    {
        std::istringstream words(command);
        char verb = 0;
        double x = 0;
        double y = 0;
        double z = 0;
        words >> verb >> x >> y >> z;
        if (verb == 'G')
            m_stage->startMovement(millimetres(x, y, z));
        else if (verb == 'V')
            m_stage->setMoveAtSpeed(millimetres(x, y, z));
        else if (verb == 'S')
            m_stage->stopMovement();
        // One reply per command, whatever the verb: the test below counts on it to know when all
        // are answered.
        sendToHost(verb == '$' ? (m_stage->isMoving() ? "1" : "0") : "R");
    }

private:
    std::shared_ptr<MockStagePortController> m_stage;
};

TEST(StagePortController, ReadersOnOtherThreadsWhileTheSerialThreadDrivesIt)
{
    ManualClock clock;
    auto stage = std::make_shared<MockStagePortController>(10.0_mm, 10ms, clock.function());
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t replies = 0;
    StageEmulator port(stage, [&](const std::string&) {
        const std::lock_guard lock(mutex);
        ++replies;
        changed.notify_all();
    });
    // Checked before the threads start, because a failing ASSERT returns from the test, and
    // destroying a thread that was not joined ends the program.
    ASSERT_TRUE(port.open());

    // No coordinate is positive, which keeps the stage at or below zero on each axis, and the "S"
    // near the end of each round leaves it at rest.
    const std::vector<std::string> commands{"G -2 0 0", "$", "G -1 -3 -0.5", "$", "V -1 0 -1", "$", "S", "$"};
    constexpr int rounds = 200;
    std::atomic<bool> done{false};
    std::atomic<int> failedWrites{0};
    std::thread serial([&] {
        for (int round = 0; round < rounds; ++round)
            for (const auto& command : commands)
                if (!port.write(command))
                    ++failedWrites;
        done = true;
    });
    std::thread time([&] {
        while (!done) {
            clock.advance(1ms);
            std::this_thread::yield();
        }
    });

    // Every reading is whole: the stage never rises above zero with these commands.
    int readings = 0;
    do {
        const Position current = stage->currentPosition();
        const Position target = stage->targetPosition();
        stage->isMoving();
        for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
            EXPECT_LE(current.coord(axis).count(), 0.0);
            EXPECT_LE(target.coord(axis).count(), 0.0);
        }
        ++readings;
    } while (!done);
    serial.join();
    time.join();

    EXPECT_EQ(failedWrites, 0);
    std::unique_lock lock(mutex);
    // Replies arrive on the worker thread and can trail the last write, so the test waits for all
    // 200 x 8 = 1600.
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return replies == rounds * commands.size(); }));
    EXPECT_FALSE(stage->isMoving());
}

} // namespace
} // namespace zv::devices
