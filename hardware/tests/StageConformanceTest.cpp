// What every motorised stage promises the layers above it, run against the stub those layers test
// with and against the stage device on the emulated controller.

#include "StageRig.h"

#include <hardware/Disconnection.h>
#include <hardware/testing/StageStub.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zv::devices {
namespace {

using testing::micrometres;
using testing::processEventsUntil;

// What the tests need beyond the device interface, so that one test body fits both a stage that
// acts at once and one that reports through the event loop. A test begins with makeNotReady or
// readyAt, unless it needs neither state.
class StageUnderTest
{
public:
    virtual ~StageUnderTest() = default;
    virtual IMotorisedStageDevice& device() = 0;
    /// A stage that is not ready (never connected).
    virtual void makeNotReady() = 0;
    /// Ready, standing at position.
    virtual bool readyAt(const Position& position) = 0;
    /// Waits until the stage has stopped count times since readyAt.
    virtual bool waitForStops(int count) = 0;
    /// Waits until the stage has reported a disconnection.
    virtual bool waitForDisconnection() = 0;
    // Stops since readyAt. Tests compare it exactly, because waitForStops is also content with
    // more than count.
    virtual int stops() = 0;
};

// The stub's waits only compare counters: its signals must have been emitted by the time a move
// returns, and no event loop is run.
class StubUnderTest : public StageUnderTest
{
public:
    StubUnderTest()
    {
        // Direct, so that the counter is raised inside the emit itself; a queued call would still
        // be pending when the test looks.
        QObject::connect(
            m_stub.events(), &MotorisedStageDeviceEvents::movementStopped, m_stub.events(), [this] { ++m_stops; },
            Qt::DirectConnection);
        QObject::connect(
            m_stub.events(), &DeviceEvents::disconnected, m_stub.events(), [this] { ++m_disconnections; },
            Qt::DirectConnection);
    }
    IMotorisedStageDevice& device() override { return m_stub; }
    void makeNotReady() override { m_stub.ready = false; }
    // Only places the stage; it relies on the stub being ready from construction.
    bool readyAt(const Position& position) override
    {
        m_stub.setPosition(position);
        return true;
    }
    bool waitForStops(int count) override { return m_stops >= count; }
    bool waitForDisconnection() override { return m_disconnections > 0; }
    int stops() override { return m_stops; }

private:
    testing::StageStub m_stub;
    int m_stops = 0;
    int m_disconnections = 0;
};

// The stage reports back through the event loop here, so both waits process events until their
// condition holds or the wait gives up.
class EmulatedUnderTest : public StageUnderTest
{
public:
    EmulatedUnderTest() { m_rig.build(); }
    IMotorisedStageDevice& device() override { return *m_rig.stage; }
    // Nothing to do: the constructor builds the rig without starting it, and a stage that was not
    // started is not ready.
    void makeNotReady() override {}
    bool readyAt(const Position& position) override
    {
        m_rig.stage->skipLimits();
        if (!m_rig.startReady() || !m_rig.placeAt(position))
            return false;
        // Stops counted while the stage was started and placed are not the test's. With two of
        // them so far, the first move of a test brings the counter to 3 and stops to 1.
        m_base = m_rig.stopped;
        return true;
    }
    bool waitForStops(int count) override
    {
        // Settles after the count is reached and before the caller looks at the position and the
        // exact number of stops.
        return processEventsUntil([&] { return m_rig.stopped - m_base >= count; }) && m_rig.settle();
    }
    bool waitForDisconnection() override
    {
        return processEventsUntil([&] { return m_rig.disconnected > 0; });
    }
    int stops() override { return m_rig.stopped - m_base; }

private:
    testing::StageRig m_rig;
    int m_base = 0;
};

// Holds a factory and not a stage, because the parameters are shared by the tests of the suite
// while each test needs a fresh stage.
struct Implementation
{
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::function<std::unique_ptr<StageUnderTest>()> make;
};

class StageConformance : public ::testing::TestWithParam<Implementation>
{
protected:
    std::unique_ptr<StageUnderTest> m_stage = GetParam().make();
};

// Distances count in metres (-2e-4 is -200 micrometres), so the tolerance is one nanometre. A
// failure prints the number of the axis.
void expectAt(const Position& actual, const Position& expected)
{
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z})
        EXPECT_NEAR(actual.coord(axis).count(), expected.coord(axis).count(), 1e-9) << static_cast<int>(axis);
}

