// The page's "acquisition" object on the emulated microscope: the states published beside it, the
// approximate grid scans and the duration estimate, the set-up completed with what the window and
// the instrument hold, its start run as sent (read back from the .xvol that storage writes), its
// refusals, and the waits of the preview stops.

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

#include <functional>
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
    // The offsets run to negative x: tiles(3) gives 0, -100 and -200 um, named pos_0 to pos_2, and
    // tiles(0) gives a grid without fields. The spacing is fixed here and not taken from the
    // instrument's vectors, so a start that checks the steps does not accept such a grid.
    std::vector<zv::Size2DProperty> offsets;
    for (int i = 0; i < count; ++i)
        offsets.emplace_back(zv::Distance(-1e-4 * i), zv::Distance(0.0), "pos_" + std::to_string(i), "");
    return GridScan(offsets);
}

ParametrizedArea dapiArea(const std::string& name, int x, int y, const GridScan& grid)
{
    // The same address is passed twice, so the area covers a single well. x is the row and y the
    // column, both from zero: (0, 1) is A2, (1, 0) is B1 and (3, 4) is D5.
    return ParametrizedArea(name, grid, 0, zv::FluoParametersList(zv::acquisition::test::dapiEveryVisit()),
                            zv::WellAddress(x, y, ""), zv::WellAddress(x, y, ""), ParametrizedArea::UserAnnotations());
}

template <class T>
T recordOf(const QJsonValue& value)
{
    // The cast gives null for a property that is no group, and the exception then fails the test
    // at once. Answers expected to be empty are therefore compared as JSON and not passed through
    // here.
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
        // The only location is the centre of A1, whatever areas are given, so a set-up over
        // several areas is not complete until completeSetup() has replaced its locations.
        zv::AcquisitionSettings settings(zv::AcquisitionSettings::Seconds(0.5), 2, -1, "No medium", zv::RIType(1.33),
                                         false, boost::filesystem::path((dir.path() / file).string()),
                                         zv::LocationList(wellCentre(0, 0)),
                                         zv::acquisition::test::focusPlate(rest, 2, 2), true, areas);
        return zv::SetupMetadata(settings, "Set-up");
    }

    /// The page's set-up as it sends it once completed: the loaded plate, the instrument's overlap
    /// and grid scans of side x side fields stepped by its vectors (beyond the largest grid, fields
    /// of no vectors: they are refused for their count).
    zv::SetupMetadata sentSetup(const std::vector<std::pair<std::string, unsigned>>& sides,
                                const std::string& file = "run.xvol")
    {
        std::vector<ParametrizedArea> areas;
        // The areas go down the first column in the order given: the first lands on A1, the second
        // on B1. The names passed in should follow that order, as refusals quote them.
        for (std::size_t i = 0; i < sides.size(); ++i)
            areas.push_back(dapiArea(sides[i].first, static_cast<int>(i), 0, squareGrid(sides[i].second)));
        zv::SetupMetadata setup = pageSetup(ParametrizedAreaList(areas), file);
        // The start refuses an overlap other than the instrument's, so it is read from the api and
        // not written as a number.
        setup.gridscanOverlap().setValue(api->gridscanOverlap());
        return setup;
    }

    GridScan squareGrid(unsigned side)
    {
        // A side of 32 gives 1024 fields, which is still allowed and generated from the vectors;
        // 33 gives 1089 and takes the plain tiles instead.
        if (side * side > GridScan::MAX_GRIDSCAN_POSITION_COUNT)
            return tiles(static_cast<int>(side * side));
        return GridScan::generateGridscan(side, side,
                                          api->acquiringState()->localTranslationVectors(api->gridscanOverlap()));
    }

    QString json(const zv::Property& record) { return compact(propertyToQJson(record)); }

    /// Defines the focus of every point of areas where the stage stands when it arrives there.
    void defineFocusOver(const ParametrizedAreaList& areas)
    {
        // Connected before the areas are set, so that the count starts at zero and no answer is
        // missed.
        QSignalSpy definedFocus(defineFocus.get(), &widgets::DefineFocusBridge::focusDefined);
        defineFocus->setParametrizedAreas(propertyToQJson(areas));
        const std::size_t points = defineFocus->totalLocationsToDo();
        // A fatal assertion in this helper returns from the helper only. Callers check
        // HasFatalFailure() afterwards, or the test would go on without its focus points.
        ASSERT_GT(points, 0u);
        for (std::size_t i = 0; i < points; ++i) {
            SCOPED_TRACE(i);
            // The focus is taken where the stage stands, so it must have arrived and be free to
            // move again before the point is confirmed.
            ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving() && stage->canDoTranslation(); }));
            defineFocus->setFocus();
            // One signal is expected for each point: at i = 0 the wait ends with the first, at i =
            // 1 with the second. Confirming faster than the answers come would mix up the points.
            ASSERT_TRUE(runUntil([&] { return definedFocus.count() > static_cast<int>(i); }));
            EXPECT_EQ(definedFocus.at(static_cast<int>(i)).at(3).toString(), QStringLiteral("Success"));
        }
        ASSERT_TRUE(defineFocus->done());
    }

    // gtest builds a new fixture for each test, so every test has its own folder and run.xvol can
    // be used again by name.
    zv::test::TemporaryDir dir;
};

