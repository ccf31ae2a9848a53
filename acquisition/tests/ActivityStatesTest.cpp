// The activity states of the acquisition machine on the emulated microscope: fluorescence shots
// and the live set-up, the hardware-autofocus shot, the end of an autofocus, the sensitivity
// calibration's forwarding, the live white light, and malformed entries.

#include "StateHarness.h"

#include <acquisition/state/FluoSetupState.h>
#include <acquisition/state/FluoShotState.h>
#include <acquisition/state/HardwareAutofocusShotState.h>
#include <acquisition/state/HardwareAutofocusState.h>
#include <acquisition/state/SensitivityCalibrationState.h>
#include <acquisition/state/WhiteLightState.h>

#include <devices/testing/BenchInstrument.h>
#include <hardware/DeviceLifeCycle.h>
#include <hardware/ModuleType.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testbench/BenchLedSource.h>
#include <hardware/testbench/OpticalBench.h>

#include <QAbstractTransition>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;

class ActivityStatesTest : public LongAutofocusExposureTest
{
protected:
    ActivityStatesTest()
    {
        // Frames as fast as the bench renders them: a 50 ms shot must keep its 200 ms limit on a busy machine.
        camera = std::make_shared<SkippingCamera>(30);
        cameraController = camera;
    }

    void start(ZvModel model = ZvModel::ZVK2)
    {
        startMicroscope(model);
        ASSERT_FALSE(HasFatalFailure());
    }

    /// Waits until the microscope has gone through idle count more times than before.
    bool microscopeIdleAgain(int before, std::chrono::milliseconds timeout = 20s)
    {
        return waitSignal("idleEntered", before + 1, timeout);
    }

    int count(const char* name) { return recorder->count(name); }

    /// The switch-offs the light source took: every device reset of the microscope sends one, and
    /// the microscope's drivers send nothing else that every reset shows (a unit line for a laser,
    /// a light or an arm already as asked is not sent). One resent after a time-out counts once.
    int switchOffs() const
    {
        return m_instrument->ledSource->switchOffs() - static_cast<int>(log.matching("Command 'CSF' timed out").size());
    }

    /// Returns once what was posted to the device thread before (the states' resets among it) has
    /// run there and the light source has taken every command sent before: it confirmed a
    /// selection queued after them.
    void syncLightSource()
    {
        runAndWait([] {});
        const int intensity = ++m_syncIntensity;
        microscope->setFluoParameters(fluoParameters(FluoChannel::DAPI, 0.02, intensity));
        EXPECT_TRUE(runUntil([&] { return bench->state().ledIntensity == intensity / 100.0; }, 10s));
    }

    /// The switch-offs over what run asks, counted once the microscope is back in idle.
    int switchOffsOver(const std::function<void()>& run)
    {
        syncLightSource();
        const int before = switchOffs();
        const int idle = count("idleEntered");
        run();
        EXPECT_TRUE(microscopeIdleAgain(idle, 30s));
        syncLightSource();
        return switchOffs() - before;
    }

    std::shared_ptr<SkippingCamera> camera;
    StateHarness harness;

private:
    int m_syncIntensity = 10;
};

// --- Fluorescence shot ---------------------------------------------------------------------------

class FluoShotTest : public ActivityStatesTest
{
protected:
    void makeState()
    {
        state = new FluoShotState(harness.callbacks, *microscope, harness.machine);
        QObject::connect(state, &FluoShotState::fluoImage, state,
                         [this](const framedata::FluoImage& image) { images.push_back(image); });
        failures = std::make_unique<QSignalSpy>(state, &FluoShotState::shotFailed);
        harness.wire(*state, &Trigger::fluo);
        done = harness.spyChild("done");
    }

    void shoot(const FluoParameters& parameters) { emit harness.trigger.fluo(parameters); }

    FluoShotState* state = nullptr;
    std::vector<framedata::FluoImage> images;
    std::unique_ptr<QSignalSpy> failures, done;
};

