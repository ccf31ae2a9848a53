// Location shots and autofocus runs on the emulated microscope: a 3 x 3 grid of holograms and DAPI
// images on the ZVK2 with its hardware autofocus, and the software autofocus of the ZVK1 over four
// points, with a failed focus in the middle of a run.

#include "AcquisitionTestData.h"
#include "TableKind.h"

#include <acquisition/testing/EmulatedAcquisition.h>

#include <devices/AutofocusLaserSettings.h>

#include <framestore/processing/LaserSpotDetection.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/testbench/OpticalBench.h>
#include <memory/UnmanagedConstArray.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace zv::acquisition::procedure::test {
namespace {

using namespace std::chrono_literals;
using E = AcquisitionEvent;
using acquisition::test::runUntil;
using acquisition::test::sqlite;

/// A procedure of given actions over one location at the stage's position; it stops once the
/// program has run once.
class ShotKind : public ZVAcquisition
{
public:
    ShotKind(const Location& location, const ParametrizedAreaList& areas, AutofocusState state, const FocusMap& focus,
             std::vector<AcquisitionAction*> program)
        : ZVAcquisition(WellPlate(), LocationList{location}, areas, state, focus)
    {
        for (AcquisitionAction* action : program)
            addAction(action);
        addAction(new CodeExecutionAction([this] { stop(); }));
        addStopAction(new FinishedAction());
    }
    ZVAcquisition_P& interpreter() { return *impl_; }
};

class LocationShotsTest : public acquisition::test::EmulatedAcquisitionTest
{
protected:
    /// The location a millimetre from the stage's resting position on both axes (the stage refuses
    /// positive coordinates), in focus depth below the stage's height.
    void placeLocation(Distance depth = Distance(0.0))
    {
        const Position rest = microscope->stagePosition();
        start = Position(Distance(rest.coord(Axis::X).count() - 1e-3), Distance(rest.coord(Axis::Y).count() - 1e-3),
                         Distance(rest.coord(Axis::Z).count() - depth.count()));
        location = Location(WellAddress(0, 0, ""), Position(start.coord(Axis::X), start.coord(Axis::Y), Distance(0.0)),
                            0, "location", "Location");
    }

    FocusMap focusHere(const FocusInfo::Coordinates& spot = std::nullopt) const
    {
        FocusInfo info;
        info.z = start.coord(Axis::Z).count();
        info.spotCenter = spot;
        return FocusMap(std::map<Location, FocusInfo>{{location, info}});
    }

    ParametrizedAreaList areas(const GridScan& gridscan, const std::vector<FluoParameters>& fluo) const
    {
        return ParametrizedAreaList(std::vector<ParametrizedArea>{
            ParametrizedArea("Area", gridscan, 1, FluoParametersList(fluo), WellAddress(0, 0, ""),
                             WellAddress(0, 0, ""), ParametrizedArea::UserAnnotations()),
            ParametrizedArea(FluoParametersList())});
    }

    /// The laser spot of one averaged autofocus image where the stage stands.
    std::optional<std::pair<double, double>> referenceSpot()
    {
        std::promise<PlaneData<unsigned char>> taken;
        std::once_flag once;
        const auto connection = QObject::connect(
            microscope.get(), &devices::Morvane::newHardwareAutofocusImage, microscope.get(),
            [&](const devices::AutofocusSensitivity&, std::size_t, const PlaneData<unsigned char>& image) {
                std::call_once(once, [&] { taken.set_value(image); });
            },
            Qt::DirectConnection);
        microscope->startHardwareAutofocusShot();
        auto image = taken.get_future();
        const bool ready = runUntil([&] { return image.wait_for(0s) == std::future_status::ready; }, 30s);
        QObject::disconnect(connection);
        if (!ready)
            return std::nullopt;
        const PlaneData<unsigned char> averaged = image.get();
        const devices::AutofocusLaserSettings settings = microscope->hwafSettings();
        const memory::UnmanagedConstArray<unsigned char, 2> view(
            {std::size_t(averaged.height()), std::size_t(averaged.width())}, averaged.data());
        const auto spot =
            framedata::detectLaserSpot(view, {settings.gaussianBlurSigmaX, settings.gaussianBlurSigmaY},
                                       settings.minSpotDiameter, settings.minSpotIntensity, nullptr, false);
        if (!spot)
            return std::nullopt;
        return std::make_pair(spot->x, spot->y);
    }