TEST_F(AcquisitionBridgeTest, TheBridgeAndTheFiveStatesArePublished)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({});
    // value(0) gives an empty string when the peer printed no such line, so the loop below then
    // fails for each name instead of indexing an empty list.
    const QString objects = peer->lines().filter(QStringLiteral("OBJECTS ")).value(0);
    for (const char* name : {"acquisition", "acquisition_acquiring_state", "acquisition_whitelight_state",
                             "acquisition_fluo_state", "acquisition_idle_state", "acquisition_idle_cant_acquire_state",
                             "define_focus_helper", "free_navigation", "movement_control"}) {
        // The name is searched with its quotes: without them "acquisition" would also be found
        // inside "acquisition_idle_state" and prove nothing.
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
    // The steps checked below depend on this value: with an overlap of 0.1 a step is 0.9 of the
    // field, and 81 um is the step of a 90 um field.
    ASSERT_DOUBLE_EQ(api->gridscanOverlap(), 0.1);
    auto peer = peerFollowing({});
    const GridScan grid = recordOf<GridScan>(call(*peer, "acquisition", "generateApproximativeGridscan", "[3, 2]"));
    ASSERT_EQ(grid.size(), 6u);
    // Fields are stored row by row: of the 3 x 2 grid, indices 0 to 2 are the first row and 3
    // begins the second. Offsets are in metres.
    const auto x = [&](std::size_t i) { return grid[i].width().value().count(); };
    const auto y = [&](std::size_t i) { return grid[i].height().value().count(); };
    EXPECT_NEAR(x(1) - x(0), 81e-6, 1e-12);
    EXPECT_NEAR(x(2) - x(1), 81e-6, 1e-12);
    // y falls from one row to the next, while x rises along a row.
    EXPECT_NEAR(y(3) - y(0), -81e-6, 1e-12);
    EXPECT_NEAR(y(1) - y(0), 0.0, 1e-12);
    // Centred on the location.
    EXPECT_NEAR(x(0) + x(2), 0.0, 1e-12);
    // With two rows 81 um apart the centre lies between them, at offsets of +40.5 and -40.5 um, so
    // the sum is zero. Along x the three fields stand at -81, 0 and +81 um.
    EXPECT_NEAR(y(0) + y(3), 0.0, 1e-12);
    // The same vectors serve every call.
    EXPECT_EQ(recordOf<GridScan>(call(*peer, "acquisition", "generateApproximativeGridscan", "[1, 1]")).size(), 1u);
    // A negative count is answered with an empty object, not with an empty grid record.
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
    // Taken from the same settings that are sent, so the test holds the bridge to the api's
    // figures and not to fixed durations.
    const zv::acquisition::EstimatedDuration expected = api->estimatedDuration(setup.acquisitionSettings());
    const QJsonObject duration =
        call(*peer, "acquisition", "estimateDuration", QStringLiteral("[%1]").arg(json(setup))).toObject();
    // QJsonObject returns its keys sorted, so the order in this list does not depend on how the
    // bridge filled the object.
    EXPECT_EQ(duration.keys(), (QStringList{"cycleDuration", "totalDuration"}));
    // The default of -1 stands in for a missing or non-numeric value, so that it cannot pass for a
    // duration of zero.
    EXPECT_DOUBLE_EQ(duration.value("cycleDuration").toDouble(-1), expected.cycleDuration.count());
    EXPECT_DOUBLE_EQ(duration.value("totalDuration").toDouble(-1), expected.totalDuration.count());

    // A value that is no record gives an empty object and an error in the log; the call still
    // returns to the page.
    EXPECT_EQ(call(*peer, "acquisition", "estimateDuration", R"([{"type": "nothing"}])"), QJsonValue(QJsonObject()));
    EXPECT_TRUE(log.contains("Could not estimate time", spdlog::level::err));
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

// One start that must be refused: side is the number of fields along each edge of the square grid,
// and file is relative to the test's folder.
struct RefusalCase
{
    const char* name;
    bool withPlate;
    const char* file;
    unsigned side;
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
        {"too many fields", true, "run.xvol", 33, "Maximum gridscan positions is 1024"},
        {"no plate", false, "run.xvol", 1, "No well plate loaded"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The plate is not put back for a later case, so the case without one has to stay last in
        // the table.
        if (!c.withPlate)
            plate.reset();
        const zv::SetupMetadata sent = sentSetup({{"A1", c.side}}, c.file);
        const QJsonArray answer =
            call(*peer, "acquisition", "startAcquiring", QStringLiteral("[%1]").arg(json(sent))).toArray();
        // The answer is a pair: whether the acquisition started, then the text for the page. The
        // size is checked before the elements are read.
        ASSERT_EQ(answer.size(), 2);
        EXPECT_EQ(answer.at(0), QJsonValue(false));
        const QString text = answer.at(1).toString();
        EXPECT_FALSE(text.isEmpty());
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.expectedStart))) << text.toStdString();
        // The log must carry the same text as the page, so that a refusal can be traced from
        // either side.
        EXPECT_TRUE(log.contains("Couldn't start Acquisition: " + text.toStdString()));
        EXPECT_TRUE(api->idleState()->active());
        // Being idle now would not reveal a run that began and ended in between; the count of
        // entries does. It covers the whole test, so a start in an earlier case would show here
        // too.
        EXPECT_EQ(times("acquiring"), 0);
    }
    // A set-up that is no record at all.
    EXPECT_EQ(call(*peer, "acquisition", "startAcquiring", R"([{"type": "nothing"}])").toArray().at(0),
              QJsonValue(false));
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