TEST_F(FluoShotTest, ADapiShotGivesOneFluorescenceFrameAnnotatedWithItsParametersThenDone)
{
    start();
    makeState();
    // Half a second of exposure (the limits themselves are FluoShotLimit's table).
    shoot(fluoParameters(FluoChannel::DAPI, 0.5));
    ASSERT_TRUE(harness.backInIdle(1, 20s));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(static_cast<int>(images[0].type()), 303);
    EXPECT_EQ(images[0].annotations().params().fluoChannel(), FluoChannel::DAPI);
    EXPECT_DOUBLE_EQ(images[0].annotations().params().exposure().value().count(), 0.5);
    EXPECT_GT(images[0].dims()[0] * images[0].dims()[1], 0);
    EXPECT_EQ(done->count(), 1);
    EXPECT_EQ(failures->count(), 0);
}

TEST_F(FluoShotTest, TheAnnotationsComeFromTheParametersThatCameWithTheImage)
{
    start();
    makeState();
    camera->skipping = true;
    const int started = count("fluoShotStarted");
    shoot(fluoParameters(FluoChannel::DAPI, 2.0));
    ASSERT_TRUE(waitSignal("fluoShotStarted", started + 1));
    ASSERT_TRUE(runUntil([&] { return harness.child("acquiring")->active(); }, 5s));
    // An image of other parameters, as the microscope might report it.
    PlaneData<unsigned char> plane(4, 3);
    plane.data()[5] = 77;
    runAndWait([&] { emit microscope->newFluoImage(fluoParameters(FluoChannel::GFP, 0.2, 30), plane); });
    ASSERT_TRUE(runUntil([&] { return images.size() == 1; }, 5s));
    camera->skipping = false;
    ASSERT_TRUE(harness.backInIdle(1, 20s));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].annotations().params().fluoChannel(), FluoChannel::GFP);
    EXPECT_EQ(images[0].annotations().params().intensity().value(), 30);
    EXPECT_EQ(images[0].dims(), (std::array<int, 2>{4, 3}));
    EXPECT_EQ(images[0].data()[5], 77);
    EXPECT_EQ(done->count(), 1);
}

TEST_F(FluoShotTest, TheInvalidChannelIsRefusedWithoutAskingTheMicroscope)
{
    start();
    makeState();
    const int started = count("fluoShotStarted");
    shoot(fluoParameters(FluoChannel::INVALID, 0.05));
    ASSERT_TRUE(harness.backInIdle());
    EXPECT_EQ(failures->count(), 1);
    EXPECT_TRUE(images.empty());
    EXPECT_TRUE(log.contains("Invalid channel selected for FluoShot", spdlog::level::warn));
    flushSignals();
    EXPECT_EQ(count("fluoShotStarted"), started);
}

TEST_F(FluoShotTest, ACameraThatNeverAnswersFailsTheShotAfterItsLimitAndALaterImageIsNotReported)
{
    start();
    makeState();
    camera->skipping = true;
    const int stopped = count("fluoShotStopped");
    QElapsedTimer elapsed;
    elapsed.start();
    shoot(fluoParameters(FluoChannel::DAPI, 0.05));
    ASSERT_TRUE(harness.backInIdle(1, 30s));
    EXPECT_GE(elapsed.elapsed(), FluoShotState::timeLimitMs(0.05));
    EXPECT_EQ(failures->count(), 1);
    // The limit outlasts the microscope's own retries: its shot has ended too.
    ASSERT_TRUE(waitSignal("fluoShotStopped", stopped + 1, 20s));

    // An image the microscope reports now belongs to no shot.
    runAndWait([&] {
        emit microscope->newFluoImage(fluoParameters(FluoChannel::DAPI, 0.05), PlaneData<unsigned char>(4, 3));
    });
    EXPECT_TRUE(images.empty());

    // The camera answers again: the next shot gives its image, within its limit of 9 s on a loaded
    // machine.
    camera->skipping = false;
    shoot(fluoParameters(FluoChannel::DAPI, 2.0));
    ASSERT_TRUE(harness.backInIdle(2, 30s));
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(failures->count(), 1);
}