    Position start;
    Location location{WellAddress(0, 0, ""), Position(), 0, "location", "Location"};
};

TEST_F(LocationShotsTest, AGridOfHologramsAndDapiImagesEndsBackAtTheReference)
{
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    // Deep enough for the DAPI plane above the focus to stay within the stage's range.
    placeLocation(Distance(50e-6));
    const int stops = recorder->count("stageMovementStopped");
    microscope->stageMoveAxisAbsolute(Axis::Z, start.coord(Axis::Z));
    ASSERT_TRUE(waitSignal("stageMovementStopped", stops + 1, 20s));
    // The sample in focus where the stage stands: the autofocus finds it at once at every tile.
    auto truth = bench->truth();
    truth.spotSigma = 25;
    truth.countScale = 0.06;
    truth.autofocusFocusZ = start.coord(Axis::Z).count();
    bench->setTruth(truth);
    bench->followStage(stageController);
    const auto spot = referenceSpot();
    ASSERT_TRUE(spot.has_value());
    ASSERT_TRUE(waitSignal("idleEntered", 2, 20s));

    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.05), 1, 50, DistanceMicrometres(2.0));
    ShotKind kind(location, areas(GridScan::generateGridscan(3, 3, fixtures::vectorsMm(0.05, 0.05)), {dapi}),
                  AutofocusState::HARDWARE_AUTOFOCUS, focusHere(spot),
                  {new LocationShotAction(), new WaitForEventAction(E::LOCATION_SHOT_DONE)});
    // The focus outcome of every tile is recorded for a location the run has calibrated.
    kind.interpreter().calibrationCoordinator_.setCalibrated(location, devices::calibration::CalibId(3),
                                                             CalibrationQuality::High);
    kind.connectToDevice(*microscope);
    QSignalSpy sets(&kind.dataEvents_, &DataEvents::hologramSetComplete);
    QSignalSpy dataSets(&kind.dataEvents_, &DataEvents::newDataSet);
    QSignalSpy holograms(&kind.dataEvents_, &DataEvents::newFrameDataHolo);
    QSignalSpy fluo(&kind.dataEvents_, &DataEvents::newFrameDataFluoImage);
    QSignalSpy finished(&kind.dataEvents_, &DataEvents::acquisitionFinished);
    kind.start();
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 240s));
    kind.disconnectFromDevice();

    EXPECT_EQ(sets.count(), 9);
    ASSERT_EQ(dataSets.count(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(dataSets.at(i).at(2).toInt(), i);
    // Hologram indices count from 0 in every set.
    std::vector<int> perSet;
    for (qsizetype i = 0; i < holograms.count(); ++i) {
        const auto frame = holograms.at(i).at(0).value<framedata::Hologram>();
        const int index = frame.annotations().index().value();
        if (index == 0)
            perSet.push_back(0);
        ASSERT_FALSE(perSet.empty());
        EXPECT_EQ(index, perSet.back()) << "hologram " << i;
        ++perSet.back();
    }
    EXPECT_EQ(perSet.size(), 9u);
    EXPECT_EQ(fluo.count(), 9);
    // Back at the reference.
    const Position end = microscope->stagePosition();
    for (const Axis axis : {Axis::X, Axis::Y})
        EXPECT_NEAR(end.coord(axis).count(), start.coord(axis).count(), 1e-6);

    endDiagnostics();
    const auto rows = [&](const std::string& variable) {
        return sqlite(diagnosticsFile(), "SELECT COUNT(*) FROM event e JOIN context g ON e.context_id = g.id "
                                         "JOIN context s ON g.parent = s.id WHERE g.name = 'Gridscan' AND "
                                         "s.name = 'Location shot' AND e.variable = '"
                                             + variable + "';");
    };
    for (const char* variable : {"gridscan_pos", "focus_z", "fluoZ_DAPI", "timestamp"}) {
        SCOPED_TRACE(variable);
        EXPECT_EQ(rows(variable), "9\n");
    }
    // DAPI at the stored focus plus its offset.
    const std::string z = sqlite(diagnosticsFile(), "SELECT e.message FROM event e WHERE e.variable = 'focus_z' "
                                                    "ORDER BY e.rowid LIMIT 1;");
    const std::string dapiZ = sqlite(diagnosticsFile(), "SELECT e.message FROM event e WHERE "
                                                        "e.variable = 'fluoZ_DAPI' ORDER BY e.rowid LIMIT 1;");
    EXPECT_NEAR(std::stod(dapiZ), std::stod(z) + 2.0, 1e-3);
}

TEST_F(LocationShotsTest, TheSoftwareAutofocusVisitsItsPointsAndAFailedFocusEndsARun)
{
    startMicroscope(ZvModel::ZVK1);
    ASSERT_FALSE(HasFatalFailure());
    placeLocation();
    const GridScan gridscan = GridScan::generateGridscan(3, 3, fixtures::vectorsMm(0.2, 0.2));
    ShotKind kind(location, areas(gridscan, {}), AutofocusState::SOFTWARE_AUTOFOCUS, focusHere(),
                  {new TryAction(AcquisitionError::INVALID_AUTOFOCUS), new AutofocusAction(),
                   new WaitForEventAction(E::AUTOFOCUS_DONE), new AutofocusAction(),
                   new WaitForEventAction(E::AUTOFOCUS_DONE), new CatchAction(AcquisitionError::INVALID_AUTOFOCUS),
                   new WaitForEventAction(E::IN_POSITION)});
    const std::vector<Position> points =
        kind.interpreter().autofocusHelper_.autofocusLocations(location, kind.interpreter().referencePosition());
    ASSERT_EQ(points.size(), 4u);
    // The focus outcome is recorded for a location the run has calibrated.
    kind.interpreter().calibrationCoordinator_.setCalibrated(location, devices::calibration::CalibId(3),
                                                             CalibrationQuality::High);
    kind.connectToDevice(*microscope);
    QSignalSpy requests(&kind.actionSignals_, &Actions::requestAutofocusMove);
    QSignalSpy stores(&kind.actionSignals_, &Actions::requestStoreZFocus);
    QSignalSpy finished(&kind.dataEvents_, &DataEvents::acquisitionFinished);
    kind.start();

    // The first run: every point visited and measured; the second begins with its first move.
    ASSERT_TRUE(runUntil([&] { return requests.count() >= 5; }, 50s));
    EXPECT_EQ(stores.count(), 4);
    for (int i = 0; i < 4; ++i) {
        const auto target = requests.at(i).at(0).value<Position>();
        EXPECT_NEAR(target.coord(Axis::X).count(), points[static_cast<std::size_t>(i)].coord(Axis::X).count(), 1e-9);
    }
    // The second run fails at its first point: its steps are gone, and the stage's next stop is
    // IN_POSITION for the procedure again.
    emit microscope->newFocusQuality(FocusQuality::Failed);
    EXPECT_TRUE(kind.interpreter().autofocusSteps_.empty());
    EXPECT_TRUE(kind.interpreter().waitingFor_ == E::IN_POSITION || finished.count() == 1);
    if (finished.count() == 0)
        microscope->stageMoveAxisAbsolute(Axis::X, start.coord(Axis::X));
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1; }, 30s));
    kind.disconnectFromDevice();
    const FocusMap focus = kind.currentFocus();
    EXPECT_EQ(focus.perLocation.count(location.quickID()), 1u);
}

} // namespace
} // namespace zv::acquisition::procedure::test
