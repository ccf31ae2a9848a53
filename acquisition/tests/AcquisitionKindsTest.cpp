// The programs of the ready-made acquisition kinds and of custom acquisitions, and what they do
// without a microscope: the runner's requests are recorded, the microscope's answers handed in
// through the runner's handlers.

#include "AcquisitionTestData.h"
#include "KindProgram.h"
#include "TableKind.h"

#include <acquisition/procedures/CustomAcquisition.h>
#include <acquisition/procedures/CustomAcquisitionParameters.h>
#include <acquisition/procedures/ZVAcquisitionFluoContinuous.h>
#include <acquisition/procedures/ZVAcquisitionRIContinuous.h>
#include <acquisition/procedures/ZVAcquisitionRIFluoDiscrete.h>
#include <acquisition/procedures/ZVAcquisitionWhiteLight.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <testsupport/LogCapture.h>

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zv::acquisition::procedure::test {
namespace {

using namespace std::chrono_literals;
using E = AcquisitionEvent;
using Lines = std::vector<std::string>;

LocationList locationsIn(int count)
{
    LocationList locations;
    for (int column = 0; column < count; ++column)
        locations.push_back(Location(WellAddress(0, column, ""), Position(), 0, "location", "Location"));
    return locations;
}

AcquisitionSettings discreteSettings(int locations, int measurements, int riFireEach, double periodS = 60.0)
{
    const ParametrizedAreaList areas(std::vector<ParametrizedArea>{
        ParametrizedArea("Area", GridScan(), riFireEach, FluoParametersList(), WellAddress(0, 0, ""),
                         WellAddress(0, 11, ""), ParametrizedArea::UserAnnotations())});
    return AcquisitionSettings(AcquisitionSettings::Seconds(periodS), measurements, -1, "No medium", RIType(1.33),
                               false, boost::filesystem::path(), locationsIn(locations), plate96(), false, areas);
}

const Lines discreteStart = {"Code"};
const Lines riSteps = {
    "Try(INVALID_CALIBRATION)", "Try(INVALID_AUTOFOCUS)", "Calibrate", "Wait(CALIBRATION_DONE)", "DacTuning",
    "Wait(DAC_TUNING_DONE)"};
const Lines shotSteps = {"LocationShot", "Wait(LOCATION_SHOT_DONE)"};
const Lines catchSteps = {"Catch(INVALID_AUTOFOCUS, Wait(WHITELIGHT_DONE))",
                          "Catch(INVALID_CALIBRATION, Wait(WHITELIGHT_DONE))", "Clear"};
const Lines moveSteps = {"Move", "Wait(IN_POSITION)"};
const Lines endSteps = {"Code", "If(Wait(WAKE_UP))"};

Lines joined(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(AcquisitionKindsTest, TheDiscreteProgramFollowsTheRecordingTheAutofocusAndTheLocations)
{
    struct Case
    {
        std::string name;
        int locations;
        int measurements;
        int riFireEach;
        AutofocusState autofocus;
        Lines program;
        int maxIterations;
    };
    const Lines softwareAutofocus = {"Autofocus", "Wait(AUTOFOCUS_DONE)"};
    const std::vector<Case> cases = {
        {"three locations", 3, 4, 1, AutofocusState::NO_AUTOFOCUS,
         joined({discreteStart, riSteps, shotSteps, catchSteps, moveSteps, endSteps}), 12},
        {"hardware autofocus", 3, 2, 1, AutofocusState::HARDWARE_AUTOFOCUS,
         joined({discreteStart, riSteps, shotSteps, catchSteps, moveSteps, endSteps}), 6},
        {"software autofocus", 3, 2, 1, AutofocusState::SOFTWARE_AUTOFOCUS,
         joined({discreteStart, riSteps, softwareAutofocus, shotSteps, catchSteps, moveSteps, endSteps}), 6},
        {"ri_fire_each 0", 3, 2, 0, AutofocusState::SOFTWARE_AUTOFOCUS,
         joined({discreteStart, shotSteps, moveSteps, endSteps}), 6},
        {"one location", 1, 5, 1, AutofocusState::NO_AUTOFOCUS,
         joined({discreteStart, riSteps, shotSteps, catchSteps, endSteps}), 5},
        {"one location without RI", 1, 5, 0, AutofocusState::NO_AUTOFOCUS, joined({discreteStart, shotSteps, endSteps}),
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AcquisitionSettings settings = discreteSettings(c.locations, c.measurements, c.riFireEach);
        Open<ZVAcquisitionRIFluoDiscrete> kind(settings, c.autofocus, focusOf(settings.locations()));
        EXPECT_EQ(kind.program(), c.program);
        EXPECT_EQ(kind.stopProgram(), Lines{"Finished"});
        EXPECT_EQ(kind.interpreter().maxIterations_, c.maxIterations);
        EXPECT_EQ(kind.pauseInterface().pauseStatus(), IPausable::RUNNING);
    }
}

TEST(AcquisitionKindsTest, TheLiveViewsAndTheContinuousRecordingHaveTheirPrograms)
{
    const FluoParameters gfp(FluoChannel::GFP, 1, FluoParameters::Seconds(0.05), 1, 50, DistanceMicrometres(0.0));
    Open<ZVAcquisitionWhiteLight> whiteLight;
    EXPECT_EQ(whiteLight.program(), (Lines{"StartWhiteLight", "WaitForever", "Code"}));
    EXPECT_EQ(whiteLight.stopProgram(), (Lines{"StopWhiteLight", "Finished"}));
    Open<ZVAcquisitionFluoContinuous> fluo(gfp);
    EXPECT_EQ(fluo.program(), (Lines{"StartFluo(GFP)", "WaitForever", "Code"}));
    EXPECT_EQ(fluo.stopProgram(), (Lines{"StopFluo", "Finished"}));
    // Both stand where the stage is: the one default location, no autofocus, the global area.
    for (ZVAcquisition_P* p : {&whiteLight.interpreter(), &fluo.interpreter()}) {
        EXPECT_EQ(p->locations_.size(), 1u);
        EXPECT_FALSE(p->locations_[0].well().isValid());
        EXPECT_EQ(p->autofocusHelper_.autofocusState(), AutofocusState::NO_AUTOFOCUS);
        EXPECT_EQ(p->maxIterations_, -1);
    }
    EXPECT_EQ(
        fluo.interpreter().locationShotHelper_.visit(fluo.locations()[0], Position()).fluoParameters(FluoChannel::GFP),
        gfp);

    Open<ZVAcquisitionRIContinuous> continuous(plate96(), LocationList(), 2s, 1800s, AutofocusState::NO_AUTOFOCUS,
                                               focusOf(LocationList()));
    EXPECT_EQ(continuous.program(),
              (Lines{"If(Code)", "StartHolos", "Send(RECALIBRATION_REQUIRED, 1800.000000)",
                     "Wait(RECALIBRATION_REQUIRED)", "StopHolos", "Try(INVALID_CALIBRATION)", "Calibrate",
                     "Wait(CALIBRATION_DONE)", "Catch(INVALID_CALIBRATION, Wait(WHITELIGHT_DONE))", "Clear"}));
    EXPECT_EQ(continuous.stopProgram(), (Lines{"StopHolos", "Finished"}));
    EXPECT_EQ(continuous.interpreter().maxIterations_, -1);
}

TEST(AcquisitionKindsTest, AnUnexpectedEndOfTheLiveViewsWaitLogsTheErrorAndLightsAgain)
{
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.05), 1, 50, DistanceMicrometres(0.0));
    struct Case
    {
        std::unique_ptr<ZVAcquisition> kind;
        ZVAcquisition_P* interpreter;
        std::string text;
        const char* request;
    };
    auto whiteLight = std::make_unique<Open<ZVAcquisitionWhiteLight>>();
    auto fluo = std::make_unique<Open<ZVAcquisitionFluoContinuous>>(dapi);
    std::vector<Case> cases;
    ZVAcquisition_P* w = &whiteLight->interpreter();
    ZVAcquisition_P* f = &fluo->interpreter();
    cases.push_back({std::move(whiteLight), w,
                     "Got an unexpected interrupt. WhiteLight should be stopped through stop();",
                     "requestStartWhiteLight"});
    cases.push_back({std::move(fluo), f,
                     "Got an unexpected interrupt. FluoContinuous should be stopped through stop();",
                     "requestStartFluoContinuous"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.text);
        SignalRecorder requests(c.kind->actionSignals_);
        c.kind->start();
        EXPECT_EQ(requests.spy(c.request).count(), 1);
        zv::test::LogCapture log;
        c.interpreter->guarded("test", [&] { c.interpreter->onEvent(E::ETERNITY); });
        const auto lines = log.matching(c.text);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::err);
        EXPECT_NE(lines[0].text.find(":"), std::string::npos);
        // The program goes on: the light is asked for again and the wait is back.
        EXPECT_EQ(requests.spy(c.request).count(), 2);
        EXPECT_FALSE(c.kind->isFinished());
        QSignalSpy finished(&c.kind->dataEvents_, &DataEvents::acquisitionFinished);
        c.kind->stop();
        EXPECT_EQ(finished.count(), 1);
    }
}

TEST(AcquisitionKindsTest, AContinuousRecordingShorterThanItsRecalibrationPeriodStopsItsHologramsAndFinishes)
{
    Open<ZVAcquisitionRIContinuous> kind(plate96(), LocationList(), 100ms, 1800s, AutofocusState::NO_AUTOFOCUS,
                                         focusOf(LocationList()));
    SignalRecorder requests(kind.actionSignals_);
    QSignalSpy finished(&kind.dataEvents_, &DataEvents::acquisitionFinished);
    kind.start();
    EXPECT_EQ(requests.spy("requestHologramsContinuous").count(), 1);
    EXPECT_EQ(kind.interpreter().waitingFor_, E::RECALIBRATION_REQUIRED);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(requests.spy("requestStopHologramsContinuous").count(), 1);
    EXPECT_EQ(requests.spy("requestCalibration").count(), 0);
    EXPECT_EQ(requests.spy("requestHologramsContinuous").count(), 1);
}

TEST(AcquisitionKindsTest, TheStopTimerOfTheContinuousRecordingIsArmedOnce)
{
    zv::test::LogCapture log;
    // Long enough for two passes of 10 ms on a loaded machine: the check needs a second pass.
    const auto total = 2s;
    Open<ZVAcquisitionRIContinuous> kind(plate96(), LocationList(), total, 10ms, AutofocusState::NO_AUTOFOCUS,
                                         focusOf(LocationList()));
    SignalRecorder requests(kind.actionSignals_);
    QSignalSpy finished(&kind.dataEvents_, &DataEvents::acquisitionFinished);
    // A timer armed after each pass's start, of the total duration: once the last of them has fired,
    // so would have any stop timer armed by a later pass.
    int markers = 0;
    int markersFired = 0;
    const auto armMarker = [&] {
        ++markers;
        QTimer::singleShot(total, Qt::PreciseTimer, [&markersFired] { ++markersFired; });
    };
    kind.start();
    armMarker();
    int calibrations = 0;
    while (finished.count() == 0) {
        ASSERT_TRUE(
            waitUntil([&] { return finished.count() == 1 || kind.interpreter().waitingFor_ == E::CALIBRATION_DONE; }));
        if (finished.count() == 1)
            break;
        ++calibrations;
        kind.onCalibrationReady(devices::calibration::CalibId(4), CalibrationQuality::High);
        armMarker();
    }
    ASSERT_GE(calibrations, 2);
    ASSERT_TRUE(waitUntil([&] { return markersFired == markers; }));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(log.contains("Cannot stop an already finished acquisition"));
    // Every pass restarted the holograms; none is left recording.
    const auto starts = requests.spy("requestHologramsContinuous").count();
    EXPECT_GE(starts, calibrations);
    EXPECT_GE(requests.spy("requestStopHologramsContinuous").count(), starts);
}

TEST(AcquisitionKindsTest, AFailedRecalibrationIsCaughtAndTheRecordingGoesOn)
{
    zv::test::LogCapture log;
    Open<ZVAcquisitionRIContinuous> kind(plate96(), LocationList(), 3600s, 10ms, AutofocusState::NO_AUTOFOCUS,
                                         focusOf(LocationList()));
    SignalRecorder requests(kind.actionSignals_);
    QSignalSpy toSave(&kind.dataEvents_, &DataEvents::newFrameDataWhiteLightImageToSave);
    kind.start();
    ASSERT_TRUE(waitUntil([&] { return kind.interpreter().waitingFor_ == E::CALIBRATION_DONE; }));
    EXPECT_EQ(requests.spy("requestCalibration").count(), 1);
    kind.onCalibrationFailed();
    EXPECT_EQ(kind.interpreter().waitingFor_, E::WHITELIGHT_DONE);
    EXPECT_EQ(requests.spy("requestStartWhiteLight").count(), 1);
    kind.onNewWhiteLightImage(PlaneData<unsigned char>(8, 8));
    EXPECT_EQ(toSave.count(), 1);
    EXPECT_EQ(requests.spy("requestStopWhiteLight").count(), 1);
    // The next pass records again and waits for the next recalibration.
    EXPECT_EQ(requests.spy("requestHologramsContinuous").count(), 2);
    EXPECT_EQ(kind.interpreter().waitingFor_, E::RECALIBRATION_REQUIRED);
    EXPECT_TRUE(kind.interpreter().catchPositions_.empty());
    EXPECT_FALSE(log.contains("Unhandled error event"));
    EXPECT_FALSE(kind.isFinished());
    // The next recalibration is guarded again. The location failed before, so its calibration
    // fails at once, through a call queued behind the wait for CALIBRATION_DONE: that wait lasts
    // one turn of the event loop, and is seen where the failure arrives, not between turns.
    std::optional<E> waitingAtTheFailure;
    std::size_t framesAtTheFailure = 0;
    QObject::connect(&kind.actionSignals_, &Actions::requestStartWhiteLight, &kind, [&] {
        waitingAtTheFailure = kind.interpreter().waitingFor_;
        framesAtTheFailure = kind.interpreter().catchPositions_.size();
    });
    ASSERT_TRUE(waitUntil([&] { return requests.spy("requestStartWhiteLight").count() == 2; }));
    EXPECT_EQ(waitingAtTheFailure, E::CALIBRATION_DONE);
    EXPECT_EQ(framesAtTheFailure, 1u);
    EXPECT_EQ(requests.spy("requestCalibration").count(), 1);
    EXPECT_EQ(kind.interpreter().waitingFor_, E::WHITELIGHT_DONE);
    EXPECT_TRUE(kind.interpreter().catchPositions_.empty());
    EXPECT_FALSE(log.contains("Unhandled error event"));
    // A stop while the failure's white light is awaited ends the recording once the image came.
    QSignalSpy finished(&kind.dataEvents_, &DataEvents::acquisitionFinished);
    kind.stop();
    EXPECT_EQ(finished.count(), 0);
    kind.onNewWhiteLightImage(PlaneData<unsigned char>(8, 8));
    EXPECT_EQ(toSave.count(), 2);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(kind.isFinished());
}

// ---- custom acquisitions ----

SetupMetadata oneLocationSetup()
{
    AcquisitionSettings settings = discreteSettings(1, 1, 1);
    return SetupMetadata(settings, "SetupMetadata");
}

TEST(CustomAcquisitionTest, CopiesOfParametersOwnClonesOfTheirActions)
{
    CustomAcquisitionParameters original(oneLocationSetup(), 4);
    original.actions.push_back(std::make_unique<StartHolosAction>());
    original.actions.push_back(
        std::make_unique<ConditionalAction>(new WaitForEventAction(E::WAKE_UP), [] { return true; }));
    original.stopActions.push_back(std::make_unique<StopHolosAction>());
    auto copy = std::make_unique<CustomAcquisitionParameters>(original);
    EXPECT_EQ(copy->iterationCountBeforeStop, 4);
    EXPECT_EQ(describe(copy->actions), (Lines{"StartHolos", "If(Wait(WAKE_UP))"}));
    EXPECT_EQ(describe(copy->stopActions), (Lines{"StopHolos"}));
    EXPECT_NE(copy->actions[1].get(), original.actions[1].get());
    EXPECT_NE(dynamic_cast<ConditionalAction&>(*copy->actions[1]).action.get(),
              dynamic_cast<ConditionalAction&>(*original.actions[1]).action.get());
    // Changing and then destroying the copy leaves the original whole (AddressSanitizer reads it).
    copy->actions.clear();
    copy->actions.push_back(std::make_unique<FinishedAction>());
    copy.reset();
    EXPECT_EQ(describe(original.actions), (Lines{"StartHolos", "If(Wait(WAKE_UP))"}));
    EXPECT_EQ(describe(original.stopActions), (Lines{"StopHolos"}));
    EXPECT_TRUE(dynamic_cast<ConditionalAction&>(*original.actions[1]).condition());
    // The default record: no limit, nothing to run.
    const CustomAcquisitionParameters defaults;
    EXPECT_EQ(defaults.iterationCountBeforeStop, -1);
    EXPECT_TRUE(defaults.actions.empty());
    EXPECT_TRUE(defaults.stopActions.empty());
}

TEST(CustomAcquisitionTest, TheStopListIsTheRecordsOrASingleFinishedAction)
{
    CustomAcquisitionParameters parameters(oneLocationSetup(), -1);
    parameters.actions.push_back(std::make_unique<StartHolosAction>());
    parameters.actions.push_back(std::make_unique<WaitForeverAction>());
    EXPECT_EQ(fromParameters(parameters, focusOf(parameters.settings.acquisitionSettings().locations()))->stopProgram(),
              Lines{"Finished"});

    parameters.stopActions.push_back(std::make_unique<StopHolosAction>());
    parameters.stopActions.push_back(std::make_unique<StopWhiteLightAction>());
    parameters.stopActions.push_back(std::make_unique<FinishedAction>());
    auto kind = fromParameters(parameters, focusOf(parameters.settings.acquisitionSettings().locations()));
    EXPECT_EQ(kind->program(), (Lines{"StartHolos", "WaitForever"}));
    EXPECT_EQ(kind->stopProgram(), (Lines{"StopHolos", "StopWhiteLight", "Finished"}));
    // The acquisition runs clones: the record keeps its own.
    EXPECT_NE(kind->interpreter().actions_[0].get(), parameters.actions[0].get());
    SignalRecorder requests(kind->actionSignals_);
    QSignalSpy finished(&kind->dataEvents_, &DataEvents::acquisitionFinished);
    kind->start();
    kind->stop();
    EXPECT_EQ(requests.spy("requestStopHologramsContinuous").count(), 1);
    EXPECT_EQ(requests.spy("requestStopWhiteLight").count(), 1);
    EXPECT_EQ(finished.count(), 1);
}

TEST(CustomAcquisitionTest, TheIterationCountLimitsThePassesAndMinusOneRunsUntilStopped)
{
    for (const int count : {3, -1}) {
        SCOPED_TRACE(count);
        CustomAcquisitionParameters parameters(oneLocationSetup(), count);
        int passes = 0;
        parameters.actions.push_back(std::make_unique<CodeExecutionAction>([&passes] { ++passes; }));
        parameters.actions.push_back(std::make_unique<SendEventAfterDelayAction>(E::WAKE_UP, 0s));
        parameters.actions.push_back(std::make_unique<WaitForEventAction>(E::WAKE_UP));
        auto kind = fromParameters(parameters, focusOf(parameters.settings.acquisitionSettings().locations()));
        QSignalSpy finished(&kind->dataEvents_, &DataEvents::acquisitionFinished);
        kind->start();
        if (count > 0) {
            ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
            EXPECT_EQ(passes, count);
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return passes >= 20; }));
        EXPECT_EQ(finished.count(), 0);
        kind->stop();
        EXPECT_EQ(finished.count(), 1);
    }
    // The short constructor: default plate and location, software autofocus.
    Open<CustomAcquisition> plain{ParametrizedAreaList(ParametrizedArea(FluoParametersList()))};
    EXPECT_EQ(plain.interpreter().autofocusHelper_.autofocusState(), AutofocusState::SOFTWARE_AUTOFOCUS);
    EXPECT_EQ(plain.locations().size(), 1u);
    EXPECT_FALSE(plain.wellPlate().isValid());
}

} // namespace
} // namespace zv::acquisition::procedure::test