TEST(FluoShotLimit, IsTwiceTheExposureAndAtLeast200MsPlusTheMicroscopesPreparation)
{
    struct Row
    {
        double exposure;
        int limit;
    };
    for (const Row row :
         {Row{0.03, 5200}, Row{0.05, 5200}, Row{0.1, 5200}, Row{0.2, 5400}, Row{0.5, 6000}, Row{2.0, 9000}}) {
        EXPECT_EQ(FluoShotState::timeLimitMs(row.exposure), row.limit) << row.exposure;
    }
}

// --- Fluorescence set-up -------------------------------------------------------------------------

class FluoSetupTest : public ActivityStatesTest
{
protected:
    void makeState()
    {
        state = new FluoSetupState(harness.callbacks, *microscope, &harness.machine);
        QObject::connect(state, &FluoSetupState::newFluoImage, state,
                         [this](const framedata::FluoImage& image) { images.push_back(image); });
        connectionErrors = std::make_unique<QSignalSpy>(state, &FluoSetupState::connectionError);
        // The interface's stop request.
        state->addTransition(&harness.trigger, &Trigger::plain, harness.idle);
        harness.wire(*state, &Trigger::fluo);
    }

    bool streaming(std::size_t more = 3)
    {
        const std::size_t before = images.size();
        return runUntil([&] { return images.size() >= before + more; }, 20s);
    }

    static double meanCount(const framedata::FluoImage& image)
    {
        const std::size_t pixels = std::size_t(image.dims()[0]) * std::size_t(image.dims()[1]);
        double sum = 0.0;
        for (std::size_t i = 0; i < pixels; ++i)
            sum += image.data()[i];
        return pixels == 0 ? 0.0 : sum / double(pixels);
    }

    /// Waits until three frames in a row, of those arriving from now on, have mean counts within
    /// 3 % of each other (a frame's noise moves it by about 1 %) that shows accepts; their mean
    /// count, or none.
    std::optional<double> nextFramesShow(const std::function<bool(double)>& shows)
    {
        const std::size_t from = images.size();
        std::optional<double> level;
        runUntil(
            [&] {
                if (images.size() < from + 3)
                    return false;
                std::vector<double> last;
                for (std::size_t i = images.size() - 3; i < images.size(); ++i)
                    last.push_back(meanCount(images[i]));
                const auto [low, high] = std::minmax_element(last.begin(), last.end());
                if (*high - *low > 0.03 * *high || !std::all_of(last.begin(), last.end(), shows))
                    return false;
                level = (last[0] + last[1] + last[2]) / 3.0;
                return true;
            },
            20s);
        return level;
    }

    bool benchLedAt(double fraction)
    {
        return runUntil([&] { return bench->state().ledIntensity == fraction; }, 10s);
    }

    FluoSetupState* state = nullptr;
    std::vector<framedata::FluoImage> images;
    std::unique_ptr<QSignalSpy> connectionErrors;
};

TEST_F(FluoSetupTest, NewParametersChangeTheBenchsLedOnTheNextFramesAndAlsoWhileInactive)
{
    start();
    makeState();
    // At 1 ms the stained nuclei stay below saturation: a frame's counts follow the LED.
    emit harness.trigger.fluo(fluoParameters(FluoChannel::DAPI, 0.001, 0));
    ASSERT_TRUE(streaming());
    EXPECT_EQ(images.back().annotations().params().fluoChannel(), FluoChannel::DAPI);
    const auto dark = nextFramesShow([](double) { return true; });
    ASSERT_TRUE(dark);

    state->newFluoParameters(fluoParameters(FluoChannel::DAPI, 0.001, 50));
    ASSERT_TRUE(benchLedAt(0.5));
    const auto atHalf = nextFramesShow([&](double level) { return level > 1.25 * *dark; });
    ASSERT_TRUE(atHalf);

    // A fifth of the LED: the light the next frames gather falls to 20/50 of what it was.
    state->newFluoParameters(fluoParameters(FluoChannel::DAPI, 0.001, 20));
    ASSERT_TRUE(benchLedAt(0.2));
    const auto ratio = [&](double level) { return (level - *dark) / (*atHalf - *dark); };
    const auto atFifth = nextFramesShow([&](double level) { return std::abs(ratio(level) - 0.4) < 0.05; });
    ASSERT_TRUE(atFifth) << "the last frame gathers " << ratio(meanCount(images.back())) << " of the light at 50";

    // The stop switches the LED off; inactive, new parameters still reach the light source.
    emit harness.trigger.plain();
    ASSERT_TRUE(harness.backInIdle());
    const int idle = count("idleEntered");
    ASSERT_TRUE(microscopeIdleAgain(idle - 1));
    ASSERT_TRUE(benchLedAt(0.0));
    state->newFluoParameters(fluoParameters(FluoChannel::DAPI, 0.001, 70));
    EXPECT_TRUE(benchLedAt(0.7));
    EXPECT_EQ(connectionErrors->count(), 0);
}

