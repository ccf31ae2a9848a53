#include "StageRig.h"

#include <hardware/Disconnection.h>
#include <hardware/stage/PriorStageImpl.h>

#include <definitions/stage/CoordinateSystem.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::micrometres;
using testing::processEventsUntil;
using testing::StageRig;
using Commands = std::vector<std::string>;

StageConfiguration sectionWithCurrents()
{
    StageConfiguration section;
    section.mmYMax = 75;
    section.axisCurrents = {AxisCurrents{300, 200, 100}, AxisCurrents{310, 210, 110}, AxisCurrents{320, 220, 120}};
    return section;
}

void expectAt(const Position& actual, const Position& expected)
{
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z})
        EXPECT_NEAR(actual.coord(axis).count(), expected.coord(axis).count(), 1e-9) << static_cast<int>(axis);
}

TEST(StageHoming, TheSevenStepsRunInOrderAndParkTheStage)
{
    testing::HardwareLogLevel trace(spdlog::level::trace);
    test::LogCapture log;
    StageRig rig;
    rig.build();
    ASSERT_TRUE(rig.startReady(sectionWithCurrents()));
    const Commands expected = {"SERIAL", "?",
                               // 1: settings cleared, z up against its switch
                               "COMP 0", "I", "CURRENT 1 300 200 100", "CURRENT 2 310 210 110", "CURRENT 3 320 220 120",
                               "SWLC Y", "SWLC X", "SWLC Z", "BLSH 0", "BLZH 0", "GZ 10000000",
                               // 2: into the XY switches; 3: away from them; 4: the controller's own homing
                               "G 1000000,1000000", "G -1000,-1000", "SIS",
                               // 5: the Y travel, z zero, y down to the new zero
                               "PX 75000", "PZ 0", "GX 0",
                               // 6: backlash, the upper limit of y, park
                               "BLSH 1,25000", "BLZH 1,1000", "SWLH X", "G 0,-33000"};
    EXPECT_EQ(rig.controller->moves(), expected);
    expectAt(rig.stage->position(), micrometres(-33000, 0, 0));
    expectAt(rig.controller->currentPosition(), micrometres(-33000, 0, 0));
    EXPECT_TRUE(log.contains("Move to Z max", spdlog::level::trace));
    EXPECT_TRUE(log.contains("Using Stage Y max of 75mm", spdlog::level::info));
    EXPECT_TRUE(log.contains("Stage ready in parking position", spdlog::level::trace));
    EXPECT_FALSE(log.contains("Stage ready without limits defined !"));
    EXPECT_GE(rig.ready, 1);
    // The last step cut the chain: a later stop runs no step.
    const int stops = rig.stopped;
    rig.stage->retrievePosition(true);
    ASSERT_TRUE(processEventsUntil([&] { return rig.stopped > stops; }));
    EXPECT_FALSE(log.contains("Unexpected call to run configuration step"));
    EXPECT_EQ(rig.controller->moves().size(), expected.size());
}