/// The record without its first descendant called name.
bool removeChild(QJsonObject& group, const QString& name)
{
    // Qt's JSON containers are values: children is a copy, and a change in it reaches the record
    // only when it is inserted again.
    QJsonArray children = group.value(QStringLiteral("value")).toArray();
    for (qsizetype i = 0; i < children.size(); ++i) {
        QJsonObject child = children.at(i).toObject();
        // A child's own name is checked before its descendants, and these before the next sibling,
        // so "first" means first in depth-first order.
        if (child.value(QStringLiteral("name")).toString() == name) {
            // Removing shifts the later indices, which does no harm because the loop is left at
            // once.
            children.removeAt(i);
            group.insert(QStringLiteral("value"), children);
            return true;
        }
        // A child whose value is no array yields an empty list, which ends the recursion there. On
        // success each level writes its changed child back, so the removal travels up to the
        // outermost record.
        if (removeChild(child, name)) {
            children.replace(i, child);
            group.insert(QStringLiteral("value"), children);
            return true;
        }
    }
    // Nothing was found and the group is unchanged; the caller asserts on this, so a renamed child
    // cannot turn a case into a test of an undamaged set-up.
    return false;
}

// One way to spoil a set-up that is otherwise as the page sends it. damage changes the typed
// record first; missing then removes a child from its JSON, for gaps the typed record is not used
// to express.
struct UncompletedCase
{
    const char* name;
    std::function<void(zv::SetupMetadata&)> damage;
    const char* missing; // a child the page's record lacks, or nullptr
    // Compared in full, unlike the refusals above, because these texts name the area, the field or
    // the value at fault.
    std::string expected;
};

