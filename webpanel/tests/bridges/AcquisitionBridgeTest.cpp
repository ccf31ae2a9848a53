// The page's "acquisition" object on the emulated microscope: the states published beside it, the
// approximate grid scans and the duration estimate, the start of an acquisition merged with what
// the window holds (read back from the .xvol that storage writes), its refusals, and the waits of
// the preview stops.

#include "BridgesHarness.h"

#include <webpanel/QJsonSerializer.h>

#include <acquisition/FreeNavigation.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/WhiteLightState.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/processing/VolumeReducer.h>
#include <hardware/DeviceLifeCycle.h>
#include <hardware/ModuleType.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <properties/GroupProperty.h>
#include <storage/ImageDispatcher.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <testsupport/TemporaryDir.h>

#include <QTimer>

#include <set>

namespace zv::webpanel::test {
namespace {

using namespace std::chrono_literals;
using zv::acquisition::GridScan;
using zv::acquisition::ParametrizedArea;
using zv::acquisition::ParametrizedAreaList;
using zv::acquisition::test::runUntil;

/// count tiles a tenth of a millimetre apart along x.
GridScan tiles(int count)
{
    std::vector<zv::Size2DProperty> offsets;
    for (int i = 0; i < count; ++i)
        offsets.emplace_back(zv::Distance(-1e-4 * i), zv::Distance(0.0), "pos_" + std::to_string(i), "");
    return GridScan(offsets);
}

ParametrizedArea dapiArea(const std::string& name, int x, int y, const GridScan& grid)
{
    return ParametrizedArea(name, grid, 0, zv::FluoParametersList(zv::acquisition::test::dapiEveryVisit()),
                            zv::WellAddress(x, y, ""), zv::WellAddress(x, y, ""), ParametrizedArea::UserAnnotations());
}

template <class T>
T recordOf(const QJsonValue& value)
{
    const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(propertyFromQJson(value.toObject()));
    if (!group)
        throw std::runtime_error("not a record");
    return T(*group);
}

class AcquisitionBridgeTest : public BridgesTest
{
protected:
    /// A set-up of the page: DAPI over the areas, saved in the test's folder.
    zv::SetupMetadata pageSetup(const ParametrizedAreaList& areas, const std::string& file = "run.xvol")
    {
        zv::AcquisitionSettings settings(zv::AcquisitionSettings::Seconds(0.5), 2, -1, "No medium", zv::RIType(1.33),
                                         false, boost::filesystem::path((dir.path() / file).string()),
                                         zv::LocationList(wellCentre(0, 0)),
                                         zv::acquisition::test::focusPlate(rest, 2, 2), true, areas);
        return zv::SetupMetadata(settings, "Set-up");
    }

    QString json(const zv::Property& record) { return compact(propertyToQJson(record)); }

    zv::test::TemporaryDir dir;
};

TEST_F(AcquisitionBridgeTest, TheBridgeAndTheFiveStatesArePublished)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({});
    const QString objects = peer->lines().filter(QStringLiteral("OBJECTS ")).value(0);
    for (const char* name : {"acquisition", "acquisition_acquiring_state", "acquisition_whitelight_state",
                             "acquisition_fluo_state", "acquisition_idle_state", "acquisition_idle_cant_acquire_state",
                             "define_focus_helper", "free_navigation", "movement_control"}) {
        EXPECT_TRUE(objects.contains(QStringLiteral("\"%1\"").arg(name))) << name << " in " << objects.toStdString();
    }
    EXPECT_EQ(call(*peer, "acquisition_idle_state", "isActive"), QJsonValue(true));
    EXPECT_EQ(call(*peer, "acquisition_idle_cant_acquire_state", "isActive"), QJsonValue(false));
    EXPECT_EQ(call(*peer, "acquisition", "isWaitingForReconnection"), QJsonValue(false));
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

TEST_F(AcquisitionBridgeTest, ApproximateGridScansStepByTheFieldLessTheOverlap)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_DOUBLE_EQ(api->gridscanOverlap(), 0.1);
    auto peer = peerFollowing({});
    const GridScan grid = recordOf<GridScan>(call(*peer, "acquisition", "generateApproximativeGridscan", "[3, 2]"));
    ASSERT_EQ(grid.size(), 6u);
    const auto x = [&](std::size_t i) { return grid[i].width().value().count(); };
    const auto y = [&](std::size_t i) { return grid[i].height().value().count(); };
    EXPECT_NEAR(x(1) - x(0), 81e-6, 1e-12);
    EXPECT_NEAR(x(2) - x(1), 81e-6, 1e-12);
    EXPECT_NEAR(y(3) - y(0), -81e-6, 1e-12);
    EXPECT_NEAR(y(1) - y(0), 0.0, 1e-12);
    // Centred on the location.
    EXPECT_NEAR(x(0) + x(2), 0.0, 1e-12);
    EXPECT_NEAR(y(0) + y(3), 0.0, 1e-12);
    // The same vectors serve every call.
    EXPECT_EQ(recordOf<GridScan>(call(*peer, "acquisition", "generateApproximativeGridscan", "[1, 1]")).size(), 1u);
    EXPECT_EQ(call(*peer, "acquisition", "generateApproximativeGridscan", "[-1, 2]"), QJsonValue(QJsonObject()));

