// Free navigation on the emulated stage through the acquisition Api: spots created once and
// reused, half-field-of-view steps that change the spot only once the stage has stopped, refused
// moves that keep it, the free-navigation area limit, unknown directions, and focus heights kept
// only once reached.

#include "AcquisitionStateHarness.h"
#include <acquisition/testing/ApiHarness.h>

#include <acquisition/FreeNavigation.h>
#include <acquisition/StageControl.h>
#include <acquisition/StageWrapper.h>
#include <acquisition/state/FluoShotState.h>

#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/WellPlate.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <zvtools/Exception.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;

/// The 96-well plate placed so that A1 lies a millimetre short of rest on both axes and a new
/// spot's height (the plate's focus margin above A1) 100 um below rest: the stage refuses
/// positive coordinates.
WellPlate navigationPlate(const Position& rest)
{
    const auto placedAt = [](const Position& translation) {
        const CoordinateSystem placed(CoordinateSystem::CayleyVector(0.0, 0.0, 0.0), translation, WellplateType::WP_6mm,
                                      IncubatorType::NS);
        return stage::WellplateCatalogue(placed).at(stage::WellplateCatalogue::model96Wells6mm);
    };
    const WellPlate unplaced = placedAt(Position());
    const Location spot(WellAddress(0, 0, ""), Position(Distance(0.0), Distance(0.0), unplaced.zFocusMargin().value()),
                        0, "location", "Location");
    const Position at = unplaced.convertToAbsolutePosition(spot);
    return placedAt(Position(Distance(rest.coord(Axis::X).count() - at.coord(Axis::X).count() - 1e-3),
                             Distance(rest.coord(Axis::Y).count() - at.coord(Axis::Y).count() - 1e-3),
                             Distance(rest.coord(Axis::Z).count() - at.coord(Axis::Z).count() - 1e-4)));
}

class FreeNavigationTest : public ApiTest
{
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        startMicroscope(ZvModel::ZVK2);
        ASSERT_FALSE(HasFatalFailure());
        makeApi();
        ASSERT_TRUE(reach(api->idleState()));
        rest = microscope->stagePosition();
        plate = std::make_unique<WellPlate>(navigationPlate(rest));
        wrapper = std::make_unique<StageWrapper>(api->stageControl(), plate);
        ASSERT_TRUE(runUntil([this] { return wrapper->canDoTranslation(); }, 10s));
        stopped = std::make_unique<QSignalSpy>(wrapper.get(), &StageWrapper::movementStopped);
        refused = std::make_unique<QSignalSpy>(wrapper.get(), &StageWrapper::movementNotAllowed);
        navigation = std::make_unique<FreeNavigation>(*api, plate, *wrapper);
    }

    void TearDown() override
    {
        navigation.reset();
        stopped.reset();
        refused.reset();
        wrapper.reset();
        api.reset();
        ApiTest::TearDown();
    }

    /// Waits for the stage's count-th stop in all.
    bool stops(int count)
    {
        return runUntil([&] { return stopped->count() >= count; }, 30s);
    }

    /// The only spot's record.
    FreeNavInfo spotInfo() const
    {
        const auto spots = navigation->freeNavigationLocations();
        EXPECT_EQ(spots.size(), 1u);
        return spots.empty() ? FreeNavInfo(Distance(0.0)) : spots.begin()->second;
    }

    /// The only spot's location.
    Location onlySpot() const
    {
        const auto spots = navigation->freeNavigationLocations();
        EXPECT_EQ(spots.size(), 1u);
        return spots.empty() ? wellA1() : spots.begin()->first;
    }

    double fovWidth() const { return details::fieldOfViewWithoutOverlap(*api).width().value().count(); }

    Position rest;
    std::unique_ptr<WellPlate> plate;
    std::unique_ptr<StageWrapper> wrapper;
    std::unique_ptr<QSignalSpy> stopped, refused;
    std::unique_ptr<FreeNavigation> navigation;
};