// What the start once mended after the page had sent it is refused instead, with the reason the
// page shows as any other refusal, and nothing runs.
TEST_F(AcquisitionBridgeTest, ASetUpNotCompletedForTheInstrumentIsRefusedWithItsReasonAndNothingRuns)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({});
    // Fetched through the page's own call, so the case uses the very grid the page would show. Its
    // 2 x 2 fields make a valid square, and only the steps between them are wrong.
    const GridScan approximate =
        recordOf<GridScan>(call(*peer, "acquisition", "generateApproximativeGridscan", "[2, 2]"));
    // Changes nothing: used by the cases whose damage lies only in the JSON.
    const auto none = [](zv::SetupMetadata&) {};
    // No focus is defined in this test, yet no expected text speaks of a missing focus: the set-up
    // is checked for completeness before the focus is looked at. An empty list of locations and
    // one not sent at all give the same reason.
    const UncompletedCase cases[] = {
        {"the approximate grid shown",
         [&](zv::SetupMetadata& s) { s.acquisitionSettings().areas()[0].gridscan() = approximate; }, nullptr,
         "The grid scan of area A1 does not step by the instrument's translation vectors (field 1 of 4)"},
        {"a grid that is no square",
         [&](zv::SetupMetadata& s) { s.acquisitionSettings().areas()[0].gridscan() = tiles(3); }, nullptr,
         "The grid scan of area A1 has 3 fields: a grid scan is a square of fields"},
        {"the kept set-up's overlap", [](zv::SetupMetadata& s) { s.gridscanOverlap().setValue(0.5); }, nullptr,
         "The set-up's grid scan overlap 0.5 is not the instrument's (0.1)"},
        {"no locations", [](zv::SetupMetadata& s) { s.acquisitionSettings().locations() = zv::LocationList(); },
         nullptr, "The set-up has no locations to visit"},
        {"no locations sent", none, "locations", "The set-up has no locations to visit"},
        {"a location outside the areas",
         [](zv::SetupMetadata& s) { s.acquisitionSettings().locations() = zv::LocationList(wellCentre(3, 4)); },
         nullptr, "The location [#0 of well D5 at pos 0,0,0] um lies in no area of the set-up"},
        {"no plate sent", none, "wellplate", "The set-up has no plate"},
        {"the catalogue's unplaced plate",
         [](zv::SetupMetadata& s) { s.acquisitionSettings().wellplate() = zv::acquisition::test::plate96At({}); },
         nullptr, "The set-up's plate 96WP 6mm differs from the plate loaded: choose the plate again"},
        {"no grid sent", none, "gridscan", "The area A1 of the set-up has no grid scan"},
    };
    for (const UncompletedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one case's damage does not carry over into the next.
        zv::SetupMetadata setup = sentSetup({{"A1", 2}});
        c.damage(setup);
        QJsonObject sent = propertyToQJson(setup);
        if (c.missing) {
            // Without this check a name that is not in the record would go unnoticed and the case
            // would send a complete set-up.
            ASSERT_TRUE(removeChild(sent, QString::fromUtf8(c.missing)));
        }
        const QJsonArray answer =
            call(*peer, "acquisition", "startAcquiring", QStringLiteral("[%1]").arg(compact(sent))).toArray();
        ASSERT_EQ(answer.size(), 2);
        EXPECT_EQ(answer.at(0), QJsonValue(false));
        EXPECT_EQ(answer.at(1).toString().toStdString(), c.expected);
        EXPECT_TRUE(log.contains("Couldn't start Acquisition: " + c.expected));
        EXPECT_TRUE(api->idleState()->active());
        EXPECT_EQ(times("acquiring"), 0);
    }
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