    const zv::Size3DProperty field =
        recordOf<zv::Size3DProperty>(call(*peer, "acquisition", "fieldOfViewWithoutOverlap"));
    EXPECT_EQ(propertyToQJson(field), propertyToQJson(zv::acquisition::details::fieldOfViewWithoutOverlap(*api)));
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

TEST_F(AcquisitionBridgeTest, TheDurationEstimateIsTheApisInMilliseconds)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({});
    const zv::SetupMetadata setup = pageSetup(ParametrizedAreaList(dapiArea("A1", 0, 0, tiles(4))));
    const zv::acquisition::EstimatedDuration expected = api->estimatedDuration(setup.acquisitionSettings());
    const QJsonObject duration =
        call(*peer, "acquisition", "estimateDuration", QStringLiteral("[%1]").arg(json(setup))).toObject();
    EXPECT_EQ(duration.keys(), (QStringList{"cycleDuration", "totalDuration"}));
    EXPECT_DOUBLE_EQ(duration.value("cycleDuration").toDouble(-1), expected.cycleDuration.count());
    EXPECT_DOUBLE_EQ(duration.value("totalDuration").toDouble(-1), expected.totalDuration.count());

    EXPECT_EQ(call(*peer, "acquisition", "estimateDuration", R"([{"type": "nothing"}])"), QJsonValue(QJsonObject()));
    EXPECT_TRUE(log.contains("Could not estimate time", spdlog::level::err));
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

struct RefusalCase
{
    const char* name;
    bool withPlate;
    const char* file;
    int fields;
    const char* expectedStart; // the refusal text begins so
};

TEST_F(AcquisitionBridgeTest, ARefusedStartAnswersWhyAndLeavesTheApiIdle)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({});
    const RefusalCase cases[] = {
        // Nothing from the define-focus workflow: no focus for the area's well.
        {"no focus", true, "run.xvol", 1, "Missing focus at location A1"},
        {"no folder", true, "missing/run.xvol", 1, ""},
        // A 33 x 33 square grid scan is more than any acquisition takes.
        {"too many fields", true, "run.xvol", 33 * 33, "Maximum gridscan positions is 1024"},
        {"no plate", false, "run.xvol", 1, "No well plate loaded"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.withPlate)
            plate.reset();
        const zv::SetupMetadata sent = pageSetup(ParametrizedAreaList(dapiArea("A1", 0, 0, tiles(c.fields))), c.file);
        const QJsonArray answer =
            call(*peer, "acquisition", "startAcquiring", QStringLiteral("[%1]").arg(json(sent))).toArray();
        ASSERT_EQ(answer.size(), 2);
        EXPECT_EQ(answer.at(0), QJsonValue(false));
        const QString text = answer.at(1).toString();
        EXPECT_FALSE(text.isEmpty());
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.expectedStart))) << text.toStdString();
        EXPECT_TRUE(log.contains("Couldn't start Acquisition: " + text.toStdString()));
        EXPECT_TRUE(api->idleState()->active());
        EXPECT_EQ(times("acquiring"), 0);
    }
    // A set-up that is no record at all.
    EXPECT_EQ(call(*peer, "acquisition", "startAcquiring", R"([{"type": "nothing"}])").toArray().at(0),
              QJsonValue(false));
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

