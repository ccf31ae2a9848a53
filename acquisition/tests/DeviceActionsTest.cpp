// The device side of procedures without an instrument: the plans of location shots and autofocus
// runs, the step runners' combined expectations, the calibration decision, and the runner's wiring
// to the facade stand-in (each device signal once, the band pass, white light after a failure,
// the diagnostic context under continuous holograms, development data, an idle report that
// precedes the shot it would end).

#include "AcquisitionTestData.h"
#include "TableKind.h"

#include <acquisition/testing/EmulatedAcquisition.h>

#include <devices/testing/TestMicroscope.h>

#include <definitions/sarnik/appsettings.h>
#include <diagnostics/Diagnose.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zv::acquisition::procedure::test {
namespace {

using E = AcquisitionEvent;
using LE = LocationShotExpectedEvent;
using acquisition::test::runUntil;

const Location A1(WellAddress(0, 0, ""), Position(), 0, "location", "Location");
const Location A2(WellAddress(0, 1, ""), Position(), 0, "location", "Location");

FluoParameters channel(FluoChannel fluo, double offsetUm)
{
    return FluoParameters(fluo, 1, FluoParameters::Seconds(0.1), 1, 50, DistanceMicrometres(offsetUm));
}

Size2DProperty tileUm(double x, double y)
{
    return Size2DProperty(Distance(x * 1e-6), Distance(y * 1e-6), "offset", "");
}

ParametrizedAreaList areasOf(int riFireEach, const GridScan& gridscan, const std::vector<FluoParameters>& fluo)
{
    return ParametrizedAreaList(std::vector<ParametrizedArea>{
        ParametrizedArea("Area", gridscan, riFireEach, FluoParametersList(fluo), WellAddress(0, 0, ""),
                         WellAddress(0, 11, ""), ParametrizedArea::UserAnnotations()),
        ParametrizedArea(FluoParametersList())});
}

LocationList listOf(const std::vector<Location>& locations)
{
    LocationList list;
    for (const Location& location : locations)
        list.push_back(location);
    return list;
}

/// A runner over A1 (and A2) of the 96-well plate with the given areas and autofocus mode.
class DeviceKind : public ZVAcquisition
{
public:
    DeviceKind(const ParametrizedAreaList& areas, AutofocusState state, const std::vector<Location>& locations = {A1},
               std::vector<AcquisitionAction*> program = {})
        : ZVAcquisition(plate96(), listOf(locations), areas, state, focusOf(listOf(locations)))
    {
        if (program.empty())
            program.push_back(new WaitForeverAction());
        for (AcquisitionAction* action : program)
            addAction(action);
        addStopAction(new FinishedAction());
    }
    ZVAcquisition_P& interpreter() { return *impl_; }
    using ZVAcquisition::copyDevelData;
    using ZVAcquisition::onDevelData;
};

std::vector<std::string> namesOf(const std::deque<LocationStep>& steps)
{
    std::vector<std::string> names;
    for (const auto& step : steps)
        names.push_back(step.name);
    return names;
}

std::vector<std::string> namesOf(const std::deque<AutofocusStep>& steps)
{
    std::vector<std::string> names;
    for (const auto& step : steps)
        names.push_back(step.name);
    return names;
}

// ---- plans ----

struct PlanCase
{
    const char* name;
    int riFireEach;
    GridScan gridscan;
    std::vector<FluoParameters> fluo;
    AutofocusState autofocus;
    bool autofocusAction;
    std::vector<std::string> steps;
};

TEST(DeviceActionsTest, PlansQueueTheirStepsInOrder)
{
    const std::vector<std::string> gridPosition = {
        "nextGridPositionStep",    "gridscanContextStep", "moveToGridPositionStep", "gridHardwareAutofocusStep",
        "invalidateHologramsStep", "storeZOffsetStep",    "timestampStep",          "hologramShotStep",
        "popContextStep"};
    std::vector<std::string> threePositions = {"hardwareAutofocusStep", "updateInitialFocusStep", "resetGridIndexStep"};
    for (int i = 0; i < 3; ++i)
        threePositions.insert(threePositions.end(), gridPosition.begin(), gridPosition.end());
    threePositions.push_back("sendMeasuredValuesStep");
    threePositions.push_back("moveBackStep");

    const std::vector<PlanCase> cases = {
        {"single position at the reference",
         1,
         GridScan(),
         {},
         AutofocusState::NO_AUTOFOCUS,
         false,
         {"resetGridIndexStep", "gridscanContextStep", "timestampStep", "hologramShotStep", "popContextStep"}},
        {"nothing due",
         0,
         GridScan(),
         {},
         AutofocusState::NO_AUTOFOCUS,
         false,
         {"resetGridIndexStep", "gridscanContextStep", "timestampStep", "popContextStep"}},
        {"offsets 0 and 2 um",
         0,
         GridScan(),
         {channel(FluoChannel::DAPI, 0.0), channel(FluoChannel::GFP, 2.0)},
         AutofocusState::NO_AUTOFOCUS,
         false,
         {"resetGridIndexStep", "gridscanContextStep", "timestampStep", "fluoShotStep", "fluoFocusStep", "fluoShotStep",
          "popContextStep", "moveBackStep"}},
        {"equal offsets",
         0,
         GridScan(),
         {channel(FluoChannel::DAPI, 2.0), channel(FluoChannel::GFP, 2.0)},
         AutofocusState::NO_AUTOFOCUS,
         false,
         {"resetGridIndexStep", "gridscanContextStep", "timestampStep", "fluoFocusStep", "fluoShotStep", "fluoShotStep",
          "popContextStep", "moveBackStep"}},
        {"three positions with hardware autofocus in cycle 0",
         1,
         GridScan(std::vector<Size2DProperty>{tileUm(0, 0), tileUm(100, 0), tileUm(200, 0)}),
         {},
         AutofocusState::HARDWARE_AUTOFOCUS,
         false,
         threePositions},
        {"autofocus with one point",
         1,
         GridScan(),
         {},
         AutofocusState::SOFTWARE_AUTOFOCUS,
         true,
         {"positionContextStep", "calculateAutofocusStep", "storeZOffsetStep", "popContextStep",
          "sendMeasuredValuesStep"}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceKind kind(areasOf(c.riFireEach, c.gridscan, c.fluo), c.autofocus);
        if (c.autofocusAction) {
            kind.interpreter().planAutofocus();
            EXPECT_EQ(namesOf(kind.interpreter().autofocusSteps_), c.steps);
        } else {
            kind.interpreter().planLocationShot();
            EXPECT_EQ(namesOf(kind.interpreter().locationSteps_), c.steps);
        }
    }
}

TEST(DeviceActionsTest, AShotWithNothingToWaitForEndsInsideExecuteAndStillPostsItsEnd)
{
    DeviceKind kind(
        areasOf(0, GridScan(), {}), AutofocusState::NO_AUTOFOCUS, {A1},
        {new LocationShotAction(), new WaitForEventAction(E::LOCATION_SHOT_DONE), new CodeExecutionAction([] {})});
    kind.start();
    EXPECT_TRUE(kind.interpreter().locationSteps_.empty());
    EXPECT_EQ(kind.interpreter().waitingFor_, E::LOCATION_SHOT_DONE);
    EXPECT_EQ(kind.interpreter().iterations_, 0);
    // The end comes through the event loop: the pass ends and the next pass's shot waits again.
    ASSERT_TRUE(runUntil([&] { return kind.interpreter().iterations_ >= 1; }));
    EXPECT_EQ(kind.interpreter().waitingFor_, E::LOCATION_SHOT_DONE);
}

// ---- the step runners ----

struct CombinedCase
{
    const char* name;
    LE expectation;
    std::vector<LE> answers;
    bool advances;
};

TEST(DeviceActionsTest, CombinedExpectationsNeedBothAnswersInEitherOrder)
{
    const std::vector<CombinedCase> cases = {
        {"holograms then idle", LE::HOLOGRAMS_AND_IDLE, {LE::HOLOGRAMS_DONE, LE::DEVICE_IDLE}, true},
        {"idle then holograms", LE::HOLOGRAMS_AND_IDLE, {LE::DEVICE_IDLE, LE::HOLOGRAMS_DONE}, true},
        {"fluo then idle", LE::FLUO_AND_IDLE, {LE::FLUO_IMAGE, LE::DEVICE_IDLE}, true},
        {"idle then fluo", LE::FLUO_AND_IDLE, {LE::DEVICE_IDLE, LE::FLUO_IMAGE}, true},
        {"holograms alone", LE::HOLOGRAMS_AND_IDLE, {LE::HOLOGRAMS_DONE}, false},
        {"a stray hologram set during fluorescence", LE::FLUO_AND_IDLE, {LE::HOLOGRAMS_DONE, LE::DEVICE_IDLE}, false},
    };
    for (const CombinedCase& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::ScopedLogLevel trace("Acquisition", spdlog::level::trace);
        zv::test::LogCapture log;
        DeviceKind kind(areasOf(1, GridScan(), {}), AutofocusState::NO_AUTOFOCUS);
        ZVAcquisition_P& p = kind.interpreter();
        bool popped = false;
        const LE expectation = c.expectation;
        p.locationSteps_.push_back({"shot", [expectation] { return expectation; }});
        p.locationSteps_.push_back({"popContextStep", [&popped] {
                                        popped = true;
                                        return LE::NONE;
                                    }});
        p.nextLocationStep(LE::NONE);
        for (const LE answer : c.answers)
            p.nextLocationStep(answer);
        EXPECT_EQ(popped, c.advances);
        EXPECT_EQ(p.locationSteps_.empty(), c.advances);
        if (std::string(c.name) == "a stray hologram set during fluorescence") {
            // Traced and ignored: the image is still awaited after the idle report.
            EXPECT_TRUE(log.contains("Expected 5, received 4"));
            EXPECT_EQ(p.expectedLocationEvent_, LE::FLUO_IMAGE);
        }
    }
}

TEST(DeviceActionsTest, AHologramSetReachingAnIdleRunnerLeavesTheDiagnosticContextWhereItWas)
{
    zv::test::TemporaryDir folder;
    diagnostics::Diagnostics recording(boost::filesystem::path((folder / "run.diag").string()));
    DeviceKind kind(areasOf(1, GridScan(), {}), AutofocusState::NO_AUTOFOCUS);
    ZVAcquisition_P& p = kind.interpreter();
    const auto before = p.diagnosticContext_.active();
    ASSERT_TRUE(before);
    for (int set = 0; set < 3; ++set)
        kind.onFullHologramSet();
    kind.onNewFluoImage(channel(FluoChannel::DAPI, 0.0), PlaneData<unsigned char>(4, 4));
    EXPECT_EQ(p.diagnosticContext_.active(), before);
    EXPECT_EQ(p.diagnosticContext_.active()->name(), "Location");
}

TEST(DeviceActionsTest, AFailedFocusClearsTheAutofocusRunAndRestoresTheDefaultStageContinuation)
{
    DeviceKind kind(areasOf(1, GridScan(), {}), AutofocusState::SOFTWARE_AUTOFOCUS, {A1},
                    {new TryAction(AcquisitionError::INVALID_AUTOFOCUS), new AutofocusAction(),
                     new WaitForEventAction(E::AUTOFOCUS_DONE), new CatchAction(AcquisitionError::INVALID_AUTOFOCUS),
                     new WaitForEventAction(E::IN_POSITION)});
    ZVAcquisition_P& p = kind.interpreter();
    // The focus outcome is recorded for a location the run has calibrated.
    p.calibrationCoordinator_.setCalibrated(A1, devices::calibration::CalibId(3), CalibrationQuality::High);
    kind.start();
    EXPECT_EQ(p.waitingFor_, E::AUTOFOCUS_DONE);
    EXPECT_FALSE(p.autofocusSteps_.empty());
    kind.onNewFocusQuality(FocusQuality::Failed);
    EXPECT_TRUE(p.autofocusSteps_.empty());
    EXPECT_EQ(p.waitingFor_, E::IN_POSITION);
    kind.onStageMovementStopped();
    EXPECT_NE(p.waitingFor_, E::IN_POSITION);
}

TEST(DeviceActionsTest, AFocusJudgedWhereTheRunNeverCalibratedGoesOn)
{
    // A fluorescence-only run with the autofocus: no calibration record for the location.
    DeviceKind kind(
        areasOf(1, GridScan(), {}), AutofocusState::SOFTWARE_AUTOFOCUS, {A1},
        {new AutofocusAction(), new WaitForEventAction(E::AUTOFOCUS_DONE), new WaitForEventAction(E::IN_POSITION)});
    ZVAcquisition_P& p = kind.interpreter();
    zv::test::LogCapture log;
    kind.start();
    EXPECT_EQ(p.waitingFor_, E::AUTOFOCUS_DONE);
    kind.onNewFocusQuality(FocusQuality::Passed);
    EXPECT_FALSE(log.contains("onNewFocusQuality failed"));
    EXPECT_NE(p.status_, ProcedureStatus::FINISHED);
    EXPECT_FALSE(p.calibrationCoordinator_.getCalibrationId(A1).exact);
}

// ---- the wiring to the facade stand-in ----

class WiringTest : public ::testing::Test
{
protected:
    WiringTest()
        : config(std::make_unique<appConfig::AppConfig>((folder / "appConfig.xml").string())),
          microscope(std::make_unique<devices::test::TestMicroscope>(*config))
    {
    }

    zv::test::TemporaryDir folder;
    std::unique_ptr<appConfig::AppConfig> config;
    std::unique_ptr<devices::test::TestMicroscope> microscope;
};

TEST_F(WiringTest, ConnectingTwiceDeliversEachDeviceSignalOnce)
{
    DeviceKind kind(areasOf(1, GridScan(), {}), AutofocusState::NO_AUTOFOCUS);
    kind.connectToDevice(*microscope);
    kind.connectToDevice(*microscope);
    QSignalSpy complete(&kind.dataEvents_, &DataEvents::hologramSetComplete);
    QSignalSpy holograms(&kind.dataEvents_, &DataEvents::newFrameDataHolo);
    emit microscope->fullHoloSet();
    emit microscope->newHologram(PlaneData<unsigned char>(4, 4));
    EXPECT_EQ(complete.count(), 1);
    EXPECT_EQ(holograms.count(), 1);
    kind.disconnectFromDevice();
    emit microscope->fullHoloSet();
    EXPECT_EQ(complete.count(), 1);
}

struct IdleOrderCase
{
    const char* name;
    LE expectation;
    // The device's signals in the order they reach the runner: "idle", "started", "data".
    std::vector<std::string> events;
    bool advances;
};

TEST_F(WiringTest, AnIdleReportQueuedBeforeTheDeviceStartedTheShotDoesNotEndTheShot)
{
    // The done signal of an operation leads its idle report, and a location shot asked for from
    // that signal's handler finds the report still queued: it is the end of the operation
    // before, so the shot goes on only after the idle that follows the device's own start.
    const std::vector<IdleOrderCase> cases = {
        {"fluo: earlier idle, then the image", LE::FLUO_AND_IDLE, {"idle", "data"}, false},
        {"fluo: earlier idle, start, image, idle", LE::FLUO_AND_IDLE, {"idle", "started", "data", "idle"}, true},
        {"fluo: start, idle, image", LE::FLUO_AND_IDLE, {"started", "idle", "data"}, true},
        {"holograms: earlier idle, then the set", LE::HOLOGRAMS_AND_IDLE, {"idle", "data"}, false},
        {"holograms: earlier idle, start, set, idle",
         LE::HOLOGRAMS_AND_IDLE,
         {"idle", "started", "data", "idle"},
         true},
        {"holograms: start, set, idle", LE::HOLOGRAMS_AND_IDLE, {"started", "data", "idle"}, true},
    };
    for (const IdleOrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceKind kind(areasOf(1, GridScan(), {}), AutofocusState::NO_AUTOFOCUS);
        kind.connectToDevice(*microscope);
        ZVAcquisition_P& p = kind.interpreter();
        bool popped = false;
        const LE expectation = c.expectation;
        p.locationSteps_.push_back({"shot", [expectation] { return expectation; }});
        p.locationSteps_.push_back({"popContextStep", [&popped] {
                                        popped = true;
                                        return LE::NONE;
                                    }});
        p.nextLocationStep(LE::NONE);
        const bool fluo = c.expectation == LE::FLUO_AND_IDLE;
        for (const std::string& event : c.events) {
            if (event == "idle")
                emit microscope->idleEntered();
            else if (event == "started" && fluo)
                emit microscope->fluoShotStarted();
            else if (event == "started")
                emit microscope->hologramSingleSetStarted();
            else if (fluo)
                emit microscope->newFluoImage(channel(FluoChannel::DAPI, 0.0), PlaneData<unsigned char>(4, 4));
            else
                emit microscope->fullHoloSet();
        }
        EXPECT_EQ(popped, c.advances);
        EXPECT_EQ(p.locationSteps_.empty(), c.advances);
        kind.disconnectFromDevice();
    }
}

TEST_F(WiringTest, WhicheverOfSetBandPassAndConnectToDeviceRunsLastDecidesTheBandPass)
{
    const BandPass1024 fixed(100.0, 110.0, 42.0, "fixed");
    for (const bool fixedFirst : {true, false}) {
        SCOPED_TRACE(fixedFirst);
        DeviceKind kind(areasOf(1, GridScan(), {}), AutofocusState::NO_AUTOFOCUS);
        if (fixedFirst) {
            kind.setBandPass(fixed);
            kind.connectToDevice(*microscope);
        } else {
            kind.connectToDevice(*microscope);
            kind.setBandPass(fixed);
        }
        QSignalSpy holograms(&kind.dataEvents_, &DataEvents::newFrameDataHolo);
        emit microscope->newHologram(PlaneData<unsigned char>(4, 4));
        ASSERT_EQ(holograms.count(), 1);
        const auto frame = holograms.at(0).at(0).value<framedata::Hologram>();
        EXPECT_EQ(frame.annotations().bandpass().radius().value(), fixedFirst ? 170.0 : 42.0);
    }
}

TEST_F(WiringTest, AHologramWithoutABandPassSourceStopsTheProcedure)
{
    zv::test::LogCapture log;
    DeviceKind kind(areasOf(1, GridScan(), {}), AutofocusState::NO_AUTOFOCUS);
    QSignalSpy finished(&kind.dataEvents_, &DataEvents::acquisitionFinished);
    QSignalSpy holograms(&kind.dataEvents_, &DataEvents::newFrameDataHolo);
    kind.start();
    kind.onNewHologram(PlaneData<unsigned char>(4, 4));
    EXPECT_EQ(holograms.count(), 0);
    EXPECT_EQ(kind.interpreter().hologramIndex_, 0u);
    EXPECT_TRUE(log.contains("Missing bandpass getter", spdlog::level::err));
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(WiringTest, DevelopmentDataIsPackedAsOneStackAndBadRecordsAreDropped)
{
    zv::test::LogCapture log;
    DeviceKind kind(areasOf(1, GridScan(), {}), AutofocusState::NO_AUTOFOCUS);
    QSignalSpy stacks(&kind.dataEvents_, &DataEvents::newExtraImages);
    std::vector<PlaneData<unsigned char>> images;
    for (unsigned char value : {1, 2, 3}) {
        PlaneData<unsigned char> image(2, 5);
        for (std::size_t i = 0; i < image.elementCount(); ++i)
            image.data()[i] = static_cast<unsigned char>(value * 10 + i);
        images.push_back(image);
    }
    const GroupProperty extra({}, "extra", "");
    kind.onDevelData(devices::DevelData("focus", images, extra));
    ASSERT_EQ(stacks.count(), 1);
    const auto stack = stacks.at(0).at(0).value<framedata::DevelStack>();
    EXPECT_EQ(stack.dims(), (std::array<int, 3>{3, 2, 5}));
    EXPECT_EQ(stack.data()[0], 10);
    EXPECT_EQ(stack.data()[10], 20);
    EXPECT_EQ(stack.data()[29], 39);

    kind.onDevelData(devices::DevelData("empty", {}, extra));
    kind.onDevelData(devices::DevelData("uneven", {images[0], PlaneData<unsigned char>(3, 3)}, extra));
    EXPECT_EQ(stacks.count(), 1);
    EXPECT_TRUE(log.contains("Dropping the empty data: it holds no image", spdlog::level::err));
    EXPECT_TRUE(log.contains("Dropping the uneven data: its images are not all 5 x 2", spdlog::level::err));
}

// ---- the calibration decision ----

struct CalibrationCase
{
    const char* name;
    std::function<void(ZVAcquisition_P&)> history;
    std::vector<std::string> requests;
};

TEST_F(WiringTest, TheCalibrationDecisionFollowsTheLocationsRecord)
{
    using devices::calibration::CalibId;
    const std::vector<CalibrationCase> cases = {
        {"first location: full", [](ZVAcquisition_P&) {}, {"requestCalibration", "requestChangeZVContext"}},
        {"new location after id 7: from existing",
         [](ZVAcquisition_P& p) { p.calibrationCoordinator_.setCalibrated(A2, CalibId(7), CalibrationQuality::High); },
         {"requestCalibrationFromExisting", "requestChangeZVContext"}},
        {"own id -1: skipped and failed",
         [](ZVAcquisition_P& p) { p.calibrationCoordinator_.setCalibrated(A1, CalibId(-1), CalibrationQuality::Bad); },
         {"requestChangeZVContext", "requestChangeZVContext", "requestStartWhiteLight"}},
        {"focus failed: no request",
         [](ZVAcquisition_P& p) {
             p.calibrationCoordinator_.setCalibrated(A1, CalibId(7), CalibrationQuality::High);
             p.calibrationCoordinator_.setFocusInfo(A1, FocusQuality::Failed);
         },
         {"requestChangeZVContext", "requestStartWhiteLight"}},
    };
    for (const CalibrationCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceKind kind(
            areasOf(1, GridScan(), {}), AutofocusState::NO_AUTOFOCUS, {A1, A2},
            {new TryAction(AcquisitionError::INVALID_CALIBRATION), new TryAction(AcquisitionError::INVALID_AUTOFOCUS),
             new RequestCurrentLocationAppropriatelyCalibratedAction(), new WaitForEventAction(E::CALIBRATION_DONE),
             new CatchAction(AcquisitionError::INVALID_CALIBRATION),
             new CatchAction(AcquisitionError::INVALID_AUTOFOCUS), new WaitForeverAction()});
        c.history(kind.interpreter());
        QSignalSpy fromExisting(&kind.actionSignals_, &Actions::requestCalibrationFromExisting);
        SignalRecorder requests(kind.actionSignals_);
        kind.start();
        // The failing rows answer through posted calls.
        ASSERT_TRUE(runUntil([&] {
            std::size_t count = 0;
            for (const std::string& name : std::set<std::string>(c.requests.begin(), c.requests.end()))
                count += static_cast<std::size_t>(requests.spy(name).count());
            return count >= c.requests.size();
        }));
        EXPECT_EQ(requests.take(), c.requests);
        if (fromExisting.count() == 1) {
            EXPECT_EQ(fromExisting.at(0).at(0).value<CalibId>(), CalibId(7));
            EXPECT_FALSE(fromExisting.at(0).at(1).toBool());
            EXPECT_EQ(fromExisting.at(0).at(2).value<CalibrationQuality>(), CalibrationQuality::Bad);
        }
    }
}

TEST_F(WiringTest, AFailureTakesAWhiteLightImageAndTheLastFailureStopsTheAcquisition)
{
    DeviceKind kind(areasOf(1, GridScan(), {}), AutofocusState::NO_AUTOFOCUS, {A1, A2},
                    {new TryAction(AcquisitionError::INVALID_CALIBRATION),
                     new TryAction(AcquisitionError::INVALID_AUTOFOCUS), new WaitForeverAction(),
                     new CatchAction(AcquisitionError::INVALID_CALIBRATION),
                     new CatchAction(AcquisitionError::INVALID_AUTOFOCUS), new WaitForEventAction(E::WHITELIGHT_DONE),
                     new WaitForeverAction()});
    kind.connectToDevice(*microscope);
    kind.interpreter().calibrationCoordinator_.setCalibrated(A2, devices::calibration::CalibId(3),
                                                             CalibrationQuality::High);
    QSignalSpy saved(&kind.dataEvents_, &DataEvents::newFrameDataWhiteLightImageToSave);
    QSignalSpy premature(&kind.dataEvents_, &DataEvents::stopAcquisitionPrematurely);
    QSignalSpy white(&kind.actionSignals_, &Actions::requestStartWhiteLight);
    kind.start();

    emit microscope->calibrationEvents.badCalibration();
    EXPECT_EQ(white.count(), 1);
    emit microscope->newWhiteLightImage(PlaneData<unsigned char>(4, 4));
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(premature.count(), 0);
    // Only the first white-light frame after the failure is stored.
    emit microscope->newWhiteLightImage(PlaneData<unsigned char>(4, 4));
    EXPECT_EQ(saved.count(), 1);

    kind.interpreter().currentLocation_ = 1;
    emit microscope->newFocusQuality(FocusQuality::Failed);
    emit microscope->newWhiteLightImage(PlaneData<unsigned char>(4, 4));
    EXPECT_EQ(saved.count(), 2);
    EXPECT_EQ(premature.count(), 1);
}

} // namespace
} // namespace zv::acquisition::procedure::test