TEST_F(FreeNavigationTest, ASpotIsCreatedOnceAndReusedAtItsStoredHeight)
{
    navigation->moveToLocation(WellAddress(0, 0, ""), 0);
    EXPECT_TRUE(log.contains("Free navigation " + WellAddress(0, 0, "").str() + ": 0 not found, creating a new one",
                             spdlog::level::info));
    ASSERT_TRUE(stops(1));
    const auto first = navigation->freeNavigationLocations();
    ASSERT_EQ(first.size(), 1u);
    const Location spot = first.begin()->first;
    EXPECT_EQ(spot.numberWithinWell().value(), 0);
    EXPECT_EQ(spot.centerOffset().coord(Axis::Z).count(), plate->zFocusMargin().value().count());
    const double storedZ = plate->convertToAbsolutePosition(spot).coord(Axis::Z).count();
    EXPECT_DOUBLE_EQ(first.begin()->second.zFocus.count(), storedZ);
    EXPECT_EQ(navigation->currentGridIndexes(), std::make_pair(0, 0));

    // A new height there, the stage elsewhere in height, then back to the spot: the same spot, at
    // its stored height. Each move is asked once the one before has stopped (a move asked while the
    // stage runs is refused, and its stop would be counted for the next).
    const double lowered = storedZ - 20e-6;
    ASSERT_TRUE(navigation->moveZFocus(FreeNavigation::DistanceMicrometres(Distance(lowered))));
    ASSERT_TRUE(stops(2));
    wrapper->moveAxisAbsolute(Axis::Z, Distance(storedZ));
    ASSERT_TRUE(stops(3));
    navigation->moveToLocation(WellAddress(0, 0, ""), 0);
    EXPECT_TRUE(log.contains("Free navigation " + WellAddress(0, 0, "").str() + ": 0 found, using existing one",
                             spdlog::level::info));
    ASSERT_TRUE(stops(4));
    EXPECT_EQ(navigation->freeNavigationLocations().size(), 1u);
    EXPECT_NEAR(microscope->stagePosition().coord(Axis::Z).count(), lowered, 1e-6);
    const Position centre = plate->convertToAbsolutePosition(spot);
    EXPECT_NEAR(microscope->stagePosition().coord(Axis::X).count(), centre.coord(Axis::X).count(), 1e-6);
}

TEST_F(FreeNavigationTest, TwoHalfFieldsRightBecomeTheSpotOnlyOnceTheStageHasStopped)
{
    navigation->moveToLocation(WellAddress(0, 0, ""), 0);
    ASSERT_TRUE(stops(1));
    const double startX = microscope->stagePosition().coord(Axis::X).count();
    ASSERT_TRUE(navigation->moveNHalfFOV("right", 2));
    // Not yet reported: the spot is still the one the stage left.
    EXPECT_EQ(navigation->currentGridIndexes(), std::make_pair(0, 0));
    ASSERT_TRUE(stops(2));
    EXPECT_EQ(navigation->currentGridIndexes(), std::make_pair(2, 0));
    const Location moved = onlySpot();
    const double expectedX = std::round(fovWidth() * 1e6) / 1e6;
    EXPECT_DOUBLE_EQ(moved.centerOffset().coord(Axis::X).count(), expectedX);
    EXPECT_EQ(moved.centerOffset().coord(Axis::Y).count(), 0.0);
    EXPECT_NEAR(microscope->stagePosition().coord(Axis::X).count(), startX + expectedX, 1e-6);

    // The grid cell (0, 1) from there: X back to the centre, Y up half a field.
    ASSERT_TRUE(navigation->moveToHalfFOVGrid(0, 1));
    ASSERT_TRUE(stops(3));
    EXPECT_EQ(navigation->currentGridIndexes(), std::make_pair(0, 1));
    EXPECT_NEAR(microscope->stagePosition().coord(Axis::X).count(), startX, 1e-6);
}