TEST_F(AcquisitionBridgeTest, AStartInTheWhiteLightLeavesItAndAnswersTheRefusalFoundOnceIdle)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({});
    api->startWhiteLight();
    ASSERT_TRUE(runUntil([&] { return api->whiteLightState()->active(); }));
    // Nothing from the define-focus workflow: no focus for the area's well.
    const zv::SetupMetadata sent = pageSetup(ParametrizedAreaList(dapiArea("A1", 0, 0, tiles(1))), "run.xvol");
    const QJsonArray answer =
        call(*peer, "acquisition", "startAcquiring", QStringLiteral("[%1]").arg(json(sent))).toArray();
    ASSERT_EQ(answer.size(), 2);
    EXPECT_EQ(answer.at(0), QJsonValue(false));
    const QString text = answer.at(1).toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Missing focus at location A1"))) << text.toStdString();
    EXPECT_TRUE(log.contains("Couldn't start Acquisition: " + text.toStdString()));
    EXPECT_FALSE(api->whiteLightState()->active());
    EXPECT_EQ(times("acquiring"), 0);
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

// Define focus sets the focus of the areas' points; a spot the free navigation visits afterwards
// (A2 #1) has none: the start is refused naming it, and nothing begins.
TEST_F(AcquisitionBridgeTest, AStartWithASpotVisitedAfterTheFocusWasDefinedIsRefusedNamingTheSpot)
{
    startBridges(zv::ZvModel::ZVK1);
    ASSERT_FALSE(HasFatalFailure());
    focusHelper->loadWellplate(std::make_unique<zv::WellPlate>(*plate));
    const ParametrizedAreaList areas(
        std::vector<ParametrizedArea>{dapiArea("A1", 0, 0, tiles(1)), dapiArea("A2", 0, 1, tiles(1))});
    QSignalSpy definedFocus(defineFocus.get(), &widgets::DefineFocusBridge::focusDefined);
    defineFocus->setParametrizedAreas(propertyToQJson(areas));
    const std::size_t points = defineFocus->totalLocationsToDo();
    ASSERT_GT(points, 0u);
    for (std::size_t i = 0; i < points; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving() && stage->canDoTranslation(); }));
        defineFocus->setFocus();
        ASSERT_TRUE(runUntil([&] { return definedFocus.count() > static_cast<int>(i); }));
    }
    ASSERT_TRUE(defineFocus->done());
    ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving() && api->idleState()->active(); }));

    const int before = static_cast<int>(stopped->count());
    const zv::WellAddress a2(0, 1, "");
    freeNavigation->moveToLocation(propertyToQJson(a2), 1);
    ASSERT_TRUE(stops(before + 1));
    ASSERT_TRUE(runUntil([&] { return api->idleState()->active(); }));
    const auto visited = freeNavigation->freeNavigationLocations();
    ASSERT_EQ(visited.size(), 1u);
    const zv::Location spot = visited.begin()->first;
    ASSERT_EQ(spot.numberWithinWell().value(), 1);

    const QJsonArray answer = acquisition->startAcquiring(propertyToQJson(pageSetup(areas)));
    const std::string text = "Missing focus at location " + a2.wellName() + " (" + std::to_string(spot.quickID()) + ")";
    ASSERT_EQ(answer.size(), 2);
    EXPECT_EQ(answer.at(0), QJsonValue(false));
    EXPECT_EQ(answer.at(1).toString().toStdString(), text);
    EXPECT_TRUE(log.contains("Couldn't start Acquisition: " + text));
    EXPECT_TRUE(api->idleState()->active());
    EXPECT_EQ(times("acquiring"), 0);
}

