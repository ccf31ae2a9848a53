// The acquisition machine through the Api on the emulated microscope: where it rests when the
// process cannot acquire and what the user is told, the way to idle, one activity at a time, the
// microscope's warnings and capabilities, and the exit during an acquisition.

#include <acquisition/testing/ApiHarness.h>
#include "AcquisitionTestData.h"

#include <acquisition/StageControl.h>
#include <acquisition/StageWrapper.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/FluoSetupState.h>
#include <acquisition/state/FluoShotState.h>
#include <acquisition/state/WhiteLightState.h>

#include <cuda/Cuda.h>
#include <cuda/HostPlatform.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <devices/Morvane.h>
#include <foundation/ThreadUtils.h>
#include <logging/Logger.h>
#include <properties/ValidationError.h>
#include <testsupport/CallOnLogLine.h>
#include <testsupport/Gate.h>
#include <testsupport/ScopedLogLevel.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const std::string cantAcquireTitle = "Acquisition And Reconstruction are disabled";

/// The position in the log of the first line holding text; -1 when none does.
int lineOf(const zv::test::LogCapture& log, const std::string& text)
{
    const auto lines = log.lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].text.find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

class ApiMachineTest : public ApiTest
{
protected:
    void start(ZvModel model = ZvModel::ZVK2)
    {
        startMicroscope(model);
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override
    {
        ApiTest::TearDown();
        // The device thread that logged through it is gone.
        if (m_toolsSink)
            std::erase(logger::getLogger("Tools")->sinks(), m_toolsSink);
    }

    /// Calls call on the thread that logs a state line of the "Tools" logger holding text, from
    /// now on (before the microscope starts: the logger's sinks change while no other thread
    /// logs). The states log their entries and exits at trace level.
    void onStateLine(const std::string& text, std::function<void()> call)
    {
        m_toolsSink = std::make_shared<zv::test::CallOnLogLine>(text, std::move(call));
        logger::getLogger("Tools")->sinks().push_back(m_toolsSink);
    }

private:
    std::shared_ptr<zv::test::CallOnLogLine> m_toolsSink;
};

TEST_F(ApiMachineTest, WithoutGpuTheMachineRestsInIdleCantAcquireAndTheWarningComesOnceOverTwoRuns)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    gpu::HostPlatform none;
    none.devices.clear();
    std::string reason;
    {
        gpu::ScopedHostPlatform noGpu(none);
        zv::Cuda::init();
        ASSERT_LT(zv::Cuda::device(), 0);
        reason = zv::Cuda::errorString();
        ASSERT_FALSE(reason.empty());
        // The user ticks "Don't show this again".
        callbacks.ticks[cantAcquireTitle] = true;
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            makeApi();
            ASSERT_TRUE(reach(api->idleCantAcquireState()));
            EXPECT_EQ(entered, Strings{"idleCantAcquire"});
            EXPECT_TRUE(log.contains("Can acquire: false (" + reason + ")", spdlog::level::info));
            // Nothing starts from there.
            api->startWhiteLight();
            EXPECT_TRUE(api->idleCantAcquireState()->active());
            api.reset();
        }
    }
    zv::Cuda::init();
    ASSERT_EQ(callbacks.prompts.size(), 1u);
    EXPECT_EQ(callbacks.prompts[0].kind, "checkbox");
    EXPECT_EQ(callbacks.prompts[0].title, cantAcquireTitle);
    EXPECT_EQ(callbacks.prompts[0].text, reason);
    EXPECT_EQ(callbacks.prompts[0].detail, "");
}