TEST(StageHoming, SkippedLimitsAndDisabledBacklashChangeWhatIsSent)
{
    struct Row
    {
        const char* name;
        bool skipLimits;
        bool disableBacklash;
        Commands afterIdentification;
    };
    const Row rows[] = {
        {"limits skipped", true, false, {"COMP 0", "BLSH 1,25000", "BLZH 1,1000"}},
        {"limits skipped, backlash off", true, true, {"COMP 0", "BLSH 0", "BLZH 0"}},
        {"backlash off",
         false,
         true,
         {"COMP 0",
          "I",
          "CURRENT 1 0 0 500",
          "CURRENT 2 0 0 500",
          "CURRENT 3 0 0 500",
          "SWLC Y",
          "SWLC X",
          "SWLC Z",
          "BLSH 0",
          "BLZH 0",
          "GZ 10000000",
          "G 1000000,1000000",
          "G -1000,-1000",
          "SIS",
          "PX 2000",
          "PZ 0",
          "GX 0",
          "BLSH 0",
          "BLZH 0",
          "SWLH X",
          "G 0,-33000"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::LogCapture log;
        StageRig rig;
        rig.build();
        if (row.skipLimits)
            rig.stage->skipLimits();
        if (row.disableBacklash)
            rig.stage->disableBacklash();
        ASSERT_TRUE(rig.startReady());
        Commands expected = {"SERIAL", "?"};
        expected.insert(expected.end(), row.afterIdentification.begin(), row.afterIdentification.end());
        EXPECT_EQ(rig.controller->moves(), expected);
        EXPECT_EQ(log.contains("Stage ready without limits defined !", spdlog::level::warn), row.skipLimits);
        EXPECT_EQ(log.contains("Skipping limits procedure!", spdlog::level::warn), row.skipLimits);
        EXPECT_EQ(log.contains("Not using backlashes!", spdlog::level::warn), row.disableBacklash);
        if (row.skipLimits) {
            EXPECT_EQ(rig.controller->count("$"), 0);
        }
    }
}

TEST(StageHoming, AReconnectionHomesAgainWithTheFlagsKept)
{
    StageRig rig;
    rig.build();
    rig.stage->skipLimits();
    ASSERT_TRUE(rig.startReady());
    rig.controller->clear();
    const int disconnections = rig.disconnected;
    ASSERT_TRUE(rig.controller->disconnect());
    ASSERT_TRUE(processEventsUntil([&] { return rig.disconnected > disconnections; }));
    ASSERT_TRUE(rig.readyAgain());
    EXPECT_EQ(rig.controller->moves(), (Commands{"SERIAL", "?", "COMP 0", "BLSH 1,25000", "BLZH 1,1000"}));
}

TEST(StageDevice, PositionReportsMoveThePositionAndOnlyAFinalOneEndsAMovement)
{
    StageRig rig;
    rig.build();
    rig.stage->skipLimits();
    ASSERT_TRUE(rig.startReady());
    rig.controller->startMovement(micrometres(-100, -200, -300));
    while (rig.controller->isMoving()) {
    }
    const int stops = rig.stopped;
    ASSERT_TRUE(rig.settle());
    expectAt(rig.stage->position(), micrometres(-100, -200, -300));
    EXPECT_EQ(rig.stopped, stops);
    rig.stage->retrievePosition(true);
    ASSERT_TRUE(processEventsUntil([&] { return rig.stopped == stops + 1; }));
}

TEST(StageDevice, RelativeMovesAreSentAsTheyAreUnlessTheyEndAboveZero)
{
    test::LogCapture log;
    StageRig rig;
    rig.build();
    rig.stage->skipLimits();
    ASSERT_TRUE(rig.startReady());
    ASSERT_TRUE(rig.placeAt(micrometres(-1000, -2000, -50)));
    rig.controller->clear();

    rig.stage->moveAxisRelative(Axis::Z, Distance(-10e-6));
    ASSERT_TRUE(processEventsUntil([&] { return rig.stopped > 1; }));
    rig.stage->moveRelative(micrometres(-10, 20, 0));
    ASSERT_TRUE(processEventsUntil([&] { return rig.stopped > 2; }));
    EXPECT_EQ(rig.controller->moves(), (Commands{"GR 0,0,-100", "GR 20,-10,0"}));
    expectAt(rig.stage->position(), micrometres(-1010, -1980, -60));

    // Up by 61 um would end above zero: refused, and the stage is disconnected.
    const int disconnections = rig.disconnected;
    rig.stage->moveAxisRelative(Axis::Z, Distance(61e-6));
    EXPECT_TRUE(log.contains("Movement to any positive coordinate", spdlog::level::err));
    ASSERT_TRUE(processEventsUntil([&] { return rig.disconnected > disconnections; }));
    ASSERT_TRUE(rig.readyAgain());
    EXPECT_EQ(rig.controller->count("GR 0,0,610"), 0);
    // Up to exactly zero is allowed.
    ASSERT_TRUE(rig.placeAt(micrometres(-1000, -2000, -50)));
    const int stops = rig.stopped;
    rig.stage->moveAxisRelative(Axis::Z, Distance(50e-6));
    ASSERT_TRUE(processEventsUntil([&] { return rig.stopped > stops; }));
    EXPECT_EQ(rig.controller->count("GR 0,0,500"), 1);
}

TEST(StageDevice, ASingleAxisMoveRefusesZAboveZero)
{
    test::LogCapture log;
    StageRig rig;
    rig.build();
    rig.stage->skipLimits();
    ASSERT_TRUE(rig.startReady());
    ASSERT_TRUE(rig.placeAt(micrometres(-1000, -2000, -50)));
    rig.stage->moveAxisAbsolute(Axis::Y, Distance(-0.0015));
    ASSERT_TRUE(processEventsUntil([&] { return rig.stopped > 1; }));
    EXPECT_EQ(rig.controller->count("GX -1500"), 1);

    const int disconnections = rig.disconnected;
    rig.stage->moveAxisAbsolute(Axis::Z, Distance(1e-6));
    EXPECT_TRUE(log.contains("Movement to Z=1e-06m > 0 has been rejected, stage disconnected", spdlog::level::err));
    ASSERT_TRUE(processEventsUntil([&] { return rig.disconnected > disconnections; }));
    ASSERT_TRUE(rig.readyAgain());
    EXPECT_EQ(rig.controller->count("GZ 10"), 0);
}

TEST(StageDevice, OperationsOnAStageThatIsNotReadyThrowAndSendNothing)
{
    StageRig rig;
    rig.build();
    const std::function<void()> calls[] = {
        [&] { rig.stage->moveAbsolute(micrometres(-1, -1, -1)); },
        [&] { rig.stage->moveXYAbsolute(micrometres(-1, -1, -1)); },
        [&] { rig.stage->safeMoveAbsolute(micrometres(-1, -1, -1), Distance(1e-4)); },
        [&] { rig.stage->moveToPark(); },
        [&] { rig.stage->moveAxisAbsolute(Axis::X, Distance(-1e-3)); },
        [&] { rig.stage->moveRelative(micrometres(-1, 0, 0)); },
        [&] { rig.stage->retrievePosition(false); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const Disconnection& lost) {
            EXPECT_EQ(lost.moduleType(), ModuleType::Stage);
        }
    }
    EXPECT_FALSE(rig.stage->isReady());
    // Nothing that was refused waits to be sent once the stage is ready.
    rig.stage->skipLimits();
    ASSERT_TRUE(rig.startReady());
    EXPECT_EQ(rig.controller->moves(), (Commands{"SERIAL", "?", "COMP 0", "BLSH 1,25000", "BLZH 1,1000"}));
}

TEST(StageDevice, TheConfigurationKeepsACopyOfItsCoordinateSystem)
{
    test::LogCapture log;
    StageRig rig;
    rig.build();
    EXPECT_EQ(rig.stage->coordinateSystem().translation().str(), CoordinateSystem().translation().str());

    StageConfiguration section;
    section.coordinateSystem = std::make_shared<CoordinateSystem>();
    section.coordinateSystem->translation() = micrometres(-5, -6, -7);
    rig.stage->setConfiguration(section);
    EXPECT_TRUE(log.contains("Updated coordinate system to", spdlog::level::debug));
    // Changing the configuration's record afterwards leaves the stage's copy alone.
    section.coordinateSystem->translation() = micrometres(-1, -1, -1);
    expectAt(rig.stage->coordinateSystem().translation(), micrometres(-5, -6, -7));

    rig.stage->setConfiguration(StageConfiguration());
    EXPECT_TRUE(log.contains("No stage coordinate system in config file", spdlog::level::warn));
    expectAt(rig.stage->coordinateSystem().translation(), micrometres(-5, -6, -7));
}

TEST(StageDevice, TheSectionIsCopiedFromTheWholeConfiguration)
{
    Configuration configuration;
    configuration.mmYMax = 80;
    configuration.axisCurrents[2].latency = 7;
    configuration.coordinateSystem = std::make_shared<CoordinateSystem>();
    const auto section = StageConfiguration::of(configuration);
    EXPECT_EQ(section.mmYMax, 80);
    EXPECT_EQ(section.axisCurrents, configuration.axisCurrents);
    EXPECT_EQ(section.coordinateSystem, configuration.coordinateSystem);
}

TEST(StageDevice, TheLastStageBuiltReceivesThePositions)
{
    StageRig rig;
    rig.build();
    rig.stage->skipLimits();
    ASSERT_TRUE(rig.startReady());
    ASSERT_TRUE(rig.placeAt(micrometres(-10, -20, -30)));
    {
        // A second stage (never started) takes over the reports; once it is gone nobody hears them.
        PriorStage second(std::make_unique<PriorStageSerial>());
        rig.controller->startMovement(micrometres(-40, -50, -60));
        while (rig.controller->isMoving()) {
        }
        ASSERT_TRUE(rig.settle());
        expectAt(rig.stage->position(), micrometres(-10, -20, -30));
        expectAt(second.position(), micrometres(-40, -50, -60));
    }
    ASSERT_TRUE(rig.settle());
    expectAt(rig.stage->position(), micrometres(-10, -20, -30));
}

TEST(StageDevice, SafeMovesRunWhileAnotherThreadReadsThePosition)
{
    StageRig rig;
    rig.build();
    rig.stage->skipLimits();
    ASSERT_TRUE(rig.startReady());
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!done) {
            const Position at = rig.stage->position();
            const CoordinateSystem system = rig.stage->coordinateSystem();
            if (at.coord(Axis::X).count() <= 0 && !system.str().empty())
                ++reads;
        }
    });
    const Position targets[] = {micrometres(-3000, -2000, -500), micrometres(-1000, -4000, -100),
                                micrometres(-2500, -2500, -800)};
    // The reader runs before the first move starts, and throughout.
    ASSERT_TRUE(processEventsUntil([&] { return reads > 0; }));
    for (const auto& target : targets) {
        const int stops = rig.stopped;
        rig.stage->safeMoveAbsolute(target, Distance(50e-6));
        ASSERT_TRUE(processEventsUntil([&] { return rig.stopped > stops; }));
        expectAt(rig.stage->position(), target);
    }
    done = true;
    reader.join();
}