TEST_P(StageConformance, MovesOfAStageThatIsNotReadyThrowDisconnection)
{
    m_stage->makeNotReady();
    EXPECT_FALSE(m_stage->device().isReady());
    // None of the targets lies above zero, so it is the state of the stage, not the target, that
    // makes these calls throw.
    const std::function<void()> moves[] = {
        [&] { m_stage->device().moveAbsolute(micrometres(-1, -1, -1)); },
        [&] { m_stage->device().moveXYAbsolute(micrometres(-1, -1, -1)); },
        [&] { m_stage->device().moveRelative(micrometres(-1, 0, 0)); },
        [&] { m_stage->device().moveToPark(); },
    };
    for (const auto& move : moves) {
        try {
            move();
            ADD_FAILURE() << "no exception";
        } catch (const Disconnection& lost) {
            EXPECT_EQ(lost.moduleType(), ModuleType::Stage);
        }
    }
    // A refused move must leave no trace in the position either.
    expectAt(m_stage->device().position(), Position());
}

TEST_P(StageConformance, EachMoveEndsWhereItShouldWithOneStop)
{
    struct Row
    {
        const char* name;
        std::function<void(IMotorisedStageDevice&)> move;
        Position end;
    };
    // The rows run in order on one stage, each starting where the one before ended, so they cannot
    // be reordered or dropped singly. The xy move ignores its z of -9000 and keeps -700 from the
    // safe move; the relative one goes from (-1500, -2500, -200) by (-10, 20, -30) to (-1510,
    // -2480, -230).
    const Row rows[] = {
        {"absolute", [](IMotorisedStageDevice& s) { s.moveAbsolute(micrometres(-3000, -4000, -500)); },
         micrometres(-3000, -4000, -500)},
        {"safe", [](IMotorisedStageDevice& s) { s.safeMoveAbsolute(micrometres(-2000, -1000, -700), Distance(1e-4)); },
         micrometres(-2000, -1000, -700)},
        {"xy only keeps z", [](IMotorisedStageDevice& s) { s.moveXYAbsolute(micrometres(-1500, -2500, -9000)); },
         micrometres(-1500, -2500, -700)},
        {"one axis", [](IMotorisedStageDevice& s) { s.moveAxisAbsolute(Axis::Z, Distance(-2e-4)); },
         micrometres(-1500, -2500, -200)},
        {"relative", [](IMotorisedStageDevice& s) { s.moveRelative(micrometres(-10, 20, -30)); },
         micrometres(-1510, -2480, -230)},
        {"park", [](IMotorisedStageDevice& s) { s.moveToPark(); }, micrometres(-33000, 0, 0)},
    };
    ASSERT_TRUE(m_stage->readyAt(micrometres(-1000, -1000, -1000)));
    int stops = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.move(m_stage->device());
        ASSERT_TRUE(m_stage->waitForStops(++stops));
        // Waiting accepts a surplus, this does not: each kind of move, the safe one included, must
        // report exactly one stop.
        EXPECT_EQ(m_stage->stops(), stops);
        expectAt(m_stage->device().position(), row.end);
    }
}

TEST_P(StageConformance, ATargetAboveZeroIsRefusedWithADisconnection)
{
    ASSERT_TRUE(m_stage->readyAt(micrometres(-1000, -1000, -1000)));
    // Only y is out of range, by one micrometre, yet no axis may move. Unlike a move of a stage
    // that is not ready, this one does not throw; the refusal arrives as a disconnected signal.
    m_stage->device().moveAbsolute(micrometres(-500, 1, -500));
    ASSERT_TRUE(m_stage->waitForDisconnection());
    EXPECT_EQ(m_stage->stops(), 0);
    expectAt(m_stage->device().position(), micrometres(-1000, -1000, -1000));
}

TEST_P(StageConformance, TheCoordinateSystemIsACopyOfTheConfiguredOne)
{
    StageConfiguration section;
    section.coordinateSystem = std::make_shared<CoordinateSystem>();
    section.coordinateSystem->translation() = micrometres(-5, -6, -7);
    m_stage->device().setConfiguration(section);
    // Changed through the shared pointer after the hand-over. A device that kept the pointer
    // instead of a copy would now report -1 on each axis.
    section.coordinateSystem->translation() = micrometres(-1, -1, -1);
    expectAt(m_stage->device().coordinateSystem().translation(), micrometres(-5, -6, -7));
}

// The last argument names the instances after the implementation, so a failure reads "/Stub" or
// "/EmulatedController" instead of an index.
INSTANTIATE_TEST_SUITE_P(
    Stages, StageConformance,
    ::testing::Values(Implementation{"Stub", [] { return std::make_unique<StubUnderTest>(); }},
                      Implementation{"EmulatedController", [] { return std::make_unique<EmulatedUnderTest>(); }}),
    [](const ::testing::TestParamInfo<Implementation>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zv::devices
