#include "StageRig.h"

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::micrometres;
using testing::processEventsUntil;
using testing::StageRig;
using Commands = std::vector<std::string>;

void expectAt(const Position& actual, const Position& expected)
{
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z})
        EXPECT_NEAR(actual.coord(axis).count(), expected.coord(axis).count(), 1e-9) << static_cast<int>(axis);
}

// A homed stage (limits skipped) standing at a chosen place.
class StagePlanner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_rig.build();
        m_rig.stage->skipLimits();
        ASSERT_TRUE(m_rig.startReady());
    }

    void placeAt(const Position& start)
    {
        ASSERT_TRUE(m_rig.placeAt(start));
        m_rig.controller->clear();
        m_stops = m_rig.stopped;
    }

    /// Waits for the end of the movement, then makes sure no second end follows.
    void expectOneStop()
    {
        ASSERT_TRUE(processEventsUntil([&] { return m_rig.stopped > m_stops; }));
        ASSERT_TRUE(m_rig.settle());
        EXPECT_EQ(m_rig.stopped, m_stops + 1);
    }

    testing::HardwareLogLevel m_trace{spdlog::level::trace};
    test::LogCapture m_log;
    StageRig m_rig{1ms};
    int m_stops = 0;
};

struct PlannerRow
{
    const char* name;
    Position start;
    std::function<void(PriorStage&)> request;
    Commands sent;
    Position end;
    const char* logged = nullptr;
};