TEST_F(FluoSetupTest, SetUpStopSetUpRunsTwoProceduresAndResetsTheDevicesTwice)
{
    start();
    makeState();
    // The same run asked of the microscope directly: what it switches off by itself.
    const int own = switchOffsOver([&] {
        const int frames = count("newFluoImage");
        microscope->startFluo(fluoParameters(FluoChannel::DAPI, 0.02));
        ASSERT_TRUE(waitSignal("newFluoImage", frames + 3, 20s));
        microscope->stopFluo();
    });
    ASSERT_FALSE(HasFatalFailure());

    const int started = count("fluoContinuousStarted");
    const int throughTheState = switchOffsOver([&] {
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            const int idle = count("idleEntered");
            emit harness.trigger.fluo(fluoParameters(FluoChannel::DAPI, 0.02));
            ASSERT_TRUE(streaming());
            emit harness.trigger.plain();
            ASSERT_TRUE(harness.backInIdle(run));
            ASSERT_TRUE(microscopeIdleAgain(idle));
        }
    });
    ASSERT_FALSE(HasFatalFailure());
    // Each stop adds one device reset to what the microscope does by itself.
    EXPECT_EQ(throughTheState, 2 * (own + 1)) << own << " of the microscope's own per run";
    flushSignals();
    EXPECT_EQ(count("fluoContinuousStarted"), started + 2);
    EXPECT_EQ(count("fluoContinuousStopped"), started + 2);
    EXPECT_FALSE(log.contains("Acquisition exists or was not cleaned up"));
    EXPECT_FALSE(log.contains("Acquisition not allocated"));
    EXPECT_EQ(connectionErrors->count(), 0);
}

TEST_F(FluoSetupTest, ALostConnectionEndsTheSetUpWithConnectionError)
{
    start();
    makeState();
    emit harness.trigger.fluo(fluoParameters(FluoChannel::DAPI, 0.02));
    ASSERT_TRUE(streaming());
    devices::simulateDisconnection(devices::ModuleType::Control);
    ASSERT_TRUE(harness.backInIdle());
    EXPECT_EQ(connectionErrors->count(), 1);
}

// --- Hardware-autofocus shot ---------------------------------------------------------------------

TEST_F(ActivityStatesTest, AHardwareAutofocusShotForwardsRawImagesUntilItsProcessedImage)
{
    start();
    auto* state = new HardwareAutofocusShotState(harness.callbacks, *microscope, harness.machine);
    std::vector<std::string> order;
    std::vector<framedata::HardwareAutofocus> images;
    QObject::connect(state, &HardwareAutofocusShotState::hardwareAutofocusRawImage, state,
                     [&](const PlaneData<unsigned char>&) { order.push_back("raw"); });
    QObject::connect(state, &HardwareAutofocusShotState::hardwareAutofocusImage, state,
                     [&](const framedata::HardwareAutofocus& image) {
                         order.push_back("image");
                         images.push_back(image);
                     });
    QSignalSpy failures(state, &HardwareAutofocusShotState::shotFailed);
    harness.wire(*state, &Trigger::plain);
    const auto done = harness.spyChild("done");
    const int raw = count("newHardwareAutofocusRawImage");
    emit harness.trigger.plain();
    ASSERT_TRUE(harness.backInIdle(1, 20s));
    flushSignals();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(static_cast<int>(images[0].type()), 304);
    EXPECT_EQ(done->count(), 1);
    EXPECT_EQ(failures.count(), 0);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "image");
    EXPECT_GE(order.size(), 2u);
    EXPECT_LE(static_cast<int>(order.size()) - 1, count("newHardwareAutofocusRawImage") - raw);
    const devices::AutofocusSensitivity sensitivity = microscope->hwafSensitivity();
    EXPECT_DOUBLE_EQ(images[0].annotations().sensitivity().value(), sensitivity.sensitivity);
}

