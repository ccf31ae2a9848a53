// The microscope facade's requests: each start request reaches its operation state from idle
// through the device thread, stop requests end the continuous operations, the calibration
// requests set up their procedure first, the abort flag, the focus offsets and the forwarded calls.

#include "FacadeFixture.h"
#include "TestCalibrationHelper.h"

#include <devices/state/AutofocusState2.h>
#include <devices/state/DacTuningState.h>
#include <devices/state/FluoContinuous.h>
#include <devices/state/FluoOne.h>
#include <devices/state/HardwareAutofocusSnapshotState.h>
#include <devices/state/HardwareAutofocusState.h>
#include <devices/state/HoloContinuous.h>
#include <devices/state/HoloOneState.h>
#include <devices/state/SensitivityCalibration.h>
#include <devices/state/WhiteLight.h>
#include <devices/state/calibration/CalibrationCheckingState.h>
#include <devices/state/calibration/CalibrationFromExisting.h>
#include <devices/state/calibration/FullCalibrationState.h>

#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/MipSettings.h>

#include <atomic>
#include <future>

#include <functional>
#include <string>

namespace zv::devices::test {
namespace {

zv::FluoParameters fluoParameters(zv::FluoChannel channel, int intensity)
{
    return zv::FluoParameters(channel, 1, zv::FluoParameters::Seconds(0.25), 3, intensity,
                              zv::DistanceMicrometres(0.0));
}

class OperationsTest : public FacadeTest
{
protected:
    void SetUp() override
    {
        FacadeTest::SetUp();
        wireAutofocus(AutofocusType::Hardware);
        reachIdle();
        microscope->setDevicesReady(true); // operations return through checkReady to idle
    }
};

struct RequestCase
{
    const char* name;
    std::function<void(Morvane&)> request;
    std::function<QState*(Morvane_P&)> state;
    const char* started;                // the facade's signal on entry, or ""
    const char* stopped;                // on exit, or ""
    std::function<void(Morvane&)> stop; // a stop request, or none: the operation finishes by itself
};

class RequestTest : public OperationsTest, public ::testing::WithParamInterface<RequestCase>
{
};

TEST_P(RequestTest, AStartRequestFromIdleEntersItsStateAndTheOperationReturnsToIdle)
{
    const RequestCase& c = GetParam();
    QState* state = c.state(*d);
    // An operation may end by itself before this thread looks (a DAC tuning that skips, a check
    // without a calibration helper): its entry is what shows that it ran.
    const std::string name = state->objectName().toStdString();
    const int entries = probe->entryCount(name);
    c.request(*microscope);
    ASSERT_TRUE(probe->waitEntries(name, entries + 1));
    if (*c.started != '\0') {
        EXPECT_EQ(recorder->count(c.started), 1);
    }
    if (c.stop) {
        c.stop(*microscope);
    } else {
        finishOperation(state);
    }
    ASSERT_TRUE(probe->waitEntries("idle", 2));
    if (*c.stopped != '\0') {
        EXPECT_EQ(recorder->count(c.stopped), 1);
    }
    EXPECT_FALSE(log.contains("Cannot send"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestTest,
    ::testing::Values(
        RequestCase{"recordHologramsSet", [](Morvane& m) { m.recordHologramsSet(); },
                    [](Morvane_P& p) -> QState* { return p.holoOne; }, "hologramSingleSetStarted",
                    "hologramSingleSetStopped", nullptr},
        RequestCase{"recordHologramsContinuous", [](Morvane& m) { m.recordHologramsContinuous(); },
                    [](Morvane_P& p) -> QState* { return p.holoContinuous; }, "hologramContinuousStarted",
                    "hologramContinuousStopped", [](Morvane& m) { m.stopRecordHologramsContinuous(); }},
        RequestCase{"doFluoShot", [](Morvane& m) { m.doFluoShot(fluoParameters(zv::FluoChannel::GFP, 40)); },
                    [](Morvane_P& p) -> QState* { return p.fluoShot; }, "fluoShotStarted", "fluoShotStopped", nullptr},
        RequestCase{"startFluo", [](Morvane& m) { m.startFluo(fluoParameters(zv::FluoChannel::RFP, 20)); },
                    [](Morvane_P& p) -> QState* { return p.fluoContinuous; }, "fluoContinuousStarted",
                    "fluoContinuousStopped", [](Morvane& m) { m.stopFluo(); }},
        RequestCase{"startWhiteLight", [](Morvane& m) { m.startWhiteLight(); },
                    [](Morvane_P& p) -> QState* { return p.whiteLight; }, "whiteLightStarted", "whiteLightStopped",
                    [](Morvane& m) { m.stopWhiteLight(); }},
        // With a spot reference: without one the autofocus ends at once, before it can be seen active.
        RequestCase{"startAutofocus",
                    [](Morvane& m) {
                        m.startAutofocus(std::array<double, 2>{300.0, 200.0});
                    },
                    [](Morvane_P& p) -> QState* { return p.hardwareAutofocus; }, "", "autofocusDone", nullptr},
        RequestCase{"startCalibration", [](Morvane& m) { m.startCalibration(); },
                    [](Morvane_P& p) -> QState* { return p.fullCalibration; }, "", "", nullptr},
        RequestCase{"startCalibrationFromExisting",
                    [](Morvane& m) {
                        m.startCalibrationFromExisting(calibration::CalibId(3), false, zv::CalibrationQuality::Poor);
                    },
                    [](Morvane_P& p) -> QState* { return p.calibrationFromExisting; }, "", "", nullptr},
        RequestCase{"startCheckCalibration", [](Morvane& m) { m.startCheckCalibration(calibration::CalibId(4)); },
                    [](Morvane_P& p) -> QState* { return p.calibrationChecking; }, "", "", nullptr},
        RequestCase{"startDacTuning", [](Morvane& m) { m.startDacTuning(); },
                    [](Morvane_P& p) -> QState* { return p.dacTuning; }, "", "dacTuningDone", nullptr},
        RequestCase{"startHardwareAutofocusShot", [](Morvane& m) { m.startHardwareAutofocusShot(); },
                    [](Morvane_P& p) -> QState* { return p.hardwareAutofocusSnapshot; }, "hardwareAutofocusShotStarted",
                    "hardwareAutofocusShotStopped", nullptr},
        RequestCase{"startSensitivityCalibration", [](Morvane& m) { m.startSensitivityCalibration(); },
                    [](Morvane_P& p) -> QState* { return p.sensitivityCalibration; }, "sensitivityCalibrationStarted",
                    "sensitivityCalibrationStopped", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OperationsTest, RequestsFromAnotherThreadReturnBeforeTheWorkRuns)
{
    // The device thread is held: the request is only queued when the call returns.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    d->runOnDeviceThread([released] { released.wait(); });
    microscope->recordHologramsSet();
    EXPECT_TRUE(d->isStateActive(d->idle));
    EXPECT_EQ(recorder->count("hologramSingleSetStarted"), 0);
    release.set_value();
    ASSERT_TRUE(recorder->waitCount("hologramSingleSetStarted", 1));
    EXPECT_TRUE(log.contains("Record hologram set", spdlog::level::debug));
}

TEST_F(OperationsTest, ARecordingRequestDuringAContinuousRecordingStartsNothingAndEndsAtOnce)
{
    microscope->recordHologramsContinuous();
    ASSERT_TRUE(probe->waitActive(d->holoContinuous));
    EXPECT_TRUE(microscope->isHologramsContinuousOn());
    microscope->recordHologramsSet();
    // The caller waiting for the set's end is answered.
    ASSERT_TRUE(recorder->waitCount("hologramSingleSetStopped", 1));
    microscope->runAndWait([] {});
    EXPECT_EQ(recorder->count("hologramSingleSetStarted"), 0);
    EXPECT_EQ(probe->entryCount("HoloOne"), 0);
    EXPECT_TRUE(log.contains("Holo one requested while the microscope is not idle", spdlog::level::err));
    EXPECT_TRUE(microscope->isHologramsContinuousOn());
    microscope->stopRecordHologramsContinuous();
    ASSERT_TRUE(probe->waitEntries("idle", 2));
    EXPECT_FALSE(microscope->isHologramsContinuousOn());
}

TEST_F(OperationsTest, FluoRequestsStoreTheirParametersBeforeTheStart)
{
    struct Case
    {
        const char* name;
        std::function<void(Morvane&, const zv::FluoParameters&)> request;
        std::function<void(Morvane&)> stop;
        QState* state;
    };
    for (const Case& c :
         {Case{"shot", [](Morvane&m, const zv::FluoParameters&p) { m.doFluoShot(p); }, nullptr, d->fluoShot},
          Case{"continuous", [](Morvane&m, const zv::FluoParameters&p) { m.startFluo(p); },
               [](Morvane&m) { m.stopFluo(); }, d->fluoContinuous}}) {
        SCOPED_TRACE(c.name);
        const int idleEntries = probe->entryCount("idle");
        const zv::FluoParameters parameters = fluoParameters(zv::FluoChannel::OFP, 55);
        c.request(*microscope, parameters);
        ASSERT_TRUE(probe->waitActive(c.state));
        microscope->runAndWait([this] {
            EXPECT_EQ(d->fluoParameters.fluoChannel(), zv::FluoChannel::OFP);
            EXPECT_EQ(d->fluoParameters.intensity().value(), 55);
        });
        if (c.stop) {
            c.stop(*microscope);
        } else {
            finishOperation(c.state);
        }
        ASSERT_TRUE(probe->waitEntries("idle", idleEntries + 1));
    }
    EXPECT_TRUE(log.contains("FluoShot with params: ", spdlog::level::debug));
    EXPECT_EQ(log.matching("FluoShot with params: ").size(), 1u);
}

TEST_F(OperationsTest, PreCheckAndCalibrationFromExistingDifferOnlyInThePreCheckFlagAndTheirLog)
{
    struct Case
    {
        const char* name;
        void (Morvane::*request)(calibration::CalibId, bool, zv::CalibrationQuality);
        bool preCheckOnly;
        const char* logLine;
    };
    for (const Case& c :
         {Case{"fromExisting", &Morvane::startCalibrationFromExisting, false, "Starting Calib From Existing"},
          Case{"preCheck", &Morvane::startCalibrationPreCheck, true, "Starting Calib Pre Check"}}) {
        SCOPED_TRACE(c.name);
        log.clear();
        const int idleEntries = probe->entryCount("idle");
        const int refreshEntries = probe->entryCount("calibrationFromExisting");
        (microscope.get()->*c.request)(calibration::CalibId(12), true, zv::CalibrationQuality::Bad);
        // Without a calibration helper the refresh fails as soon as it is entered.
        ASSERT_TRUE(probe->waitEntries("calibrationFromExisting", refreshEntries + 1));
        microscope->runAndWait([this, &c] {
            EXPECT_EQ(d->calibrationFromExisting->currentCalibId(), calibration::CalibId(12));
            EXPECT_TRUE(d->calibrationFromExisting->currentCalibFlag());
            EXPECT_EQ(d->calibrationFromExisting->currentQuality(), zv::CalibrationQuality::Bad);
            EXPECT_EQ(d->calibrationFromExisting->preCheckOnly(), c.preCheckOnly);
        });
        EXPECT_TRUE(log.contains(c.logLine, spdlog::level::debug));
        EXPECT_EQ(log.matching("Starting Calib").size(), 1u);
        finishOperation(d->calibrationFromExisting);
        ASSERT_TRUE(probe->waitEntries("idle", idleEntries + 1));
    }
}

TEST_F(OperationsTest, ACalibrationCheckRunsForTheGivenCalibration)
{
    microscope->startCheckCalibration(calibration::CalibId(21));
    // Without a calibration helper the check is refused at once; the entry shows that it ran.
    ASSERT_TRUE(probe->waitEntries(d->calibrationChecking->objectName().toStdString(), 1));
    microscope->runAndWait([this] {
        EXPECT_EQ(d->calibrationChecking->currentCalibId(), calibration::CalibId(21));
        EXPECT_TRUE(d->calibrationChecking->currentCalibFlag());
    });
}

TEST_F(OperationsTest, AbortAndStopRaiseTheAbortFlagFromTheCallersThread)
{
    struct Case
    {
        const char* name;
        std::function<void(Morvane&)> request;
        bool logged;
    };
    for (const Case& c : {Case{"abortOperation", [](Morvane& m) { m.abortOperation(); }, true},
                          Case{"onStopAcquisitionRequest", [](Morvane& m) { m.onStopAcquisitionRequest(); }, false}}) {
        SCOPED_TRACE(c.name);
        log.clear();
        d->abortRequested = false;
        c.request(*microscope);
        EXPECT_TRUE(d->abortRequested.load()); // set before the call returns
        EXPECT_EQ(log.contains("Abort Operation requested", spdlog::level::debug), c.logged);
    }
}

TEST_F(OperationsTest, FocusOffsetsComeFromTheConfiguredTable)
{
    // The test helper's table: "WL" 0 um, "DAPI" 1.5 um, "Cy5" -2 um.
    microscope->runAndWait([this] { d->focusOffsets["WL"] = 0.75; });
    EXPECT_DOUBLE_EQ(microscope->dzRIToFluo(zv::FluoChannel::DAPI).count(), 1.5);
    EXPECT_DOUBLE_EQ(microscope->dzRIToFluo(zv::FluoChannel::RFP).count(), -2.0); // displayed as "Cy5"
    EXPECT_DOUBLE_EQ(microscope->dzRIToWL().count(), 0.75);

    for (const zv::FluoChannel channel : {zv::FluoChannel::GFP, zv::FluoChannel::INVALID}) {
        SCOPED_TRACE(static_cast<int>(channel));
        EXPECT_DOUBLE_EQ(microscope->dzRIToFluo(channel).count(), 0.0);
    }
    microscope->runAndWait([this] {
        EXPECT_EQ(d->focusOffsets.size(), 3u);
        EXPECT_EQ(d->focusOffsets.count("FITC"), 0u);
    });
    // On the device thread itself the answer comes at once.
    microscope->runAndWait([this] { EXPECT_DOUBLE_EQ(microscope->dzRIToFluo(zv::FluoChannel::DAPI).count(), 1.5); });
}

TEST_F(OperationsTest, TheWellPlateReachesTheCalibrationHelper)
{
    microscope->setWellplateUuid("before-any-helper"); // no helper yet: nothing to tell
    microscope->setCalibrationHelper(std::make_shared<TestCalibrationHelper>());
    microscope->setWellplateUuid("6f1c2a0e-plate");
    EXPECT_EQ(microscope->wellplateUuid(), "6f1c2a0e-plate");
}

TEST_F(OperationsTest, InvalidatingHologramsMarksTheAnalysersDataInvalid)
{
    microscope->invalidateHolograms();
    microscope->runAndWait([this] {
        using Level = HologramsAnalyser::Level;
        for (const Level level : {Level::TM1, Level::OPD3, Level::CHECK, Level::POLAR})
            EXPECT_FALSE(d->analyser.hasData(level));
    });
}

TEST_F(OperationsTest, AutofocusVolumeGeneratorCallsReachTheAutofocusState)
{
    std::atomic<int> resets{0};
    std::atomic<int> setups{0};
    QObject::connect(
        d->autofocus, &state::AutofocusState2::resetVolGenerator, d->autofocus, [&resets] { ++resets; },
        Qt::DirectConnection);
    QObject::connect(
        d->autofocus, &state::AutofocusState2::setupVolGenerator, d->autofocus, [&setups] { ++setups; },
        Qt::DirectConnection);
    microscope->resetAutofocusVolGenerator();
    const zv::AlgorithmSettings settings(zv::makeDefaultReconstructionData(), zv::makeDefaultReconstructionSettings(),
                                         zv::makeDefaultRegularizationSettings(), zv::MipSettings());
    microscope->setupAutofocusVolGenerator(settings, zv::VolumeGeneratorType::CPU);
    microscope->runAndWait([] {});
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(setups, 1);
}

} // namespace
} // namespace zv::devices::test