TEST_F(AcquisitionBridgeTest, AStartInTheWhiteLightLeavesItAndAnswersTheRefusalFoundOnceIdle)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({});
    api->startWhiteLight();
    // The start must meet a running white light; sent earlier, it could find the api still idle
    // and test nothing new.
    ASSERT_TRUE(runUntil([&] { return api->whiteLightState()->active(); }));
    // Nothing from the define-focus workflow: no focus for the area's well.
    const zv::SetupMetadata sent = sentSetup({{"A1", 1}});
    const QJsonArray answer =
        call(*peer, "acquisition", "startAcquiring", QStringLiteral("[%1]").arg(json(sent))).toArray();
    ASSERT_EQ(answer.size(), 2);
    EXPECT_EQ(answer.at(0), QJsonValue(false));
    const QString text = answer.at(1).toString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Missing focus at location A1"))) << text.toStdString();
    EXPECT_TRUE(log.contains("Couldn't start Acquisition: " + text.toStdString()));
    // The preview is not resumed after the refusal: it had to end before the focus could be
    // checked.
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
    // The helper takes ownership of what it is given, so it receives a copy and the fixture's
    // plate stays available for comparison.
    focusHelper->loadWellplate(std::make_unique<zv::WellPlate>(*plate));
    // One field for each area, so every point needs just its own focus.
    const ParametrizedAreaList areas(
        std::vector<ParametrizedArea>{dapiArea("A1", 0, 0, tiles(1)), dapiArea("A2", 0, 1, tiles(1))});
    defineFocusOver(areas);
    ASSERT_FALSE(HasFatalFailure());
    // Defining the focus moves the stage; the navigation below starts only once it rests and the
    // api is idle again.
    ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving() && api->idleState()->active(); }));

    // The stage has already stopped during the focus definition, so the next stop is counted from
    // here and not from zero.
    const int before = static_cast<int>(stopped->count());
    const zv::WellAddress a2(0, 1, "");
    freeNavigation->moveToLocation(propertyToQJson(a2), 1);
    ASSERT_TRUE(stops(before + 1));
    ASSERT_TRUE(runUntil([&] { return api->idleState()->active(); }));
    const auto visited = freeNavigation->freeNavigationLocations();
    ASSERT_EQ(visited.size(), 1u);
    const zv::Location spot = visited.begin()->first;
    // Confirms that the spot is #1 of its well and not the #0 that the focus was defined for;
    // otherwise the start would have nothing to miss.
    ASSERT_EQ(spot.numberWithinWell().value(), 1);

    // The page completes its set-up with the spot, as it does before it sends it.
    const QJsonArray completion = acquisition->completeSetup(propertyToQJson(pageSetup(areas)));
    ASSERT_EQ(completion.size(), 2);
    // The second element is the completed set-up on success and the reason on failure, which is
    // why it is printed as text here and read as an object below.
    ASSERT_EQ(completion.at(0), QJsonValue(true)) << completion.at(1).toString().toStdString();
    const QJsonArray answer = acquisition->startAcquiring(completion.at(1).toObject());
    // quickID() belongs to the spot actually visited, so the expected text is put together from it
    // at run time.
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
    // These calls bring no refusal text to compare; the warning in the log and the idle state are
    // what can be observed.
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
    // A zero timer fires only when this thread's event loop runs. It therefore serves as a probe:
    // still false after both stops, it shows that neither entered a waiting loop.
    QTimer::singleShot(0, [&] { pendingRan = true; });
    const std::size_t states = entered.size();
    acquisition->stopWhitelight();
    acquisition->stopFluo();
    EXPECT_FALSE(pendingRan);
    // The timer holds a reference to a local variable, so it has to fire before the test returns.
    // Running the loop also lets any state change queued by the stops appear before the count is
    // compared.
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
    // The nested call needs this thread's loop to get its answer, so it can succeed only while the
    // stop is waiting. Should the stop return first, returned is already true and the flag stays
    // false.
    QTimer::singleShot(
        0, [&] { answeredBeforeReturn = call(*peer, "acquisition", "isReady") == QJsonValue(true) && !returned; });
    acquisition->stopWhitelight();
    returned = true;
    EXPECT_TRUE(answeredBeforeReturn);
    EXPECT_TRUE(api->idleState()->active());

    // The same through the channel: the answer comes once idle is entered.
    call(*peer, "acquisition", "startWhitelight");
    ASSERT_TRUE(reach(api->whiteLightState()));
    // The state is checked right after the call, with no further wait: the answer itself must not
    // come before idle.
    call(*peer, "acquisition", "stopWhitelight");
    EXPECT_TRUE(api->idleState()->active());
    // A wait that gave up would also return, so the log is checked to tell the two ends apart.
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
    // Forbidden before the disconnection is simulated: with the short delay the unit could
    // otherwise be opened again before the stop is asked for.
    unit->setOpenAllowed(false);
    zv::devices::simulateDisconnection(zv::devices::ModuleType::Control);
    // Returns although idle was not reached, so a caller cannot take the return alone as proof
    // that the light is off.
    acquisition->stopWhitelight();
    EXPECT_FALSE(api->idleState()->active());
    EXPECT_TRUE(log.contains("stopWhitelight ended its wait without reaching idle", spdlog::level::warn));
    // Separates the two ways the wait can end short of idle: here the disconnection must end it,
    // not the time limit.
    EXPECT_FALSE(log.contains("time limit reached"));
    // Lets the reconnection succeed, after which the api must find its way back to idle by itself
    // before the fixture is taken down.
    unit->setOpenAllowed(true);
    EXPECT_TRUE(reach(api->idleState(), 60s));
}