// The machine that the shot hands back to idle finds the microscope ready: an idle entered while
// the microscope still checks its readiness would go on to wait for a device (a focus definition
// would take that for a lost one).
TEST_F(ActivityStatesTest, AHardwareAutofocusShotEndsOnceTheMicroscopeIsReadyAgain)
{
    start();
    auto* state = new HardwareAutofocusShotState(harness.callbacks, *microscope, harness.machine);
    harness.wire(*state, &Trigger::plain);
    const auto done = harness.spyChild("done");
    std::vector<bool> readyAtDone;
    QObject::connect(harness.child("done"), &QAbstractState::entered, state,
                     [&] { readyAtDone.push_back(microscope->isReady()); });
    for (int shot = 1; shot <= 10; ++shot) {
        SCOPED_TRACE(shot);
        emit harness.trigger.plain();
        ASSERT_TRUE(harness.backInIdle(shot, 20s));
        ASSERT_EQ(done->count(), shot);
    }
    EXPECT_EQ(std::count(readyAtDone.begin(), readyAtDone.end(), false), 0);
}

TEST(HardwareAutofocusShotLimit, IsTwiceTheExposureAtLeastASecondPlus20MsPerLaserShotPlusTheMicroscopesPreparation)
{
    using Micro = std::chrono::duration<double, std::micro>;
    struct Row
    {
        int shots;
        double exposureUs;
        int limit;
    };
    for (const Row row : {Row{30, 2000, 6600}, Row{0, 800, 6000}, Row{0, 900000, 6800}, Row{6, 600000, 6320}}) {
        EXPECT_EQ(HardwareAutofocusShotState::timeLimitMs(Micro(row.exposureUs), row.shots), row.limit)
            << row.shots << " shots at " << row.exposureUs;
    }
}

// --- Hardware autofocus --------------------------------------------------------------------------

class HardwareAutofocusTest : public ActivityStatesTest
{
protected:
    void makeState()
    {
        state = new HardwareAutofocusState(harness.callbacks, *microscope, harness.machine);
        successes = std::make_unique<QSignalSpy>(state, &HardwareAutofocusState::success);
        failures = std::make_unique<QSignalSpy>(state, &HardwareAutofocusState::failed);
        harness.wire(*state, &Trigger::spot);
        finishing = harness.spyChild("finishing");
        finishingWithError = harness.spyChild("finishingWithError");
        done = harness.spyChild("done");
    }

    /// Enters while the microscope shows white light, so that it takes no autofocus; the state
    /// then waits in "requesting" with the microscope back in idle.
    void enterRequestingWithAnIdleMicroscope()
    {
        const int started = count("whiteLightStarted");
        microscope->startWhiteLight();
        ASSERT_TRUE(waitSignal("whiteLightStarted", started + 1));
        emit harness.trigger.spot(FocusInfo::Coordinates());
        ASSERT_TRUE(runUntil([&] { return harness.child("requesting")->active(); }, 5s));
        const int idle = count("idleEntered");
        microscope->stopWhiteLight();
        ASSERT_TRUE(microscopeIdleAgain(idle));
        flushSignals();
        ASSERT_TRUE(microscope->isReady() && microscope->isIdle());
    }

    HardwareAutofocusState* state = nullptr;
    std::unique_ptr<QSignalSpy> successes, failures, finishing, finishingWithError, done;
};