TEST(StagePlannerDirect, ANegativeMarginIsRefusedWithADisconnectedSignal)
{
    test::LogCapture log;
    resetStageTransactionsForTesting();
    PriorStageImpl impl(std::make_unique<PriorStageSerial>(), [] { return SerialDevice::Action::Deferred; });
    int disconnected = 0;
    QObject::connect(&impl.events(), &DeviceEvents::disconnected, [&] { ++disconnected; });
    impl.safeMove(micrometres(-1, -1, -1), -5, true, false);
    EXPECT_EQ(disconnected, 1);
    EXPECT_TRUE(log.contains("Negative safety margin -5 um is not allowed!", spdlog::level::err));
    EXPECT_TRUE(impl.movementParts().empty());
    EXPECT_FALSE(impl.executeNextPart());

    // Refused because the device is not ready: the request leaves nothing behind.
    EXPECT_THROW(impl.safeMove(micrometres(-1000, -2000, -3), 10, true, false), Disconnection);
    EXPECT_TRUE(impl.movementParts().empty());
    EXPECT_FALSE(impl.partInFlight());
    EXPECT_THROW(impl.moveAxisAbsolute(Axis::X, -1e-3, false), Disconnection);
    EXPECT_FALSE(impl.partInFlight());
}

} // namespace
} // namespace zv::devices