TEST_F(FreeNavigationTest, ARefusedMoveKeepsTheGridIndexesAndTheFocusHeight)
{
    navigation->moveToLocation(WellAddress(0, 0, ""), 0);
    ASSERT_TRUE(stops(1));
    const double z = spotInfo().zFocus.count();
    // Asked while a fluorescence shot holds the machine outside the states that allow moves.
    bool asked = false;
    QObject::connect(
        static_cast<const QAbstractState*>(api->fluoShotState()), &QAbstractState::entered, api.get(),
        [&] {
            EXPECT_TRUE(navigation->moveNHalfFOV("right", 2));
            EXPECT_TRUE(navigation->moveZFocus(FreeNavigation::DistanceMicrometres(Distance(z - 5e-6))));
            asked = true;
        },
        Qt::SingleShotConnection);
    api->takeFluoShot(
        FluoParameters(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0)));
    ASSERT_TRUE(runUntil([&] { return asked; }, 30s));
    EXPECT_EQ(refused->count(), 2);
    ASSERT_TRUE(runUntil([this] { return api->idleState()->active() && wrapper->canDoTranslation(); }, 30s));
    // A later stop of some other move does not apply the refused ones.
    wrapper->moveAxisAbsolute(Axis::Y, Distance(microscope->stagePosition().coord(Axis::Y).count() - 1e-5));
    ASSERT_TRUE(stops(2));
    EXPECT_EQ(navigation->currentGridIndexes(), std::make_pair(0, 0));
    EXPECT_EQ(onlySpot().centerOffset().coord(Axis::X).count(), 0.0);
    EXPECT_EQ(spotInfo().zFocus.count(), z);
}

TEST_F(FreeNavigationTest, AFocusHeightIsKeptOnceTheStageHasReachedIt)
{
    navigation->moveToLocation(WellAddress(0, 0, ""), 0);
    ASSERT_TRUE(stops(1));
    const double target = spotInfo().zFocus.count() - 20e-6;
    ASSERT_TRUE(navigation->moveZFocus(FreeNavigation::DistanceMicrometres(Distance(target))));
    ASSERT_TRUE(stops(2));
    EXPECT_DOUBLE_EQ(spotInfo().zFocus.count(), target);
    EXPECT_NEAR(microscope->stagePosition().coord(Axis::Z).count(), target, 1e-6);
}

TEST_F(FreeNavigationTest, StepsBeyondTheFreeNavigationAreaAreRefusedAndTheStageStaysStill)
{
    navigation->moveToLocation(WellAddress(0, 0, ""), 0);
    ASSERT_TRUE(stops(1));
    // Smaller than the margin of ten half fields.
    plate->freeNavRadius().setValue(Distance(fovWidth()));
    const Position before = microscope->stagePosition();
    EXPECT_FALSE(navigation->moveNHalfFOV("right", 1));
    EXPECT_FALSE(navigation->moveToHalfFOVGrid(0, 0));
    EXPECT_EQ(log.matching("Cannot move further. Free navigation area limits reached").size(), 2u);
    EXPECT_TRUE(log.contains("Cannot move further. Free navigation area limits reached", spdlog::level::warn));
    flushSignals();
    EXPECT_EQ(stopped->count(), 1);
    EXPECT_EQ(microscope->stagePosition().coord(Axis::X).count(), before.coord(Axis::X).count());
}

TEST_F(FreeNavigationTest, DirectionsAreExactAndMovesNeedACurrentSpot)
{
    EXPECT_FALSE(navigation->moveNHalfFOV("right", 1));
    EXPECT_FALSE(navigation->moveToHalfFOVGrid(1, 1));
    EXPECT_FALSE(navigation->moveToGridscan(3, 1));
    EXPECT_FALSE(navigation->moveZFocus(FreeNavigation::DistanceMicrometres(100.0)));
    try {
        navigation->currentGridIndexes();
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "No current location defined");
    }
    EXPECT_TRUE(log.contains("No current location defined", spdlog::level::err));

    navigation->moveToLocation(WellAddress(0, 0, ""), 0);
    ASSERT_TRUE(stops(1));
    EXPECT_FALSE(navigation->moveNHalfFOV("Up", 1));
    EXPECT_TRUE(log.contains("Couldn't move the stage because direction Up is unknown", spdlog::level::err));
    EXPECT_EQ(navigation->currentGridIndexes(), std::make_pair(0, 0));

    navigation->resetFreeNavigationLocations();
    EXPECT_TRUE(navigation->freeNavigationLocations().empty());
    EXPECT_FALSE(navigation->moveNHalfFOV("up", 1));
}

TEST_F(FreeNavigationTest, ANavigationDestroyedDuringAMoveLeavesNoReactionBehind)
{
    navigation->moveToLocation(WellAddress(0, 0, ""), 0);
    ASSERT_TRUE(stops(1));
    ASSERT_TRUE(navigation->moveNHalfFOV("up", 1));
    navigation.reset();
    ASSERT_TRUE(stops(2));
}

} // namespace
} // namespace zv::acquisition::test