TEST_F(HardwareAutofocusTest, AReadyAndIdleMicroscopeEndsFinishingAtOnce)
{
    start();
    makeState();
    enterRequestingWithAnIdleMicroscope();
    ASSERT_FALSE(HasFatalFailure());
    const int checks = count("checkReadyExited");
    runAndWait([&] { emit microscope->autofocusDone(); });
    ASSERT_TRUE(harness.backInIdle());
    EXPECT_EQ(finishing->count(), 1);
    EXPECT_EQ(done->count(), 1);
    EXPECT_EQ(failures->count(), 0);
    flushSignals();
    EXPECT_EQ(count("checkReadyExited"), checks);
}

TEST_F(HardwareAutofocusTest, ALostConnectionWhileRequestingFailsWithoutAFinishingChild)
{
    start();
    makeState();
    enterRequestingWithAnIdleMicroscope();
    ASSERT_FALSE(HasFatalFailure());
    devices::simulateDisconnection(devices::ModuleType::Control);
    ASSERT_TRUE(harness.backInIdle());
    EXPECT_EQ(failures->count(), 1);
    EXPECT_EQ(finishing->count(), 0);
    EXPECT_EQ(finishingWithError->count(), 0);
}

TEST_F(HardwareAutofocusTest, SuccessFollowsAnAutofocusAnotherCallerRequested)
{
    start();
    makeState();
    runAndWait([&] { emit microscope->autofocusSuccess(); });
    ASSERT_TRUE(runUntil([&] { return successes->count() == 1; }, 5s));
    EXPECT_TRUE(harness.idle->active());
}

// --- Sensitivity calibration -----------------------------------------------------------------------

TEST_F(ActivityStatesTest, TheSensitivityCalibrationForwardsImagesAndResultsWhileInactive)
{
    start();
    auto* state = new SensitivityCalibrationState(harness.callbacks, *microscope, harness.machine);
    std::vector<double> heights;
    std::vector<double> sensitivities;
    QObject::connect(
        state, &SensitivityCalibrationState::newImage, state,
        [&](const DistanceMicrometres& z, const PlaneData<unsigned char>&) { heights.push_back(z.count()); });
    QObject::connect(state, &SensitivityCalibrationState::success, state,
                     [&](double s, const std::array<double, 2>&) { sensitivities.push_back(s); });
    harness.wire(*state, &Trigger::plain);
    runAndWait([&] {
        emit microscope->newSensitivityCalibrationImage(DistanceMicrometres(-60.0), PlaneData<unsigned char>(2, 2));
        emit microscope->sensitivityCalibrationSuccess(4.5, {0.5, 0.5});
    });
    ASSERT_TRUE(runUntil([&] { return !heights.empty() && !sensitivities.empty(); }, 5s));
    EXPECT_EQ(heights, std::vector<double>{-60.0});
    EXPECT_EQ(sensitivities, std::vector<double>{4.5});
    EXPECT_TRUE(harness.idle->active());
}

// --- White light ---------------------------------------------------------------------------------

class WhiteLightTest : public ActivityStatesTest
{
protected:
    void makeStates()
    {
        state = new WhiteLightState(harness.callbacks, *microscope, &harness.machine);
        fluoSetup = new FluoSetupState(harness.callbacks, *microscope, &harness.machine);
        QObject::connect(state, &WhiteLightState::newWhiteLightImage, state,
                         [this](const framedata::WhiteLight& image) { images.push_back(image); });
        state->addTransition(&harness.trigger, &Trigger::fluo, fluoSetup);
        fluoSetup->addTransition(&harness.trigger, &Trigger::number, harness.idle);
        fluoSetup->addTransition(fluoSetup, &QState::finished, harness.idle);
        harness.wire(*state, &Trigger::plain);
        finalState = harness.spyChild("finalState");
        errorFinish = harness.spyChild("errorFinish");
        finishingWithError = harness.spyChild("finishingWithError");
    }

    bool showing(std::size_t more = 2)
    {
        const std::size_t before = images.size();
        return runUntil([&] { return images.size() >= before + more; }, 20s);
    }

    WhiteLightState* state = nullptr;
    FluoSetupState* fluoSetup = nullptr;
    std::vector<framedata::WhiteLight> images;
    std::unique_ptr<QSignalSpy> finalState, errorFinish, finishingWithError;
};

