// The microscope facade's stage operations over the real stage device on the emulated controller:
// the movement signals, the queries, the moves carried out where a translation is possible and
// refused (logged, movementNotAllowed) where it is not, the production tool's relative move, and
// the operation requests refused while the stage moves.

#include "FacadeFixture.h"

#include <devices/state/HoloOneState.h>

#include <hardware/stage/IMotorisedStageDevice.h>
#include <testsupport/WaitUntil.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

constexpr double UM = 1e-6;
// The controller counts in whole micrometres.
constexpr double TOLERANCE = 1.5 * UM;

Position metres(double x, double y, double z)
{
    return Position(Distance(x), Distance(y), Distance(z));
}

/// The position's coordinate on the axis, moved by delta metres.
Distance shifted(const Position& position, Axis axis, double delta)
{
    return Distance(position.coord(axis).count() + delta);
}

void expectNear(const Position& actual, const Position& expected)
{
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
        SCOPED_TRACE(static_cast<int>(axis));
        EXPECT_NEAR(actual.coord(axis).count(), expected.coord(axis).count(), TOLERANCE);
    }
}

class MorvaneStageTest : public FacadeStageTest
{
protected:
    void SetUp() override
    {
        FacadeStageTest::SetUp();
        wireAutofocus(autofocusType()); // gives the recording states their procedure
        ASSERT_TRUE(recorder->waitCount("stageMovementAllowed", 1));
        m_start = microscope->stagePosition();
    }

    virtual AutofocusType autofocusType() const { return AutofocusType::None; }

    /// Waits for the end of the count-th movement since the start.
    void waitStopped(int count) { ASSERT_TRUE(recorder->waitCount("stageMovementStopped", count)); }

    /// Takes the machine into a recording, which blocks the stage.
    void blockTheStage()
    {
        reachIdle();
        microscope->recordHologramsSet();
        ASSERT_TRUE(recorder->waitCount("stageMovementBlocked", 1));
    }

    Position m_start;
};

TEST_F(MorvaneStageTest, MovementIsAllowedOnceAtTheFirstStageIdleAndAgainOnlyWhenABlockEnds)
{
    EXPECT_EQ(recorder->count("updateMotorisedStagePresence"), 1);
    microscope->stageMoveAxisAbsolute(Axis::X, shifted(m_start, Axis::X, -(100 * UM)));
    waitStopped(1);
    ASSERT_TRUE(probe->waitEntries("stageIdle", 2));
    EXPECT_EQ(recorder->count("stageMovementStarted"), 1);
    EXPECT_EQ(recorder->count("stageMovementAllowed"), 1);

    blockTheStage();
    finishOperation(d->holoOne);
    ASSERT_TRUE(probe->waitActive(d->checkReady));
    emitOnDeviceThread(&Morvane_P::zvReady);
    ASSERT_TRUE(recorder->waitCount("stageMovementAllowed", 2));
    EXPECT_EQ(recorder->count("stageMovementBlocked"), 1);
}

TEST_F(MorvaneStageTest, WhenABlockEndsTheQueryAlreadyAllowsTheTranslationItsSignalAnnounces)
{
    // A listener asks at once when it hears that movement is allowed again, as the acquisition's
    // stage control does from its own thread: it must not find the stage still blocked.
    std::atomic<int> told{0};
    std::atomic<bool> possible{false};
    const QMetaObject::Connection listener = QObject::connect(
        microscope.get(), &Morvane::stageMovementAllowed, microscope.get(),
        [&] {
            possible = microscope->stageCanDoTranslation();
            ++told;
        },
        Qt::DirectConnection);
    blockTheStage();
    finishOperation(d->holoOne);
    ASSERT_TRUE(probe->waitActive(d->checkReady));
    emitOnDeviceThread(&Morvane_P::zvReady);
    ASSERT_TRUE(zv::test::waitUntil([&] { return told.load() == 1; }, std::chrono::seconds(10)));
    QObject::disconnect(listener);
    EXPECT_TRUE(possible);
}