TEST_F(AcquisitionBridgeTest, BadFluorescenceParametersStartNothing)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({});
    call(*peer, "acquisition", "startFluo", R"([{"type": "nothing"}])");
    EXPECT_TRUE(log.contains("Couldn't start FluoSetup: ", spdlog::level::warn));
    call(*peer, "acquisition", "fluoShot", R"([{"type": "nothing"}])");
    EXPECT_TRUE(log.contains("Couldn't start FluoShot: ", spdlog::level::warn));
    EXPECT_TRUE(api->idleState()->active());
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

TEST_F(AcquisitionBridgeTest, StoppingAPreviewThatIsOffCallsNothing)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    // A stop request goes out from inside the wait's loop: a call that returns before this
    // thread's pending events ran neither waited nor asked.
    bool pendingRan = false;
    QTimer::singleShot(0, [&] { pendingRan = true; });
    const std::size_t states = entered.size();
    acquisition->stopWhitelight();
    acquisition->stopFluo();
    EXPECT_FALSE(pendingRan);
    runUntil([&] { return pendingRan; });
    EXPECT_EQ(entered.size(), states);
    EXPECT_TRUE(api->idleState()->active());
}

TEST_F(AcquisitionBridgeTest, StoppingTheWhiteLightReturnsInIdleAndServesThePageMeanwhile)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({});
    call(*peer, "acquisition", "startWhitelight");
    ASSERT_TRUE(reach(api->whiteLightState()));

    // Queued before the slot runs: it runs inside the slot's wait, and the page's call it makes
    // is answered before the slot returns.
    bool returned = false;
    bool answeredBeforeReturn = false;
    QTimer::singleShot(
        0, [&] { answeredBeforeReturn = call(*peer, "acquisition", "isReady") == QJsonValue(true) && !returned; });
    acquisition->stopWhitelight();
    returned = true;
    EXPECT_TRUE(answeredBeforeReturn);
    EXPECT_TRUE(api->idleState()->active());

    // The same through the channel: the answer comes once idle is entered.
    call(*peer, "acquisition", "startWhitelight");
    ASSERT_TRUE(reach(api->whiteLightState()));
    call(*peer, "acquisition", "stopWhitelight");
    EXPECT_TRUE(api->idleState()->active());
    EXPECT_FALSE(log.contains("ended its wait without reaching idle"));
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

TEST_F(AcquisitionBridgeTest, ADisconnectionDuringTheStopWaitEndsIt)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    acquisition->startWhitelight();
    ASSERT_TRUE(reach(api->whiteLightState()));
    // The control unit is lost and cannot be opened again for now: the white light waits for it
    // and takes no stop.
    zv::devices::useShortReconnectionDelayForTesting(200ms);
    unit->setOpenAllowed(false);
    zv::devices::simulateDisconnection(zv::devices::ModuleType::Control);
    acquisition->stopWhitelight();
    EXPECT_FALSE(api->idleState()->active());
    EXPECT_TRUE(log.contains("stopWhitelight ended its wait without reaching idle", spdlog::level::warn));
    EXPECT_FALSE(log.contains("time limit reached"));
    unit->setOpenAllowed(true);
    EXPECT_TRUE(reach(api->idleState(), 60s));
}