TEST_F(WhiteLightTest, TwoRunsEachMakeTheirOwnAcquisitionAlsoWhenTheFirstIsLeftForTheFluorescenceSetUp)
{
    start();
    makeStates();
    const int started = count("whiteLightStarted");
    // First run: left for the fluorescence set-up without a stop.
    emit harness.trigger.plain();
    ASSERT_TRUE(showing());
    EXPECT_EQ(static_cast<int>(images.back().type()), 302);
    const int idle = count("idleEntered");
    emit harness.trigger.fluo(fluoParameters(FluoChannel::DAPI, 0.02));
    ASSERT_TRUE(runUntil([&] { return harness.child("acquiring")->active() == false && fluoSetup->active(); }, 5s));
    ASSERT_TRUE(waitSignal("fluoContinuousStarted", 1, 20s));
    emit harness.trigger.number(0);
    ASSERT_TRUE(harness.backInIdle());
    ASSERT_TRUE(microscopeIdleAgain(idle, 30s));

    // Second run: stopped.
    emit harness.trigger.plain();
    ASSERT_TRUE(showing());
    emit state->stopWhiteLight();
    ASSERT_TRUE(harness.backInIdle(2, 20s));
    EXPECT_EQ(finalState->count(), 1);
    EXPECT_EQ(errorFinish->count(), 0);
    flushSignals();
    EXPECT_GE(count("whiteLightStarted"), started + 2);
    EXPECT_FALSE(log.contains("Acquisition object already exists or was not cleaned up"));
    EXPECT_FALSE(log.contains("Acquisition not allocated"));
}

TEST_F(WhiteLightTest, AStopDuringTheConnectionCheckEndsTheRunOnceTheMicroscopeIsBack)
{
    start();
    makeStates();
    const auto acquiring = harness.spyChild("acquiring");
    const auto finishing = harness.spyChild("finishing");
    // The control unit is unplugged for a while: the microscope that lost it stays connecting, and
    // the state entered meanwhile waits in its connection check. What the microscope reported
    // before the loss has reached this thread first, so that the check waits for its return.
    devices::useShortReconnectionDelayForTesting(200ms);
    unit->setOpenAllowed(false);
    const int lost = count("connectionLost");
    devices::simulateDisconnection(devices::ModuleType::Control);
    ASSERT_TRUE(waitSignal("connectionLost", lost + 1));
    flushSignals();
    ASSERT_FALSE(microscope->isReady());
    emit harness.trigger.plain();
    ASSERT_TRUE(runUntil([&] { return harness.child("connecting")->active(); }, 5s));
    emit state->stopWhiteLight();
    EXPECT_TRUE(harness.child("connecting")->active());

    unit->setOpenAllowed(true);
    ASSERT_TRUE(harness.backInIdle(1, 60s));
    EXPECT_EQ(acquiring->count(), 1);
    EXPECT_EQ(finishing->count(), 1);
    EXPECT_EQ(finalState->count(), 1);
    EXPECT_EQ(errorFinish->count(), 0);

    // The next run takes a stop in "acquiring" as before, with no stop left over from the first.
    emit harness.trigger.plain();
    ASSERT_TRUE(showing());
    EXPECT_TRUE(harness.child("acquiring")->active());
    emit state->stopWhiteLight();
    ASSERT_TRUE(harness.backInIdle(2, 20s));
    EXPECT_EQ(finalState->count(), 2);
    EXPECT_FALSE(log.contains("Acquisition object already exists or was not cleaned up"));
}

TEST_F(WhiteLightTest, ALostConnectionWhileAcquiringEndsThroughFinishingWithError)
{
    start();
    makeStates();
    emit harness.trigger.plain();
    ASSERT_TRUE(showing());
    devices::simulateDisconnection(devices::ModuleType::Control);
    ASSERT_TRUE(harness.backInIdle(1, 30s));
    EXPECT_EQ(finishingWithError->count(), 1);
    EXPECT_EQ(errorFinish->count(), 1);
    EXPECT_EQ(finalState->count(), 0);
    EXPECT_FALSE(log.contains("Acquisition not allocated"));
}

// --- Malformed entries ---------------------------------------------------------------------------

struct MalformedCase
{
    const char* name;
    const char* text;
    void (*enter)(StateHarness&);
};