TEST_F(MorvaneStageTest, TheQueriesFollowTheStageRegion)
{
    EXPECT_TRUE(microscope->stageIsReady());
    EXPECT_TRUE(microscope->stageCanDoTranslation());
    EXPECT_FALSE(microscope->stageIsMoving());

    microscope->stageMoveAxisAbsolute(Axis::Y, shifted(m_start, Axis::Y, -(200 * UM)));
    ASSERT_TRUE(recorder->waitCount("stageMovementStarted", 1));
    EXPECT_TRUE(microscope->stageIsMoving());
    EXPECT_TRUE(microscope->stageCanDoTranslation());
    EXPECT_TRUE(microscope->stageIsReady());
    waitStopped(1);

    blockTheStage();
    EXPECT_FALSE(microscope->stageCanDoTranslation());
    EXPECT_FALSE(microscope->stageIsMoving());
    EXPECT_TRUE(microscope->stageIsReady());
}

TEST_F(MorvaneStageTest, BetweenLeavingOneStageStateAndEnteringTheNextATranslationStaysPossible)
{
    // Asked on the device thread while the region is between its two states: another thread may
    // ask at any such moment, and a movement just ending must not refuse the next one.
    std::mutex mutex;
    std::vector<std::string> seen;
    const auto record = [&](const char* left) {
        const bool possible = microscope->stageCanDoTranslation();
        std::lock_guard lock(mutex);
        seen.push_back(std::string(left) + (possible ? " left: possible" : " left: refused"));
    };
    const QMetaObject::Connection idleLeft = QObject::connect(
        d->stageIdle, &QAbstractState::exited, d->stageIdle, [&] { record("idle"); }, Qt::DirectConnection);
    const QMetaObject::Connection movingLeft = QObject::connect(
        d->stageMovingTo, &QAbstractState::exited, d->stageMovingTo, [&] { record("moving"); }, Qt::DirectConnection);
    microscope->stageMoveAxisAbsolute(Axis::X, shifted(m_start, Axis::X, -(100 * UM)));
    waitStopped(1);
    ASSERT_TRUE(probe->waitEntries("stageIdle", 2));
    QObject::disconnect(idleLeft);
    QObject::disconnect(movingLeft);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"idle left: possible", "moving left: possible"}));
    EXPECT_EQ(recorder->count("movementNotAllowed"), 0);
}

TEST_F(MorvaneStageTest, TheCoordinateSystemIsACopyOfTheStagesRecord)
{
    const CoordinateSystem copy = microscope->stageCoordinateSystem();
    creator.run([this, &copy] { EXPECT_EQ(copy.str(), d->stage->coordinateSystem().str()); });
}

struct MoveCase
{
    const char* name;
    std::function<void(Morvane&, const Position& start)> move;
    std::function<Position(const Position& start)> target;
};

class MorvaneStageMoveTest : public MorvaneStageTest, public ::testing::WithParamInterface<MoveCase>
{
};

