// The acquisition Api's well-plate catalogue on the emulated microscope: built on a microscope
// whose stage is already present, it takes the stage's coordinate system at once, every well of its
// plates lies within the stage's reach (the stage refuses positive coordinates), and the stage goes
// to the 96-well plate's first well without being lost.

#include <acquisition/testing/ApiHarness.h>

#include <acquisition/StageControl.h>
#include <acquisition/StageWrapper.h>

#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/WellPlate.h>
#include <definitions/stage/WellplateCatalogue.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;

Location firstWell()
{
    return Location(WellAddress(0, 0, ""), Position(), 0, "location", "Location");
}

class ApiCatalogueTest : public ApiTest
{
};

TEST_F(ApiCatalogueTest, AnApiMadeAfterTheStageCameUpPlacesThePlatesWithinTheStagesReach)
{
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(microscope->stageIsReady());
    const CoordinateSystem stageCoordinates = microscope->stageCoordinateSystem();
    ASSERT_FALSE(stageCoordinates == CoordinateSystem());
    makeApi();
    ASSERT_TRUE(reach(api->idleState()));

    log.clear();
    const stage::WellplateCatalogue& catalogue = api->wellplateCatalogue();
    EXPECT_FALSE(log.contains("Using wellplate catalogue with empty coordinate system"));
    EXPECT_TRUE(catalogue.coordinates() == stageCoordinates);
    ASSERT_EQ(catalogue.size(), 4u);
    for (const auto& [uuid, plate] : catalogue) {
        SCOPED_TRACE(plate.wp_name().value());
        EXPECT_TRUE(plate.coordinates() == stageCoordinates);
        for (int x = 0; x < plate.columns().value(); ++x)
            for (int y = 0; y < plate.rows().value(); ++y) {
                const WellAddress well(x, y, "");
                SCOPED_TRACE(well.wellName());
                const Position at =
                    plate.convertToAbsolutePosition(Location(well, Position(), 0, "location", "Location"));
                for (const Axis axis : {Axis::X, Axis::Y, Axis::Z})
                    EXPECT_LE(at.coord(axis).count(), 0.0) << static_cast<int>(axis);
            }
    }
    // A 96-well plate is lettered A to H and numbered 1 to 12.
    const WellPlate& plate96 = catalogue.at(stage::WellplateCatalogue::model96Wells6mm);
    EXPECT_TRUE(plate96.locationIsWithinWell(Location(WellAddress(7, 11, ""), Position(), 0, "location", "Location")));

    // The set-up screens load the plate from this catalogue and the stage goes there.
    auto plate = std::make_unique<WellPlate>(catalogue.at(stage::WellplateCatalogue::model96Wells6mm));
    StageWrapper wrapper(api->stageControl(), plate);
    ASSERT_TRUE(runUntil([&] { return wrapper.canDoTranslation(); }, 10s));
    QSignalSpy stopped(&wrapper, &StageWrapper::movementStopped);
    const Position target = plate->convertToAbsolutePosition(firstWell());
    ASSERT_TRUE(wrapper.moveToLocation(firstWell()));
    const auto arrived = [&] {
        const Position now = microscope->stagePosition();
        return stopped.count() >= 1 && !microscope->stageIsMoving()
               && std::abs(now.coord(Axis::X).count() - target.coord(Axis::X).count()) < 1e-6
               && std::abs(now.coord(Axis::Y).count() - target.coord(Axis::Y).count()) < 1e-6;
    };
    EXPECT_TRUE(runUntil(arrived, 60s));
    EXPECT_TRUE(microscope->stageIsReady());
    EXPECT_FALSE(log.contains("has been rejected, stage disconnected"));
}

} // namespace
} // namespace zv::acquisition::test