void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class MalformedEntry : public ActivityStatesTest, public ::testing::WithParamInterface<MalformedCase>
{
};

TEST_P(MalformedEntry, IsLoggedAndEndsInEachStatesErrorEndAndTheMachineStaysUsable)
{
    const MalformedCase& c = GetParam();
    start();
    auto* shot = new FluoShotState(harness.callbacks, *microscope, harness.machine);
    auto* setup = new FluoSetupState(harness.callbacks, *microscope, &harness.machine);
    auto* autofocus = new HardwareAutofocusState(harness.callbacks, *microscope, harness.machine);
    QSignalSpy shotFailed(shot, &FluoShotState::shotFailed);
    QSignalSpy setupError(setup, &FluoSetupState::connectionError);
    QSignalSpy autofocusFailed(autofocus, &HardwareAutofocusState::failed);
    std::vector<QState*> states{shot, setup, autofocus};
    for (QState* s : states) {
        harness.idle->addTransition(&harness.trigger, &Trigger::number, s);
        harness.idle->addTransition(&harness.trigger, &Trigger::two, s);
        harness.idle->addTransition(&harness.trigger, &Trigger::plain, s);
        s->addTransition(s, &QState::finished, harness.idle);
    }
    harness.returns = std::make_unique<QSignalSpy>(harness.idle, &QState::entered);
    harness.machine.start();
    ASSERT_TRUE(runUntil([&] { return harness.idle->active(); }, 5s));

    // One state at a time: the others' transitions are taken out while it is tried.
    for (std::size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        log.clear();
        for (QAbstractTransition* t : harness.idle->transitions())
            t->setTargetState(states[i]);
        c.enter(harness);
        ASSERT_TRUE(harness.backInIdle(static_cast<int>(i) + 1));
        EXPECT_EQ(log.matching(c.text).size(), 1u);
        EXPECT_TRUE(log.contains(c.text, spdlog::level::err));
    }
    EXPECT_EQ(shotFailed.count(), 1);
    EXPECT_EQ(setupError.count(), 1);
    EXPECT_EQ(autofocusFailed.count(), 1);
    EXPECT_FALSE(log.contains("Acquisition exists or was not cleaned up"));

    // Still usable: a well-formed shot after the refusals (with a limit that a loaded machine keeps).
    std::vector<framedata::FluoImage> images;
    QObject::connect(shot, &FluoShotState::fluoImage, shot,
                     [&](const framedata::FluoImage& image) { images.push_back(image); });
    harness.idle->addTransition(&harness.trigger, &Trigger::fluo, shot);
    emit harness.trigger.fluo(fluoParameters(FluoChannel::DAPI, 2.0));
    ASSERT_TRUE(harness.backInIdle(4, 20s));
    EXPECT_EQ(images.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    ActivityStates, MalformedEntry,
    ::testing::Values(MalformedCase{"WrongArgumentCount", "Transition signal expects one parameter",
                                    [](StateHarness& h) { emit h.trigger.two(1, 2); }},
                      MalformedCase{"NoArgument", "Transition signal expects one parameter",
                                    [](StateHarness& h) { emit h.trigger.plain(); }},
                      MalformedCase{"WrongType", "Transition signal expects some ",
                                    [](StateHarness& h) { emit h.trigger.number(3); }}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST_F(ActivityStatesTest, AnEntryThatIsNoSignalEventIsRefused)
{
    start();
    // The machine's start enters its initial state with no signal event.
    auto* shot = new FluoShotState(harness.callbacks, *microscope, harness.machine);
    QSignalSpy shotFailed(shot, &FluoShotState::shotFailed);
    harness.machine.setInitialState(shot);
    shot->addTransition(shot, &QState::finished, harness.idle);
    harness.machine.start();
    ASSERT_TRUE(runUntil([&] { return harness.idle->active(); }, 5s));
    EXPECT_EQ(shotFailed.count(), 1);
    EXPECT_TRUE(
        log.contains("Transition for this object should only be triggered by the state machine", spdlog::level::err));
}

} // namespace
} // namespace zv::acquisition::test