TEST_F(ApiMachineTest, FirmwareFailuresAndLostConnectionsWarnOnlyThePrimaryInstance)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    const ZVError error = devices::Morvane::makeTimeoutError();
    for (const bool primary : {true, false}) {
        SCOPED_TRACE(primary ? "primary" : "secondary");
        callbacks.prompts.clear();
        log.clear();
        makeApi(true, primary);
        const QAbstractState* resting = primary ? api->idleState() : api->idleCantAcquireState();
        ASSERT_TRUE(reach(resting));
        if (primary) {
            EXPECT_TRUE(log.contains("Can acquire: true ()"));
            EXPECT_TRUE(callbacks.prompts.empty());
        } else {
            EXPECT_TRUE(log.contains("Can acquire: false (Another program is already controlling the device.)"));
            ASSERT_EQ(callbacks.prompts.size(), 1u);
            EXPECT_EQ(callbacks.prompts[0].title, cantAcquireTitle);
            EXPECT_EQ(callbacks.prompts[0].text, "Another program is already controlling the device.");
            callbacks.prompts.clear();
        }
        QSignalSpy capabilities(api.get(), &Api::morvaneCapabilitiesChanged);
        emit microscope->info().firmwareUpdateFailed(error);
        emit microscope->connectionLost(error);
        ASSERT_TRUE(runUntil([&] { return capabilities.count() == 2; }, 10s));
        if (primary) {
            ASSERT_EQ(callbacks.prompts.size(), 2u);
            for (const auto& prompt : callbacks.prompts) {
                EXPECT_EQ(prompt.kind, "buttons");
                EXPECT_EQ(prompt.title, error.problem);
                EXPECT_EQ(prompt.text, error.userAction);
                EXPECT_EQ(prompt.detail, error.explanation);
            }
            // The lost connection took idle back to wait for the device, which found it ready.
            ASSERT_TRUE(reach(api->idleState()));
            EXPECT_EQ(entered, (Strings{"waitForDevice", "idle", "waitForDevice", "idle"}));
        } else {
            EXPECT_TRUE(callbacks.prompts.empty());
            EXPECT_TRUE(api->idleCantAcquireState()->active());
        }
        api.reset();
    }
}

TEST_F(ApiMachineTest, WithAcquisitionDisabledItSaysSoRestsWithoutWarningAndHardwareAutofocusRequestsAreLogged)
{
    start(ZvModel::ZVK1);
    ASSERT_FALSE(HasFatalFailure());
    makeApi(false, true);
    ASSERT_TRUE(reach(api->idleCantAcquireState()));
    const int disabled = lineOf(log, "Acquisition disabled");
    const int decision = lineOf(log, "Can acquire: false ()");
    ASSERT_GE(disabled, 0);
    EXPECT_GT(decision, disabled);
    EXPECT_TRUE(callbacks.prompts.empty());

    // This model has no hardware autofocus.
    ASSERT_FALSE(api->hasHardwareAutofocus());
    log.clear();
    api->takeHardwareAutofocusShot();
    api->requestHardwareAutofocus(FocusInfo::Coordinates(std::make_pair(1.0, 2.0)));
    api->calibrateSensitivity();
    EXPECT_EQ(log.matching("Device has no HWAF capability").size(), 3u);
    EXPECT_TRUE(log.contains("Device has no HWAF capability", spdlog::level::err));
    api->startOfflineReconstruction({});
    EXPECT_TRUE(log.contains("called Api::startOfflineReconstruction() while offline reconstruction not needed",
                             spdlog::level::err));
}