TEST_F(AcquisitionBridgeTest, TheCompletedSetUpHoldsTheWindowsLocationsPlateOverlapAndSquareGridsAndRunsAsSent)
{
    // Without the hardware autofocus the focus of a point is the height the user confirms.
    const std::unique_ptr<zv::framedata::IVolumeReducer> reducer =
        zv::framedata::createVolumeReducer(zv::framedata::VolumeReducerType::MaxProj);
    // The dispatcher is given the reducer by dereference, so the reducer is declared first and is
    // destroyed after it.
    zv::storage::ImageDispatcher storage(coordinator, *reducer);
    startBridges(zv::ZvModel::ZVK1, &storage);
    ASSERT_FALSE(HasFatalFailure());
    focusHelper->loadWellplate(std::make_unique<zv::WellPlate>(*plate));

    // Free navigation: A1 visited and left two half fields to the right of its centre.
    freeNavigation->moveToLocation(propertyToQJson(zv::WellAddress(0, 0, "")), 0);
    // The second move is made only after the first has stopped and the stage accepts a
    // translation.
    ASSERT_TRUE(stops(1));
    ASSERT_TRUE(runUntil([&] { return stage->canDoTranslation(); }));
    ASSERT_TRUE(freeNavigation->moveNHalfFOV(QStringLiteral("right"), 2));
    ASSERT_TRUE(stops(2));
    const auto visited = freeNavigation->freeNavigationLocations();
    ASSERT_EQ(visited.size(), 1u);
    const zv::Location moved = visited.begin()->first;
    // A location still at the centre would equal the plain well centre, and the checks below could
    // not tell whether the window's location had been used.
    ASSERT_NE(moved.centerOffset().coord(zv::Axis::X).count(), 0.0);

    // Areas of 5, 9 and 0 fields over A1, B1 and C1.
    const ParametrizedAreaList areas(std::vector<ParametrizedArea>{
        dapiArea("A1", 0, 0, tiles(5)), dapiArea("B1", 1, 0, tiles(9)), dapiArea("C1", 2, 0, tiles(0))});

    // The start at the end needs a focus for every area; without this step it would be refused as
    // missing one.
    defineFocusOver(areas);
    ASSERT_FALSE(HasFatalFailure());
    // With the model built, nothing added or removed leaves every row and column covered.
    const QJsonObject none = propertyToQJson(zv::LocationList());
    EXPECT_EQ(defineFocus->validateFocusLocations(none, none),
              (QJsonObject{{"valid", true}, {"missingRows", QJsonArray()}, {"missingCols", QJsonArray()}}));
    ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving() && api->idleState()->active(); }));

    // What the page sends of its own: another location, an unplaced plate, another overlap.
    zv::SetupMetadata sent = pageSetup(areas);
    // All three values differ from what the window and the instrument hold, so each check on the
    // completed set-up can pass only if completion replaced it.
    sent.acquisitionSettings().locations() = zv::LocationList(wellCentre(3, 4));
    sent.acquisitionSettings().wellplate() = zv::acquisition::test::plate96At(zv::Position());
    sent.gridscanOverlap().setValue(0.5);
    const QJsonArray completion = acquisition->completeSetup(propertyToQJson(sent));
    ASSERT_EQ(completion.size(), 2);
    ASSERT_EQ(completion.at(0), QJsonValue(true)) << completion.at(1).toString().toStdString();
    const zv::SetupMetadata completed = recordOf<zv::SetupMetadata>(completion.at(1));
    const zv::AcquisitionSettings& settings = completed.acquisitionSettings();
    // The expected list is generated from the areas, starting from the location moved by hand;
    // that is why the first entry must keep its offset from the centre.
    const zv::LocationList expected = areas.generateAcquisitionPattern(zv::LocationList(moved));
    EXPECT_EQ(propertyToQJson(settings.locations()), propertyToQJson(expected));
    // Three areas of one well each need at least three locations. It is a fatal check because
    // elements are indexed next.
    ASSERT_GE(settings.locations().size(), 3u);
    EXPECT_EQ(propertyToQJson(settings.locations()[0].centerOffset()), propertyToQJson(moved.centerOffset()));
    EXPECT_EQ(propertyToQJson(settings.wellplate()), propertyToQJson(*plate));
    EXPECT_DOUBLE_EQ(completed.gridscanOverlap().value(), api->gridscanOverlap());
    const auto vectors = api->acquiringState()->localTranslationVectors(api->gridscanOverlap());
    // The sides expected for the page's 5, 9 and 0 fields: 2 x 2 = 4, 3 x 3 = 9, and no fields at
    // all.
    const unsigned sides[] = {2, 3, 0};
    ASSERT_EQ(settings.areas().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(propertyToQJson(settings.areas()[i].gridscan()),
                  propertyToQJson(GridScan::generateGridscan(sides[i], sides[i], vectors)));
    }

    // The page's own choices on the completed set-up run as it sends them: the locations in the
    // reverse of the areas' pattern, and B1's grid of 2 x 2 of the instrument's fields.
    zv::SetupMetadata chosen = completed;
    // A reference into chosen, which is a copy: settings still refers to the completed set-up and
    // keeps the original order.
    zv::LocationList& order = chosen.acquisitionSettings().locations();
    const std::size_t count = order.size();
    // With three locations, entry 0 takes the old 2, entry 1 the old 1 and entry 2 the old 0.
    // Reading from settings avoids picking up entries already overwritten.
    for (std::size_t i = 0; i < count; ++i)
        order[i] = settings.locations()[count - 1 - i];
    // Completion had made this grid 3 x 3. The smaller square still steps by the instrument's
    // vectors, so it is a choice the start accepts.
    chosen.acquisitionSettings().areas()[1].gridscan() = GridScan::generateGridscan(2, 2, vectors);
    const QJsonArray answer = acquisition->startAcquiring(propertyToQJson(chosen));
    // Compared as text so that a refusal shows its reason in the failure message.
    ASSERT_EQ(QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString(), R"([true,"Success"])");
    // The start answers before the file is necessarily there; the coordinator leaves NO_FILE once
    // storage has opened it.
    ASSERT_TRUE(
        runUntil([&] { return coordinator.mode() != zv::storage::OpenedFilesCoordinator::Mode::NO_FILE; }, 60s));
    // Read into a local before the abort, so the checks below do not depend on the file staying
    // open.
    const zv::SetupMetadata stored = coordinator.mainXvolFile().index().setupMetadata();
    api->abortAcquisition();
    // storage and reducer are locals and are destroyed before the fixture's members, so the
    // acquisition must be over by the end of this body.
    ASSERT_TRUE(runUntil([&] { return api->idleState()->active(); }, 60s));

    const zv::AcquisitionSettings& run = stored.acquisitionSettings();
    EXPECT_EQ(propertyToQJson(run.locations()), propertyToQJson(chosen.acquisitionSettings().locations()));
    // Checked against the completed set-up as well: the last location of the pattern now comes
    // first, which shows that the start did not sort the list back.
    EXPECT_EQ(propertyToQJson(run.locations()[0]), propertyToQJson(settings.locations()[count - 1]));
    EXPECT_EQ(propertyToQJson(run.areas()), propertyToQJson(chosen.acquisitionSettings().areas()));
    // Four fields, not the nine of the completed grid: the start kept the page's choice and did
    // not complete the set-up a second time.
    EXPECT_EQ(run.areas()[1].gridscan().size(), 4u);
    EXPECT_EQ(propertyToQJson(run.wellplate()), propertyToQJson(*plate));
    EXPECT_DOUBLE_EQ(stored.gridscanOverlap().value(), api->gridscanOverlap());
}

} // namespace
} // namespace zv::webpanel::test