TEST_F(AcquisitionBridgeTest, AStartMergesTheWindowsLocationsPlateOverlapAndSquareGridScans)
{
    // Without the hardware autofocus the focus of a point is the height the user confirms.
    const std::unique_ptr<zv::framedata::IVolumeReducer> reducer =
        zv::framedata::createVolumeReducer(zv::framedata::VolumeReducerType::MaxProj);
    zv::storage::ImageDispatcher storage(coordinator, *reducer);
    startBridges(zv::ZvModel::ZVK1, &storage);
    ASSERT_FALSE(HasFatalFailure());
    focusHelper->loadWellplate(std::make_unique<zv::WellPlate>(*plate));

    // Free navigation: A1 visited and left two half fields to the right of its centre.
    QSignalSpy definedFocus(defineFocus.get(), &widgets::DefineFocusBridge::focusDefined);
    freeNavigation->moveToLocation(propertyToQJson(zv::WellAddress(0, 0, "")), 0);
    ASSERT_TRUE(stops(1));
    ASSERT_TRUE(runUntil([&] { return stage->canDoTranslation(); }));
    ASSERT_TRUE(freeNavigation->moveNHalfFOV(QStringLiteral("right"), 2));
    ASSERT_TRUE(stops(2));
    const auto visited = freeNavigation->freeNavigationLocations();
    ASSERT_EQ(visited.size(), 1u);
    const zv::Location moved = visited.begin()->first;
    ASSERT_NE(moved.centerOffset().coord(zv::Axis::X).count(), 0.0);

    // Areas of 5, 9 and 0 fields over A1, B1 and C1.
    const ParametrizedAreaList areas(std::vector<ParametrizedArea>{
        dapiArea("A1", 0, 0, tiles(5)), dapiArea("B1", 1, 0, tiles(9)), dapiArea("C1", 2, 0, tiles(0))});

    // The focus of every point, where the stage stands when it arrives.
    defineFocus->setParametrizedAreas(propertyToQJson(areas));
    const std::size_t points = defineFocus->totalLocationsToDo();
    ASSERT_GT(points, 0u);
    for (std::size_t i = 0; i < points; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving() && stage->canDoTranslation(); }));
        defineFocus->setFocus();
        ASSERT_TRUE(runUntil([&] { return definedFocus.count() > static_cast<int>(i); }));
        EXPECT_EQ(definedFocus.at(static_cast<int>(i)).at(3).toString(), QStringLiteral("Success"));
    }
    ASSERT_TRUE(defineFocus->done());
    // With the model built, nothing added or removed leaves every row and column covered.
    const QJsonObject none = propertyToQJson(zv::LocationList());
    EXPECT_EQ(defineFocus->validateFocusLocations(none, none),
              (QJsonObject{{"valid", true}, {"missingRows", QJsonArray()}, {"missingCols", QJsonArray()}}));
    ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving() && api->idleState()->active(); }));

    // What the page sends of its own: another location, an unplaced plate, another overlap.
    zv::SetupMetadata sent = pageSetup(areas);
    sent.acquisitionSettings().locations() = zv::LocationList(wellCentre(3, 4));
    sent.acquisitionSettings().wellplate() = zv::acquisition::test::plate96At(zv::Position());
    sent.gridscanOverlap().setValue(0.5);
    const QJsonArray answer = acquisition->startAcquiring(propertyToQJson(sent));
    ASSERT_EQ(QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString(), R"([true,"Success"])");
    ASSERT_TRUE(
        runUntil([&] { return coordinator.mode() != zv::storage::OpenedFilesCoordinator::Mode::NO_FILE; }, 60s));
    const zv::SetupMetadata stored = coordinator.mainXvolFile().index().setupMetadata();
    api->abortAcquisition();
    ASSERT_TRUE(runUntil([&] { return api->idleState()->active(); }, 60s));

    const zv::AcquisitionSettings& settings = stored.acquisitionSettings();
    const zv::LocationList expected = areas.generateAcquisitionPattern(zv::LocationList(moved));
    EXPECT_EQ(propertyToQJson(settings.locations()), propertyToQJson(expected));
    ASSERT_GE(settings.locations().size(), 3u);
    EXPECT_EQ(propertyToQJson(settings.locations()[0].centerOffset()), propertyToQJson(moved.centerOffset()));
    EXPECT_EQ(propertyToQJson(settings.wellplate()), propertyToQJson(*plate));
    EXPECT_DOUBLE_EQ(stored.gridscanOverlap().value(), api->gridscanOverlap());
    const auto vectors = api->acquiringState()->localTranslationVectors(api->gridscanOverlap());
    const unsigned sides[] = {2, 3, 0};
    ASSERT_EQ(settings.areas().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(propertyToQJson(settings.areas()[i].gridscan()),
                  propertyToQJson(GridScan::generateGridscan(sides[i], sides[i], vectors)));
    }
}

} // namespace
} // namespace zv::webpanel::test