TEST_P(MorvaneStageMoveTest, AnAllowedMoveIsCarriedOutByTheStage)
{
    const MoveCase& c = GetParam();
    c.move(*microscope, m_start);
    waitStopped(1);
    expectNear(microscope->stagePosition(), c.target(m_start));
    EXPECT_EQ(recorder->count("movementNotAllowed"), 0);
    EXPECT_FALSE(log.contains("Stage movement blocked"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MorvaneStageMoveTest,
    ::testing::Values(
        MoveCase{
            "axis",
            [](Morvane& m, const Position& s) { m.stageMoveAxisAbsolute(Axis::X, shifted(s, Axis::X, -(150 * UM))); },
            [](const Position& s) { return s.incrementAxis(Axis::X, Distance(-150 * UM)); }},
        MoveCase{"absolute",
                 [](Morvane& m, const Position& s) { m.stageMoveToAbsolute(s + metres(-80 * UM, -60 * UM, -40 * UM)); },
                 [](const Position& s) { return s + metres(-80 * UM, -60 * UM, -40 * UM); }},
        MoveCase{
            "xy",
            [](Morvane& m, const Position& s) { m.stageMoveXYAbsolute(s + metres(-70 * UM, -50 * UM, -300 * UM)); },
            [](const Position& s) { return s + metres(-70 * UM, -50 * UM, 0); }},
        MoveCase{"safe",
                 [](Morvane& m, const Position& s) {
                     m.stageSafeMoveToAbsolute(s + metres(-90 * UM, -30 * UM, -20 * UM), Distance(10 * UM));
                 },
                 [](const Position& s) { return s + metres(-90 * UM, -30 * UM, -20 * UM); }},
        MoveCase{"relative",
                 [](Morvane& m, const Position&) { m.zvProdStageMoveAxisRelative(Axis::Z, Distance(-120 * UM)); },
                 [](const Position& s) { return s.incrementAxis(Axis::Z, Distance(-120 * UM)); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MorvaneStageTest, AMoveRequestedWhileTheStageMovesIsForwarded)
{
    microscope->stageMoveAxisAbsolute(Axis::X, shifted(m_start, Axis::X, -(300 * UM)));
    ASSERT_TRUE(recorder->waitCount("stageMovementStarted", 1));
    ASSERT_TRUE(microscope->stageIsMoving());
    const Position target = m_start + metres(-100 * UM, -100 * UM, 0);
    microscope->stageMoveToAbsolute(target);
    ASSERT_TRUE(probe->waitEntries("stageIdle", 2));
    expectNear(microscope->stagePosition(), target);
    EXPECT_EQ(recorder->count("movementNotAllowed"), 0);
    EXPECT_FALSE(log.contains("Stage movement blocked"));
}

TEST_F(MorvaneStageTest, MovesWhileTheStageIsBlockedAreRefusedAndTheStageStays)
{
    blockTheStage();
    const Position target = m_start + metres(-100 * UM, -100 * UM, -100 * UM);
    microscope->stageMoveAxisAbsolute(Axis::X, target.coord(Axis::X));
    microscope->stageMoveToAbsolute(target);
    microscope->stageMoveXYAbsolute(target);
    microscope->stageSafeMoveToAbsolute(target, Distance(10 * UM));
    microscope->stageMoveToPark();
    microscope->runAndWait([] {});
    EXPECT_EQ(recorder->count("movementNotAllowed"), 5);
    EXPECT_EQ(log.matching("Stage movement blocked by device's current state!").size(), 5u);
    EXPECT_TRUE(log.contains("Stage movement blocked by device's current state!", spdlog::level::err));
    EXPECT_EQ(recorder->count("stageMovementStarted"), 0);
    expectNear(microscope->stagePosition(), m_start);
}

TEST_F(MorvaneStageTest, TheProductionRelativeMoveWhileBlockedLogsTheStageFlagsAndSignalsNothing)
{
    blockTheStage();
    microscope->zvProdStageMoveAxisRelative(Axis::X, Distance(-100 * UM));
    microscope->runAndWait([] {});
    EXPECT_TRUE(log.contains("Stage movement blocked by device's current state!", spdlog::level::err));
    EXPECT_TRUE(log.contains("Cnct false, failed false, idle false, trans false, blocked true", spdlog::level::debug));
    EXPECT_EQ(recorder->count("movementNotAllowed"), 0);
    EXPECT_EQ(recorder->count("stageMovementStarted"), 0);
}

TEST_F(MorvaneStageTest, TheProductionRelativeMoveCannotEndAboveZero)
{
    // From the start, a lift past zero: the stage refuses it instead of the facade.
    const Distance up = Distance(-m_start.coord(Axis::Z).count() + 50 * UM);
    microscope->zvProdStageMoveAxisRelative(Axis::Z, up);
    microscope->runAndWait([] {});
    EXPECT_TRUE(log.contains("Movement to any positive coordinate", spdlog::level::err));
    EXPECT_FALSE(log.contains("Stage movement blocked"));
    EXPECT_EQ(recorder->count("stageMovementStarted"), 0);
    EXPECT_LE(microscope->stagePosition().coord(Axis::Z).count(), 0.0);
}

struct PostedCase
{
    const char* name;
    std::function<void(Morvane&)> request;
};

class RefusedWhileMovingTest : public MorvaneStageTest, public ::testing::WithParamInterface<PostedCase>
{
protected:
    AutofocusType autofocusType() const override { return AutofocusType::Hardware; }
};

TEST_P(RefusedWhileMovingTest, AnOperationRequestIsDroppedWhileTheStageMoves)
{
    const PostedCase& c = GetParam();
    reachIdle();
    microscope->stageMoveAxisAbsolute(Axis::X, shifted(m_start, Axis::X, -(0.05))); // 50 s at 1 mm/s
    ASSERT_TRUE(recorder->waitCount("stageMovementStarted", 1));
    c.request(*microscope);
    microscope->runAndWait([] {});
    microscope->runAndWait([] {});
    EXPECT_TRUE(
        log.contains(std::string("Cannot send ") + c.name + " signals while stage is moving", spdlog::level::err));
    EXPECT_TRUE(d->isStateActive(d->idle));
    EXPECT_EQ(probe->entryCount("idle"), 1);
    EXPECT_EQ(recorder->count("hologramSingleSetStarted"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedWhileMovingTest,
    ::testing::Values(
        PostedCase{"Holo one", [](Morvane& m) { m.recordHologramsSet(); }},
        PostedCase{"Holo continuous", [](Morvane& m) { m.recordHologramsContinuous(); }},
        PostedCase{"Fluo shot",
                   [](Morvane& m) {
                       m.doFluoShot(zv::FluoParameters(zv::FluoChannel::DAPI, 1, zv::FluoParameters::Seconds(0.1), 0,
                                                       10, zv::DistanceMicrometres(0.0)));
                   }},
        PostedCase{"Autofocus", [](Morvane& m) { m.startAutofocus(); }},
        PostedCase{"Full calibration", [](Morvane& m) { m.startCalibration(); }},
        PostedCase{"Calibration From Existing",
                   [](Morvane& m) {
                       m.startCalibrationFromExisting(calibration::CalibId(1), false, zv::CalibrationQuality::High);
                   }},
        PostedCase{"Calibration Pre Check",
                   [](Morvane& m) {
                       m.startCalibrationPreCheck(calibration::CalibId(1), false, zv::CalibrationQuality::High);
                   }},
        PostedCase{"Calibration check", [](Morvane& m) { m.startCheckCalibration(calibration::CalibId(1)); }},
        PostedCase{"DACTuning", [](Morvane& m) { m.startDacTuning(); }},
        PostedCase{"Hardware AF shot", [](Morvane& m) { m.startHardwareAutofocusShot(); }},
        PostedCase{"Hardware AF sensitivity calibration", [](Morvane& m) { m.startSensitivityCalibration(); }}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::erase(name, ' ');
        return name;
    });

// --- A stage that has not been configured yet stays connecting ---------------------------------

class MorvaneConnectingStageTest : public FacadeStageTest
{
protected:
    bool configureStage() const override { return false; }
};

TEST_F(MorvaneConnectingStageTest, MovesWhileTheStageConnectsAreRefused)
{
    ASSERT_TRUE(probe->waitActive(d->stageConnecting));
    EXPECT_FALSE(microscope->stageIsReady());
    EXPECT_FALSE(microscope->stageCanDoTranslation());
    microscope->stageMoveToAbsolute(metres(-100 * UM, -100 * UM, -100 * UM));
    microscope->runAndWait([] {});
    EXPECT_EQ(recorder->count("movementNotAllowed"), 1);
    EXPECT_TRUE(log.contains("Stage movement blocked by device's current state!", spdlog::level::err));
    EXPECT_EQ(recorder->count("stageMovementStarted"), 0);
    EXPECT_EQ(recorder->count("stageMovementAllowed"), 0);
}

} // namespace
} // namespace zv::devices::test