TEST_F(ApiMachineTest, AReadyMicroscopeTakesTheMachineToIdleAtOnceAndTheApiFollowsItsStage)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    flushSignals();
    const int idleBefore = recorder->count("idleEntered");
    makeApi();
    EXPECT_FALSE(api->waitForDeviceState()->active());
    ASSERT_TRUE(reach(api->idleState()));
    EXPECT_EQ(entered, (Strings{"waitForDevice", "idle"}));
    flushSignals();
    EXPECT_EQ(recorder->count("idleEntered"), idleBefore);
    EXPECT_EQ(api->gridscanOverlap(), appConfig->gridscan.overlap);

    EXPECT_EQ(api->wellplate(), nullptr);
    WellPlate plate = fixtures::cataloguePlate(stage::WellplateCatalogue::model96Wells6mm);
    api->setWellplate(&plate);
    EXPECT_EQ(api->wellplate(), &plate);
    api->setWellplate(nullptr);
    EXPECT_EQ(api->wellplate(), nullptr);

    // The stage came up before the Api: its coordinate system is the catalogue's from the start.
    EXPECT_TRUE(api->wellplateCatalogue().coordinates() == microscope->stageCoordinateSystem());
    QSignalSpy capabilities(api.get(), &Api::morvaneCapabilitiesChanged);
    emit microscope->updateMotorisedStagePresence(true);
    ASSERT_TRUE(runUntil([&] { return capabilities.count() == 1; }, 10s));
    EXPECT_TRUE(api->wellplateCatalogue().coordinates() == microscope->stageCoordinateSystem());
    emit microscope->updateMotorisedStagePresence(false);
    ASSERT_TRUE(runUntil([&] { return capabilities.count() == 2; }, 10s));
    log.clear();
    EXPECT_TRUE(api->wellplateCatalogue().coordinates() == CoordinateSystem());
    EXPECT_TRUE(log.contains("Using wellplate catalogue with empty coordinate system", spdlog::level::warn));

    // The estimate is the one of the microscope's model.
    const AcquisitionSettings settings(AcquisitionSettings::Seconds(60.0), 3, -1, 1, "No medium", RIType(1.33), false,
                                       FluoParametersList(), boost::filesystem::path((m_dir / "run.vol").string()));
    const EstimatedDuration estimate = api->estimatedDuration(settings);
    const EstimatedDuration expected =
        acquisition::estimatedDuration(settings, modelFromId(microscope->description().model().value()));
    EXPECT_EQ(estimate.totalDuration.count(), expected.totalDuration.count());
    EXPECT_EQ(estimate.cycleDuration.count(), expected.cycleDuration.count());

    log.clear();
    api->printStateMachine();
    EXPECT_TRUE(log.contains("Acquisition state machine:\n"));
    EXPECT_TRUE(log.contains("RiFluoAcquisition"));

    // Another filter configuration of the fluorescence module is announced once it is applied.
    const devices::CapabilitiesDescription before = api->capabilities();
    std::string other;
    for (const auto& configuration : before.availableFluoFilters())
        if (configuration.configName().value() != before.selectedFluoFilterConfiguration().value())
            other = configuration.configName().value();
    ASSERT_FALSE(other.empty());
    std::vector<std::string> selected;
    QObject::connect(api.get(), &Api::morvaneCapabilitiesChanged, api.get(),
                     [&selected](const devices::CapabilitiesDescription& announced) {
                         selected.push_back(announced.selectedFluoFilterConfiguration().value());
                     });
    api->changeFluoConfiguration(QString::fromStdString(other));
    ASSERT_TRUE(runUntil([&] { return selected.size() == 1; }, 10s));
    EXPECT_EQ(selected[0], other);
}

TEST_F(ApiMachineTest, OneActivityRunsAtATimeAndWhiteLightAndFluorescenceSetUpHandOverDirectly)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    makeApi();
    ASSERT_TRUE(reach(api->idleState()));
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.05), 1, 50, DistanceMicrometres(0.0));

    api->startWhiteLight();
    ASSERT_TRUE(reach(api->whiteLightState()));
    // Only idle starts a shot.
    api->takeFluoShot(dapi);
    EXPECT_TRUE(api->whiteLightState()->active());
    api->startFluoSetup(dapi);
    ASSERT_TRUE(reach(api->fluoSetupState()));
    api->startWhiteLight();
    ASSERT_TRUE(reach(api->whiteLightState()));
    api->stopWhiteLight();
    ASSERT_TRUE(reach(api->idleState()));
    EXPECT_EQ(entered, (Strings{"waitForDevice", "idle", "whiteLight", "fluoSetup", "whiteLight", "idle"}));

    // A shot ends in idle whatever its outcome; the set-up is not taken meanwhile.
    entered.clear();
    const FluoParameters longer(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.5), 1, 50, DistanceMicrometres(0.0));
    api->takeFluoShot(longer);
    ASSERT_TRUE(api->fluoShotState()->active());
    api->startFluoSetup(longer);
    api->startWhiteLight();
    EXPECT_TRUE(api->fluoShotState()->active());
    ASSERT_TRUE(reach(api->idleState()));
    EXPECT_EQ(entered, (Strings{"fluoShot", "idle"}));

    // The set-up ends on request.
    entered.clear();
    api->startFluoSetup(dapi);
    ASSERT_TRUE(reach(api->fluoSetupState()));
    api->stopFluoSetup();
    ASSERT_TRUE(reach(api->idleState()));
    // The stop resets the device on its thread while the machine goes to idle: when the reset
    // comes first, idle finds the device busy and waits for it once.
    ASSERT_TRUE(runUntil([&] { return microscope->isReady() && api->idleState()->active(); }, 20s));
    const Strings direct{"fluoSetup", "idle"};
    const Strings throughTheReset{"fluoSetup", "idle", "waitForDevice", "idle"};
    EXPECT_TRUE(entered == direct || entered == throughTheReset) << ::testing::PrintToString(entered);
}