TEST_F(StagePlanner, RequestsBecomeTheseControllerMoves)
{
    const PlannerRow rows[] = {
        {"safe move: up, backlash off, diagonal, straight, backlash on, back from overshoot, down",
         micrometres(-10000, -10000, -5000),
         [](PriorStage& stage) { stage.safeMoveAbsolute(micrometres(-12000, -15000, -5000), Distance(100e-6)); },
         {"GZ -49000", "BLSH 0", "G -12500,-12500", "G -15500,-12500", "BLSH 1,25000", "G -15000,-12000", "GZ -50000"},
         micrometres(-12000, -15000, -5000),
         "First move up to -4900 um"},
        {"absolute move without margin: diagonal then straight, no z, no backlash",
         micrometres(-10000, -10000, -5000),
         [](PriorStage& stage) { stage.moveAbsolute(micrometres(-12000, -15000, -5000)); },
         {"G -12000,-12000", "G -15000,-12000"},
         micrometres(-12000, -15000, -5000),
         "First diagonal movement towards"},
        {"equal travel on x and y: the diagonal only",
         micrometres(-10000, -10000, -5000),
         [](PriorStage& stage) { stage.moveAbsolute(micrometres(-12000, -12000, -5000)); },
         {"G -12000,-12000"},
         micrometres(-12000, -12000, -5000)},
        {"single axis",
         micrometres(-10000, -10000, -5000),
         [](PriorStage& stage) { stage.moveAbsolute(micrometres(-10000, -14000, -5000)); },
         {"G -14000,-10000"},
         micrometres(-10000, -14000, -5000),
         "Move along single axis to"},
        {"up to the target, then travel",
         micrometres(-10000, -10000, -5000),
         [](PriorStage& stage) { stage.moveAbsolute(micrometres(-9000, -10000, -1000)); },
         {"GZ -10000", "G -10000,-9000"},
         micrometres(-9000, -10000, -1000)},
        {"overshoot towards x = 0: x limited to 0, the backlash stays on",
         micrometres(-1000, -10000, -5000),
         [](PriorStage& stage) { stage.safeMoveAbsolute(micrometres(0, -12000, -5000), Distance(0.0)); },
         {"G -11000,0", "G -12500,0", "G -12000,0"},
         micrometres(0, -12000, -5000)},
        {"xy only: a positive z is accepted and z never moves",
         micrometres(-1000, -1000, -5000),
         [](PriorStage& stage) { stage.moveXYAbsolute(micrometres(-2000, -3000, 1000)); },
         {"G -2000,-2000", "G -3000,-2000"},
         micrometres(-2000, -3000, -5000)},
        {"target equal to the position: one move to the same place",
         micrometres(-10000, -10000, -5000),
         [](PriorStage& stage) { stage.moveAbsolute(micrometres(-10000, -10000, -5000)); },
         {"G -10000,-10000"},
         micrometres(-10000, -10000, -5000),
         "Not moving, staying at"},
        {"xy only to the same xy with another z: counts as not moving",
         micrometres(-1000, -1000, -5000),
         [](PriorStage& stage) { stage.moveXYAbsolute(micrometres(-1000, -1000, -2000)); },
         {"G -1000,-1000"},
         micrometres(-1000, -1000, -5000),
         "Not moving, staying at"},
        {"park from z -2 mm: lifted to 0, then x and y, no lowering",
         micrometres(-5000, -4000, -2000),
         [](PriorStage& stage) { stage.moveToPark(); },
         {"GZ 0", "G 0,-9000", "G 0,-33000"},
         micrometres(-33000, 0, 0),
         "Move to park"},
        {"a negative margin counts as 0",
         micrometres(-10000, -10000, -5000),
         [](PriorStage& stage) { stage.safeMoveAbsolute(micrometres(-10000, -11000, -6000), Distance(-1e-3)); },
         {"BLSH 0", "G -11500,-10000", "BLSH 1,25000", "G -11000,-10000", "GZ -60000"},
         micrometres(-10000, -11000, -6000),
         "Negative safety margins is ignored"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_log.clear();
        placeAt(row.start);
        row.request(*m_rig.stage);
        expectOneStop();
        EXPECT_EQ(m_rig.controller->moves(), row.sent);
        expectAt(m_rig.stage->position(), row.end);
        if (row.logged) {
            EXPECT_TRUE(m_log.contains(row.logged)) << row.logged;
        }
    }
}

TEST_F(StagePlanner, APositiveTargetIsRefusedAndDisconnectsTheStage)
{
    const std::function<void(PriorStage&)> requests[] = {
        [](PriorStage& stage) { stage.moveAbsolute(micrometres(1, -1000, -1000)); },
        [](PriorStage& stage) { stage.moveXYAbsolute(micrometres(-1000, 1, -1000)); },
        [](PriorStage& stage) { stage.safeMoveAbsolute(micrometres(-1000, -1000, 1), Distance(1e-4)); },
    };
    for (const auto& request : requests) {
        m_log.clear();
        placeAt(micrometres(-2000, -2000, -2000));
        const int disconnections = m_rig.disconnected;
        request(*m_rig.stage);
        EXPECT_TRUE(m_log.contains("has been rejected, stage disconnected", spdlog::level::err));
        ASSERT_TRUE(processEventsUntil([&] { return m_rig.disconnected > disconnections; }));
        ASSERT_TRUE(m_rig.readyAgain());
        // Nothing moves; the stop ("I") that may go out before the port closes halts nothing.
        auto sent = m_rig.controller->moves();
        sent.erase(std::remove(sent.begin(), sent.end(), "I"), sent.end());
        EXPECT_EQ(sent, (Commands{"SERIAL", "?", "COMP 0", "BLSH 1,25000", "BLZH 1,1000"}));
    }
}

TEST_F(StagePlanner, AnIntermediatePositionDoesNotStartTheNextPart)
{
    placeAt(micrometres(-10000, -10000, -5000));
    m_rig.clock.setStepping(false);
    m_rig.stage->safeMoveAbsolute(micrometres(-12000, -15000, -5000), Distance(100e-6));
    ASSERT_TRUE(processEventsUntil([&] { return m_rig.started >= 1; }));
    // The stage stands still below the safe height: positions asked for meanwhile are not final.
    ASSERT_TRUE(m_rig.settle());
    ASSERT_TRUE(m_rig.settle());
    EXPECT_EQ(m_rig.controller->moves(), Commands{"GZ -49000"});
    EXPECT_EQ(m_rig.stopped, m_stops);
    m_rig.clock.setStepping(true);
    expectOneStop();
    EXPECT_EQ(m_rig.controller->moves(), (Commands{"GZ -49000", "BLSH 0", "G -12500,-12500", "G -15500,-12500",
                                                   "BLSH 1,25000", "G -15000,-12000", "GZ -50000"}));
}

TEST_F(StagePlanner, ARequestDuringAMovementWaitsAndStartsWhereThatMovementEnds)
{
    placeAt(micrometres(-1000, -1000, -1000));
    m_rig.clock.setStepping(false);
    m_rig.stage->moveAbsolute(micrometres(-3000, -3000, -1000));
    ASSERT_TRUE(processEventsUntil([&] { return m_rig.started > 0; }));
    // Planned from (-3000, -3000), where the first movement ends: one straight move, sent later.
    m_rig.stage->moveAbsolute(micrometres(-3000, -5000, -1000));
    ASSERT_TRUE(m_rig.settle());
    EXPECT_EQ(m_rig.controller->moves(), Commands{"G -3000,-3000"});
    m_rig.clock.setStepping(true);
    expectOneStop();
    EXPECT_EQ(m_rig.controller->moves(), (Commands{"G -3000,-3000", "G -5000,-3000"}));
    expectAt(m_rig.stage->position(), micrometres(-3000, -5000, -1000));
}

TEST_F(StagePlanner, ARequestDuringASingleAxisMoveWaitsForIt)
{
    placeAt(micrometres(-1000, -1000, -1000));
    m_rig.clock.setStepping(false);
    m_rig.stage->moveAxisAbsolute(Axis::Z, Distance(-3e-4));
    ASSERT_TRUE(processEventsUntil([&] { return m_rig.started > 0; }));
    m_rig.stage->moveAbsolute(micrometres(-1000, -2000, -300));
    ASSERT_TRUE(m_rig.settle());
    EXPECT_EQ(m_rig.controller->moves(), Commands{"GZ -3000"});
    m_rig.clock.setStepping(true);
    expectOneStop();
    EXPECT_EQ(m_rig.controller->moves(), (Commands{"GZ -3000", "G -2000,-1000"}));
}

} // namespace
} // namespace zv::devices