// White light, the fluorescence set-up, white light again and its stop, all asked while the device
// thread is held: the microscope then runs the four activities' requests one after the other, and
// the first white light's stop passes its check of readiness while the second white light is
// already finishing. That finishing ends on the check that follows its own stop: the machine is
// back in idle only once the microscope has stopped the second white light.
TEST_F(ApiMachineTest, AFinishingWhiteLightEndsOnTheCheckAfterItsOwnStopNotOnAnEarlierActivitys)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    makeApi();
    ASSERT_TRUE(reach(api->idleState()));
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.05), 1, 50, DistanceMicrometres(0.0));
    // Counted on this thread, in the order of the microscope's signals to the machine.
    int stops = 0;
    int stopsAtIdle = -1;
    QObject::connect(microscope.get(), &devices::Morvane::whiteLightStopped, api.get(), [&stops] { ++stops; });
    QObject::connect(api->idleState(), &QState::entered, api.get(), [&] { stopsAtIdle = stops; });

    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    zv::postTo(microscope.get(), [&holding, released] {
        holding.set_value();
        // Bounded: a test that fails before releasing does not hang the device thread.
        released.wait_for(30s);
    });
    ASSERT_EQ(held.wait_for(30s), std::future_status::ready);
    entered.clear();
    api->startWhiteLight();
    EXPECT_TRUE(api->whiteLightState()->active());
    api->startFluoSetup(dapi);
    EXPECT_TRUE(api->fluoSetupState()->active());
    api->startWhiteLight();
    EXPECT_TRUE(api->whiteLightState()->active());
    api->stopWhiteLight();
    EXPECT_TRUE(api->whiteLightState()->active());
    release.set_value();

    ASSERT_TRUE(reach(api->idleState()));
    EXPECT_EQ(stopsAtIdle, 2);
    EXPECT_EQ(entered, (Strings{"whiteLight", "fluoSetup", "whiteLight", "idle"}));
    EXPECT_TRUE(microscope->isIdle());
}

// The fluorescence set-up's window switching to white light stops the live channel and starts
// the white light in one go, and the machine enters idle with the stop while the microscope may
// already be settling from it (its check of readiness): the white light asked for at once still
// starts, its own connection check waiting for the microscope to settle. Idle entered so with
// nothing asked for still waits for the microscope.
TEST_F(ApiMachineTest, WhiteLightAskedForAsTheLiveChannelStopsStartsWhileTheMicroscopeStillSettles)
{
    zv::test::ScopedLogLevel stateLines{"Tools", spdlog::level::trace};
    // Held where the microscope leaves its check of readiness, which it still reads as not ready.
    auto settle = std::make_shared<zv::test::Gate>();
    onStateLine("zv/checkReady exited", [settle] { settle->pass(); });
    start();
    ASSERT_FALSE(HasFatalFailure());
    makeApi();
    ASSERT_TRUE(reach(api->idleState()));
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.05), 1, 50, DistanceMicrometres(0.0));
    QSignalSpy live(api->fluoSetupState(), &FluoSetupState::newFluoImage);
    // The machine leaves the set-up only once the microscope, which the stop reaches on its own
    // thread, is in its check of readiness.
    bool settling = false;
    QObject::connect(
        api->fluoSetupState(), &QState::exited, api.get(),
        [&] { settling = settle->waitCome(1, 20s) && !microscope->isReady(); }, Qt::DirectConnection);

    api->startFluoSetup(dapi);
    ASSERT_TRUE(runUntil([&] { return live.count() > 0; }, 30s));
    settle->close();
    entered.clear();
    api->stopFluoSetup();
    api->startWhiteLight();
    settle->open();
    ASSERT_TRUE(settling);
    ASSERT_TRUE(runUntil([&] { return api->whiteLightState()->active() && microscope->isWhiteLightOn(); }, 30s))
        << ::testing::PrintToString(entered);
    EXPECT_EQ(entered, (Strings{"idle", "whiteLight"}));
    api->stopWhiteLight();
    ASSERT_TRUE(reach(api->idleState()));
    ASSERT_TRUE(runUntil([&] { return microscope->isReady(); }, 20s));

    live.clear();
    api->startFluoSetup(dapi);
    ASSERT_TRUE(runUntil([&] { return live.count() > 0; }, 30s));
    settle->close();
    entered.clear();
    api->stopFluoSetup();
    ASSERT_TRUE(settling);
    ASSERT_TRUE(reach(api->waitForDeviceState(), 20s)) << ::testing::PrintToString(entered);
    settle->open();
    ASSERT_TRUE(reach(api->idleState()));
    EXPECT_EQ(entered, (Strings{"idle", "waitForDevice", "idle"}));
}

TEST_F(ApiMachineTest, TheApisStageControlFollowsItsMachineAndAWrapperOutlivingTheApiIsRefusedEveryMove)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    makeApi();
    ASSERT_TRUE(reach(api->idleState()));
    std::unique_ptr<WellPlate> plate;
    StageWrapper wrapper(api->stageControl(), plate);
    QSignalSpy refused(&wrapper, &StageWrapper::movementNotAllowed);
    EXPECT_TRUE(wrapper.canDoTranslation());
    api->startWhiteLight();
    ASSERT_TRUE(reach(api->whiteLightState()));
    EXPECT_TRUE(wrapper.canDoTranslation());
    api->stopWhiteLight();
    ASSERT_TRUE(reach(api->idleState()));

    const Position before = microscope->stagePosition();
    api.reset();
    EXPECT_FALSE(wrapper.canDoTranslation());
    wrapper.moveAxisAbsolute(Axis::X, Distance(before.coord(Axis::X).count() - 1e-4));
    wrapper.moveToPark();
    EXPECT_EQ(refused.count(), 2);
    runAndWait([] {});
    EXPECT_EQ(microscope->stagePosition().coord(Axis::X).count(), before.coord(Axis::X).count());
}

TEST_F(ApiMachineTest, AnExitDuringAnAcquisitionPassesThroughIdleAndIsFinalOnlyOnceTheMicroscopeHasExited)
{
    start();
    ASSERT_FALSE(HasFatalFailure());
    makeApi();
    ASSERT_TRUE(reach(api->idleState()));
    // Fluorescence only, so nothing is calibrated: a long time-lapse at the single place.
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
    const AcquisitionSettings settings(AcquisitionSettings::Seconds(1.0), 50, -1, 0, "No medium", RIType(1.33), false,
                                       FluoParametersList(dapi), boost::filesystem::path((m_dir / "run.vol").string()));
    // The single place in focus where the stage rests.
    FocusInfo here;
    here.z = microscope->stagePosition().coord(Axis::Z).count();
    const Location single(WellAddress(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, ""), Position(), 0,
                          "location", "Location");
    const FocusMap focus(std::map<Location, FocusInfo>{{single, here}});
    AcquisitionState* acquiring = api->acquiringState();
    QSignalSpy started(acquiring, &AcquisitionState::acquisitionAcquiring);
    api->startAcquiring(SetupMetadata(settings, "run"), focus);
    ASSERT_TRUE(acquiring->active());
    ASSERT_TRUE(runUntil([&] { return started.count() == 1; }, 30s));

    // Outside idle nothing more is taken.
    try {
        api->startAcquiring(SetupMetadata(settings, "run"), focus);
        ADD_FAILURE() << "taken";
    } catch (const ValidationError& error) {
        EXPECT_STREQ(error.what(), "Not in idle state");
    }
    api->startWhiteLight();
    EXPECT_TRUE(acquiring->active());

    // The microscope says it has exited on its own thread: counted there, read here.
    std::atomic<int> exited{0};
    QObject::connect(
        microscope.get(), &devices::Morvane::exited, microscope.get(), [&exited] { ++exited; }, Qt::DirectConnection);
    int exitedAtExiting = -1;
    QObject::connect(api->exitingState(), &QAbstractState::entered, api.get(),
                     [&] { exitedAtExiting = exited.load(); });
    entered.clear();
    api->requestExit();
    ASSERT_TRUE(reach(api->finalState(), 30s));
    EXPECT_EQ(entered, (Strings{"idle", "exiting", "final"}));
    EXPECT_EQ(exitedAtExiting, 0);
    EXPECT_EQ(exited.load(), 1);
}

} // namespace
} // namespace zv::acquisition::test
