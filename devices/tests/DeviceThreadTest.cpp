// The device thread and the top state machine of the microscope's private part: hand-over of work
// to the device thread, the operation region's transitions, the stage region, the autofocus kinds,
// the reaction to lost devices by state, and the orderly and forced stops.

#include "MachineProbe.h"
#include "TestCalibrationHelper.h"
#include <devices/testing/TestMicroscope.h>

#include <devices/UserErrors.h>
#include <devices/support/DeviceActiveContext.h>
#include <devices/support/ICalibrationHelper.h>
#include "impls/Morvane_P.h"
#include <devices/state/AutofocusState2.h>
#include <devices/state/DacTuningState.h>
#include <devices/state/FluoContinuous.h>
#include <devices/state/FluoOne.h>
#include <devices/state/HardwareAbstraction.h>
#include <devices/state/HardwareAutofocusSnapshotState.h>
#include <devices/state/HardwareAutofocusState.h>
#include <devices/state/HoloContinuous.h>
#include <devices/state/HoloOneState.h>
#include <devices/state/SensitivityCalibration.h>
#include <devices/state/WhiteLight.h>
#include <devices/state/calibration/CalibrationCheckingState.h>
#include <devices/state/calibration/CalibrationFromExisting.h>
#include <devices/state/calibration/FullCalibrationState.h>

#include <definitions/BandPass1024.h>
#include <definitions/sarnik/appsettings.h>

#include <cuda/Cuda.h>
#include <cuda/HostPlatform.h>
#include <diagnostics/Diagnose.h>
#include <hardware/DeviceEvents.h>
#include <hardware/Disconnection.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/stage/IMotorisedStageDevice.h>
#include <hardware/stage/StageConfiguration.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ServerThread.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <QMetaMethod>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;

constexpr auto WAIT = std::chrono::seconds(10);

template <typename T>
bool ready(std::future<T>& future)
{
    return future.wait_for(WAIT) == std::future_status::ready;
}

class DeviceThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_config = std::make_unique<zv::appConfig::AppConfig>((m_dir / "appConfig.xml").string());
        beforeStart();
        // As in the application, the microscope is built on a thread with an event loop of its own
        // (the main thread there), which keeps the devices it builds.
        microscope.reset(creator.run([this] { return new TestMicroscope(*m_config); }));
        d = microscope->d;
        probe = std::make_unique<MachineProbe>(*d);
        QObject::connect(
            d, &Morvane_P::motorisedStagePresent, d,
            [this](bool present) {
                std::lock_guard lock(m_presenceMutex);
                m_presence.push_back(present);
            },
            Qt::DirectConnection);
        creator.run([this] { microscope->start(); });
        ASSERT_TRUE(probe->waitActive(d->connecting));
    }

    void TearDown() override
    {
        probe.reset();
        creator.run([this] { microscope.reset(); });
    }

    virtual void beforeStart() {}

    /// Emits a signal of the device-thread object on the device thread.
    void emitOnDeviceThread(void (Morvane_P::*signal)())
    {
        const QMetaMethod method = QMetaMethod::fromSignal(signal);
        ASSERT_TRUE(method.isValid());
        microscope->runAndWait([this, method] { method.invoke(d, Qt::DirectConnection); });
    }

    void reachIdle()
    {
        emitOnDeviceThread(&Morvane_P::zvReady);
        ASSERT_TRUE(probe->waitActive(d->idle));
    }

    void reachCheckReady()
    {
        reachIdle();
        emitOnDeviceThread(&Morvane_P::startWhiteLight);
        ASSERT_TRUE(probe->waitActive(d->whiteLight));
        emitOnDeviceThread(&Morvane_P::stopWhiteLight);
        ASSERT_TRUE(probe->waitActive(d->checkReady));
    }

    /// Finishes an operation state as its procedure would at its end (`TestMicroscope::finishOperation`).
    void finishOperation(QState* state) { microscope->finishOperation(state); }

    /// What motorisedStagePresent said so far, in order.
    std::vector<bool> presence()
    {
        std::lock_guard lock(m_presenceMutex);
        return m_presence;
    }

    std::unique_ptr<ZVError> pendingError()
    {
        std::unique_ptr<ZVError> copy;
        microscope->runAndWait([this, &copy] {
            if (d->pendingError) {
                copy = std::make_unique<ZVError>(*d->pendingError);
            }
        });
        return copy;
    }

    zv::test::TemporaryDir m_dir;
    zv::test::LogCapture log;
    zv::test::ServerThread creator;
    std::unique_ptr<zv::appConfig::AppConfig> m_config;
    std::unique_ptr<TestMicroscope> microscope;
    Morvane_P* d = nullptr;
    std::unique_ptr<MachineProbe> probe;

private:
    std::mutex m_presenceMutex;
    std::vector<bool> m_presence;
};

TEST_F(DeviceThreadTest, MachineRunsOnTheDeviceThreadFromConnecting)
{
    EXPECT_EQ(d->machine->thread(), d->thread);
    EXPECT_TRUE(d->machine->isRunning());
    EXPECT_TRUE(d->isStateActive(d->running));
    EXPECT_FALSE(d->isStateActive(d->idle));
    EXPECT_EQ(d->machine->objectName(), "morvaneMachine");
}

TEST_F(DeviceThreadTest, RunOnDeviceThreadRunsAtOnceOnTheDeviceThread)
{
    std::atomic<bool> innerRan{false};
    QThread* innerThread = nullptr;
    microscope->runAndWait([&] {
        d->runOnDeviceThread([&] {
            innerThread = QThread::currentThread();
            innerRan = true;
        });
        // Still inside the outer call: the inner work has already run.
        EXPECT_TRUE(innerRan);
    });
    EXPECT_EQ(innerThread, d->thread);
}

TEST_F(DeviceThreadTest, RunOnDeviceThreadFromAnotherThreadReturnsAtOnceAndRunsLater)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<QThread*> ranOn;
    d->runOnDeviceThread([released, &ranOn] {
        // Blocks the device thread until the caller has come back from runOnDeviceThread.
        released.wait();
        ranOn.set_value(QThread::currentThread());
    });
    release.set_value();
    auto thread = ranOn.get_future();
    ASSERT_TRUE(ready(thread));
    EXPECT_EQ(thread.get(), d->thread);
}

TEST_F(DeviceThreadTest, RunOnDeviceThreadAfterTheThreadStoppedRunsOnTheCaller)
{
    creator.run([this] { microscope->close(); });
    ASSERT_EQ(d->thread, nullptr);
    QThread* ranOn = nullptr;
    d->runOnDeviceThread([&ranOn] { ranOn = QThread::currentThread(); });
    EXPECT_EQ(ranOn, QThread::currentThread());
}

TEST_F(DeviceThreadTest, ThrowingWorkIsLoggedAndReportedWithoutEndingTheProcess)
{
    std::atomic<int> reported{0};
    std::string problem;
    QObject::connect(
        microscope.get(), &TestMicroscope::unexpectedError, microscope.get(),
        [&](const ZVError& error) {
            problem = error.problem;
            ++reported;
        },
        Qt::DirectConnection);

    // Posted from this thread, and run directly on the device thread.
    d->runOnDeviceThread([] { throw zv::RuntimeError("What axis?"); });
    microscope->runAndWait([this] { d->runOnDeviceThread([] { throw std::out_of_range("axis 7"); }); });

    EXPECT_EQ(reported, 2);
    EXPECT_EQ(problem, UnexpectedDeviceError("").problem);
    EXPECT_TRUE(log.contains("What axis?", spdlog::level::err));
    EXPECT_TRUE(log.contains("axis 7", spdlog::level::err));
    // The device thread goes on with later work.
    reachIdle();
}

TEST_F(DeviceThreadTest, StartRequestsOutsideIdleAreIgnored)
{
    emitOnDeviceThread(&Morvane_P::startHoloOne);
    emitOnDeviceThread(&Morvane_P::startWhiteLight);
    reachIdle();
    // Without a calibration helper the full calibration fails on its next event: the requests are
    // made while it is being entered.
    const QMetaMethod fluoShot = QMetaMethod::fromSignal(&Morvane_P::startFluoShot);
    const QMetaMethod whiteLight = QMetaMethod::fromSignal(&Morvane_P::startWhiteLight);
    microscope->runAndWait([this, fluoShot, whiteLight] {
        QObject::connect(
            d->fullCalibration, &QState::entered, d,
            [this, fluoShot, whiteLight] {
                fluoShot.invoke(d, Qt::DirectConnection);
                // The one exception: white light interrupts the full calibration.
                whiteLight.invoke(d, Qt::DirectConnection);
            },
            Qt::DirectConnection);
    });
    emitOnDeviceThread(&Morvane_P::startCalibration);
    ASSERT_TRUE(probe->waitActive(d->whiteLight));
    EXPECT_EQ(probe->entryCount("fullCalibration"), 1);
    EXPECT_EQ(probe->entryCount("fluoShot"), 0);
    EXPECT_EQ(probe->entryCount("HoloOne"), 0);
    EXPECT_EQ(probe->entryCount("whiteLight"), 1);
}

TEST_F(DeviceThreadTest, OperationsReturnThroughCheckReadyToIdle)
{
    using Signal = void (Morvane_P::*)();
    struct Case
    {
        const char* name;
        Signal start;
        Signal stop; // null: the operation ends by itself
        std::function<QState*(Morvane_P&)> state;
    };
    const Case cases[] = {
        {"white light stopped", &Morvane_P::startWhiteLight, &Morvane_P::stopWhiteLight,
         [](Morvane_P& p) { return p.whiteLight; }},
        {"white light finished", &Morvane_P::startWhiteLight, nullptr, [](Morvane_P& p) { return p.whiteLight; }},
        {"fluorescence stopped", &Morvane_P::startFluoContinuous, &Morvane_P::stopFluoContinuous,
         [](Morvane_P& p) { return p.fluoContinuous; }},
        {"fluorescence finished", &Morvane_P::startFluoContinuous, nullptr,
         [](Morvane_P& p) { return p.fluoContinuous; }},
        {"full calibration", &Morvane_P::startCalibration, nullptr, [](Morvane_P& p) { return p.fullCalibration; }},
        {"calibration check", &Morvane_P::startCalibrationCheck, nullptr,
         [](Morvane_P& p) { return p.calibrationChecking; }},
        {"calibration from existing", &Morvane_P::startCalibrationFromExisting, nullptr,
         [](Morvane_P& p) { return p.calibrationFromExisting; }},
        {"DAC tuning", &Morvane_P::startDacTuning, nullptr, [](Morvane_P& p) { return p.dacTuning; }},
        {"fluorescence shot", &Morvane_P::startFluoShot, nullptr, [](Morvane_P& p) { return p.fluoShot; }},
        {"hologram set", &Morvane_P::startHoloOne, nullptr, [](Morvane_P& p) { return p.holoOne; }},
        {"holograms stopped", &Morvane_P::startHoloContinuous, &Morvane_P::stopHoloContinuous,
         [](Morvane_P& p) { return p.holoContinuous; }},
        {"holograms finished", &Morvane_P::startHoloContinuous, nullptr, [](Morvane_P& p) { return p.holoContinuous; }},
    };
    microscope->runAndWait(
        [this] { d->initializeAutofocus(std::make_shared<TestCalibrationHelper>(), int(AutofocusType::None)); });
    reachIdle();
    int checkReadyEntries = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QState* state = c.state(*d);
        // Counted entries rather than activity: an operation may end by itself before a wait on its
        // activity could see it (a DAC tuning that skips, a check without a calibration helper).
        const std::string name = state->objectName().toStdString();
        const int entries = probe->entryCount(name);
        emitOnDeviceThread(c.start);
        ASSERT_TRUE(probe->waitEntries(name, entries + 1));
        EXPECT_FALSE(d->isStateActive(d->idle));
        if (c.stop != nullptr) {
            emitOnDeviceThread(c.stop);
        } else {
            finishOperation(state);
        }
        ASSERT_TRUE(probe->waitEntries("checkReady", ++checkReadyEntries));
        EXPECT_FALSE(d->isStateActive(state));
        emitOnDeviceThread(&Morvane_P::zvReady);
        ASSERT_TRUE(probe->waitActive(d->idle));
    }
}

TEST_F(DeviceThreadTest, ALossReportedByDacTuningIsTheDeviceThreadsOwn)
{
    std::atomic<int> lost{0};
    QObject::connect(
        microscope.get(), &TestMicroscope::connectionLost, microscope.get(), [&lost] { ++lost; }, Qt::DirectConnection);
    reachIdle();
    microscope->runAndWait([this] { emit d->dacTuning->disconnected(ControlDisconnection()); });
    const auto recorded = pendingError();
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(recorded->problem, ControlDisconnection().problem);
    ASSERT_TRUE(probe->waitActive(d->connecting));
    EXPECT_EQ(lost, 1);
}

TEST_F(DeviceThreadTest, AFailedDacTuningIsToldAsTheFacadesUnexpectedError)
{
    // Written on the device thread; runAndWait returns after it.
    std::vector<ZVError> reported;
    QObject::connect(
        microscope.get(), &Morvane::unexpectedError, microscope.get(),
        [&reported](const ZVError& error) { reported.push_back(error); }, Qt::DirectConnection);
    reachIdle();
    microscope->runAndWait([this] { emit d->dacTuning->errorSignal(ControlTimeout()); });
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].problem, ControlTimeout().problem);
}

TEST_F(DeviceThreadTest, ExitInIdleFinishesTheMachine)
{
    std::promise<void> finished;
    QObject::connect(d->machine, &QStateMachine::finished, d->machine, [&finished] { finished.set_value(); });
    reachIdle();
    emitOnDeviceThread(&Morvane_P::exit);
    auto done = finished.get_future();
    ASSERT_TRUE(ready(done));
    EXPECT_EQ(probe->entryCount("exiting"), 1);
    EXPECT_EQ(probe->entryCount("final"), 1);
}

TEST_F(DeviceThreadTest, EnteringIdleAfterAShutdownRequestExits)
{
    std::promise<void> finished;
    QObject::connect(d->machine, &QStateMachine::finished, d->machine, [&finished] { finished.set_value(); });
    reachCheckReady();
    d->exitRequested = true;
    emitOnDeviceThread(&Morvane_P::zvReady);
    auto done = finished.get_future();
    ASSERT_TRUE(ready(done));
    EXPECT_EQ(probe->entryCount("final"), 1);
}

TEST_F(DeviceThreadTest, WithoutAStageTheStageRegionRestsInConnectionFailed)
{
    // The test microscope has no stage port: the stage region reports the stage absent.
    EXPECT_TRUE(probe->waitActive(d->stageConnectionFailed));
    EXPECT_EQ(d->stage, nullptr);
    EXPECT_TRUE(log.contains("No stage connected", spdlog::level::warn));
    EXPECT_EQ(presence(), std::vector<bool>{false});
}

TEST_F(DeviceThreadTest, AutofocusVolumeGeneratorRequestsReachTheAutofocusState)
{
    std::promise<QThread*> resetOn;
    std::promise<std::pair<double, VolumeGeneratorType>> setUp;
    QObject::connect(d->autofocus, &state::AutofocusState2::resetVolGenerator, d->autofocus,
                     [&resetOn] { resetOn.set_value(QThread::currentThread()); });
    QObject::connect(d->autofocus, &state::AutofocusState2::setupVolGenerator, d->autofocus,
                     [&setUp](const AlgorithmSettings& settings, VolumeGeneratorType type) {
                         setUp.set_value({settings.reconstructionSettings.apodization().value(), type});
                     });
    AlgorithmSettings settings(makeDefaultReconstructionData(), makeDefaultReconstructionSettings(),
                               makeDefaultRegularizationSettings(), MipSettings());
    settings.reconstructionSettings.apodization().setValue(0.25);
    d->resetAutofocusVolGenerator();
    d->setupAutofocusVolGenerator(settings, VolumeGeneratorType::GPU);
    settings.reconstructionSettings.apodization().setValue(0.5); // the posted work holds its own copy

    auto thread = resetOn.get_future();
    auto values = setUp.get_future();
    ASSERT_TRUE(ready(thread));
    ASSERT_TRUE(ready(values));
    EXPECT_EQ(thread.get(), d->thread);
    EXPECT_EQ(values.get(), std::make_pair(0.25, VolumeGeneratorType::GPU));
}

TEST_F(DeviceThreadTest, InitializeAutofocusTakesTheHelpersOffsetsAndPixelSize)
{
    microscope->runAndWait(
        [this] { d->initializeAutofocus(std::make_shared<TestCalibrationHelper>(), int(AutofocusType::None)); });
    const std::map<std::string, double> expected{{"WL", 0.0}, {"DAPI", 1.5}, {"Cy5", -2.0}};
    EXPECT_EQ(d->focusOffsets, expected);
    ASSERT_TRUE(d->analyser.pixelSize().has_value());
    EXPECT_DOUBLE_EQ(d->analyser.pixelSize()->width().value().count(), 5.5e-6);
    EXPECT_TRUE(log.contains("Initializing autofocus of type: 0", spdlog::level::info));
}

// --- A lost device, by state of the operation region ------------------------------------------

enum class LossRoute
{
    Signal,  // the implementation's disconnected signal (recorder R2)
    Catcher, // a Disconnection thrown by device work (recorder R1)
};

struct LossCase
{
    const char* name;
    const char* state;
    LossRoute route;
    bool recorded; // pendingError holds the error right after the loss (not once checkReady reported it)
    const char* stateAfter;
};

class LossByStateTest : public DeviceThreadTest, public ::testing::WithParamInterface<LossCase>
{
};

TEST_P(LossByStateTest, RecordsAndReportsAsTheStateRequires)
{
    const LossCase& c = GetParam();
    const std::string state = c.state;
    if (state == "idle") {
        reachIdle();
    } else if (state == "checkReady") {
        reachCheckReady();
    } else if (state == "whiteLight") {
        reachIdle();
        emitOnDeviceThread(&Morvane_P::startWhiteLight);
        ASSERT_TRUE(probe->waitActive(d->whiteLight));
    }
    std::atomic<int> lost{0};
    std::string lostProblem;
    QObject::connect(
        microscope.get(), &TestMicroscope::connectionLost, microscope.get(),
        [&](const ZVError& error) {
            lostProblem = error.problem;
            ++lost;
        },
        Qt::DirectConnection);
    const int connectingEntries = probe->entryCount("connecting");

    const ZVError cameraLost = CameraDisconnection();
    if (c.route == LossRoute::Signal) {
        microscope->runAndWait([this, &cameraLost] { emit d->disconnected(cameraLost); });
    } else {
        // Posted from this thread: the catcher stops the exception on the device thread.
        d->runOnDeviceThread([] { throw Disconnection(ModuleType::Camera, "lost in the test"); });
    }
    const auto recorded = pendingError();
    EXPECT_EQ(recorded != nullptr, c.recorded);
    if (recorded) {
        EXPECT_EQ(recorded->problem, cameraLost.problem);
    }

    const std::string after = c.stateAfter;
    if (after == "connecting" && (state == "idle" || state == "checkReady")) {
        // Reported at once: the facade's connectionLost leads back to connecting.
        ASSERT_TRUE(probe->waitEntries("connecting", connectingEntries + 1));
        EXPECT_EQ(lost, 1);
    }
    if (state == "whiteLight") {
        if (c.route == LossRoute::Catcher) {
            // The operation goes on until it ends; entering checkReady reports the recorded error.
            EXPECT_EQ(lost, 0);
            finishOperation(d->whiteLight);
        }
        // A loss signalled to the operation ends it at once, and checkReady reports it.
        ASSERT_TRUE(probe->waitEntries("connecting", connectingEntries + 1));
        EXPECT_EQ(lostProblem, cameraLost.problem);
        EXPECT_EQ(pendingError(), nullptr);
    }
    microscope->runAndWait([] {});
    for (QAbstractState* s : {static_cast<QAbstractState*>(d->connecting), static_cast<QAbstractState*>(d->idle),
                              static_cast<QAbstractState*>(d->checkReady)}) {
        EXPECT_EQ(d->isStateActive(s), s->objectName().toStdString() == after) << s->objectName().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LossByStateTest,
    ::testing::Values(LossCase{"connectingSignal", "connecting", LossRoute::Signal, false, "connecting"},
                      LossCase{"connectingCatcher", "connecting", LossRoute::Catcher, false, "connecting"},
                      LossCase{"idleSignal", "idle", LossRoute::Signal, true, "connecting"},
                      LossCase{"idleCatcher", "idle", LossRoute::Catcher, false, "idle"},
                      LossCase{"checkReadySignal", "checkReady", LossRoute::Signal, false, "connecting"},
                      LossCase{"checkReadyCatcher", "checkReady", LossRoute::Catcher, true, "checkReady"},
                      LossCase{"operationSignal", "whiteLight", LossRoute::Signal, false, "connecting"},
                      LossCase{"operationCatcher", "whiteLight", LossRoute::Catcher, true, "connecting"}),
    [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// --- With the real stage device on the emulated stage controller --------------------------------

class StageRegionTest : public DeviceThreadTest
{
protected:
    void beforeStart() override
    {
        // 1 mm/s: the moves of the tests outlast them; the stage skips its homing.
        registerMotorisedStageSerialMock(
            std::make_shared<MockStagePortController>(MockStagePortController::Speed(1.0), 1ms));
    }

    void SetUp() override
    {
        DeviceThreadTest::SetUp();
        ASSERT_NE(d->stage, nullptr);
        creator.run([this] {
            d->stage->skipLimits();
            d->stage->setConfiguration(StageConfiguration{});
        });
        ASSERT_TRUE(probe->waitActive(d->stageIdle));
    }

    void TearDown() override
    {
        DeviceThreadTest::TearDown();
        unregisterAllSerialMocks();
    }

    /// Starts a move of the stage on the thread its objects live on.
    void startMove(double xMetres)
    {
        creator.run([this, xMetres] { d->stage->moveAxisAbsolute(Axis::X, Distance(xMetres)); });
    }
};

TEST_F(StageRegionTest, TheStageRegionFollowsTheStagesMoves)
{
    EXPECT_FALSE(d->isStageMoving());
    EXPECT_EQ(probe->entryCount("stageConnectionFailed"), 0);
    startMove(-0.0005);
    ASSERT_TRUE(probe->waitActive(d->stageMovingTo));
    // Half a millimetre at 1 mm/s.
    ASSERT_TRUE(probe->waitEntries("stageIdle", 2));
    EXPECT_FALSE(d->isStageMoving());
    EXPECT_EQ(presence(), std::vector<bool>{true});
}

TEST_F(StageRegionTest, RunIfMotionlessIsRefusedWhenTheStageMovesAtRunTime)
{
    auto started = std::make_shared<std::promise<void>>();
    auto seen = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(
        d->stage->events(), &MotorisedStageDeviceEvents::translationStarted, d->stage->events(),
        [started, seen] {
            if (!seen->exchange(true)) {
                started->set_value();
            }
        },
        Qt::DirectConnection);

    // The device thread is held while the move starts, so the request is posted while the stage
    // region still says idle and runs after it has followed the stage.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    d->runOnDeviceThread([released] { released.wait(); });
    startMove(-0.05);
    auto translation = started->get_future();
    ASSERT_TRUE(ready(translation));
    EXPECT_FALSE(d->isStageMoving());
    std::atomic<bool> ran{false};
    d->runIfMotionless([&ran] { ran = true; }, "Holo one");
    release.set_value();

    microscope->runAndWait([] {});
    EXPECT_TRUE(d->isStageMoving());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log.contains("Cannot send Holo one signals while stage is moving", spdlog::level::err));
}

TEST_F(StageRegionTest, RunIfMotionlessRunsTheWorkWhileTheStageStands)
{
    std::atomic<bool> ran{false};
    d->runIfMotionless([&ran] { ran = true; }, "Fluo shot");
    microscope->runAndWait([] {});
    EXPECT_TRUE(ran);
    EXPECT_FALSE(log.contains("Cannot send"));
}

TEST_F(StageRegionTest, RecordingOperationsBlockTheStageAndIdleReleasesIt)
{
    microscope->runAndWait(
        [this] { d->initializeAutofocus(std::make_shared<TestCalibrationHelper>(), int(AutofocusType::None)); });
    reachIdle();
    emitOnDeviceThread(&Morvane_P::startHoloOne);
    ASSERT_TRUE(probe->waitActive(d->stageBlocked));
    finishOperation(d->holoOne);
    ASSERT_TRUE(probe->waitActive(d->checkReady));
    EXPECT_TRUE(d->isStateActive(d->stageBlocked));
    emitOnDeviceThread(&Morvane_P::zvReady);
    ASSERT_TRUE(probe->waitActive(d->idle));
    ASSERT_TRUE(probe->waitActive(d->stageIdle));

    // White light leaves the stage free.
    emitOnDeviceThread(&Morvane_P::startWhiteLight);
    ASSERT_TRUE(probe->waitActive(d->whiteLight));
    microscope->runAndWait([] {});
    EXPECT_TRUE(d->isStateActive(d->stageIdle));
    EXPECT_EQ(probe->entryCount("stageBlocked"), 1);
}

TEST_F(StageRegionTest, ALostStageReturnsTheStageRegionToConnecting)
{
    std::atomic<int> relayed{0};
    QObject::connect(
        microscope.get(), &TestMicroscope::motorisedStageDisconnected, microscope.get(), [&relayed] { ++relayed; },
        Qt::DirectConnection);
    const int connectingEntries = probe->entryCount("stageConnecting");
    SerialPortEnumerator::instance().simulateDisconnection(ModuleType::Stage);
    ASSERT_TRUE(probe->waitEntries("stageConnecting", connectingEntries + 1));
    EXPECT_GE(relayed, 1);
}

// --- The kind of autofocus, from the GPU device list and the application configuration --------

struct AutofocusCase
{
    const char* name;
    const char* devices; // as ZV_GPU_DEVICES takes them
    bool configured;     // the application configuration's autofocus flag
    bool hardwareAutofocus;
    bool enabled;
    AutofocusType type;
};

class AutofocusKindTest : public DeviceThreadTest, public ::testing::WithParamInterface<AutofocusCase>
{
protected:
    void beforeStart() override
    {
        m_platform =
            std::make_unique<gpu::ScopedHostPlatform>(gpu::hostPlatformFromText(GetParam().devices, nullptr, nullptr));
        zv::Cuda::init();
        m_config->autofocus.enabled = GetParam().configured;
    }

    void TearDown() override
    {
        DeviceThreadTest::TearDown();
        zv::Cuda::disable();
        m_platform.reset();
    }

    std::unique_ptr<gpu::ScopedHostPlatform> m_platform;
};

TEST_P(AutofocusKindTest, StartAutofocusFollowsTheWiredKind)
{
    const AutofocusCase& c = GetParam();
    EXPECT_EQ(d->autofocusEnabled, c.enabled);
    // The implementation's rule for the kind.
    const AutofocusType type = !d->autofocusEnabled  ? AutofocusType::None
                               : c.hardwareAutofocus ? AutofocusType::Hardware
                                                     : AutofocusType::Software;
    ASSERT_EQ(type, c.type);
    microscope->runAndWait(
        [this, type] { d->initializeAutofocus(std::make_shared<TestCalibrationHelper>(), int(type)); });
    reachIdle();
    const int idleEntries = probe->entryCount("idle");

    microscope->runAndWait([this] { emit d->startAutofocus(FocusInfo::Coordinates(std::make_pair(12.0, 34.0))); });
    switch (type) {
    case AutofocusType::None:
        // Visits the state and is back in idle at once, without checkReady.
        ASSERT_TRUE(probe->waitEntries("idle", idleEntries + 1));
        EXPECT_EQ(probe->entryCount("Autofocus2"), 1);
        EXPECT_EQ(probe->entryCount("checkReady"), 0);
        break;
    case AutofocusType::Software:
        // Without a volume generator the run ends in its error state at once.
        ASSERT_TRUE(probe->waitEntries("Autofocus2", 1));
        ASSERT_TRUE(probe->waitActive(d->checkReady));
        EXPECT_EQ(probe->entryCount("hardwareAutofocus"), 0);
        break;
    case AutofocusType::Hardware:
        ASSERT_TRUE(probe->waitActive(d->hardwareAutofocus));
        // Ended by a capture time-out of its snapshot.
        emitOnDeviceThread(&Morvane_P::hardwareAutofocusReady);
        emitOnDeviceThread(&Morvane_P::unexpectedTimeOut);
        ASSERT_TRUE(probe->waitActive(d->checkReady));
        emitOnDeviceThread(&Morvane_P::zvReady);
        ASSERT_TRUE(probe->waitActive(d->idle));
        emitOnDeviceThread(&Morvane_P::startHardwareAutofocusShot);
        ASSERT_TRUE(probe->waitActive(d->hardwareAutofocusSnapshot));
        emitOnDeviceThread(&Morvane_P::hardwareAutofocusReady);
        emitOnDeviceThread(&Morvane_P::unexpectedTimeOut);
        ASSERT_TRUE(probe->waitActive(d->checkReady));
        emitOnDeviceThread(&Morvane_P::zvReady);
        ASSERT_TRUE(probe->waitActive(d->idle));
        emitOnDeviceThread(&Morvane_P::startSensitivityCalibration);
        ASSERT_TRUE(probe->waitActive(d->sensitivityCalibration));
        EXPECT_EQ(probe->entryCount("Autofocus2"), 0);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AutofocusKindTest,
    ::testing::Values(
        AutofocusCase{"noGpu", "none", true, true, false, AutofocusType::None},
        AutofocusCase{"switchedOff", "name=Big,cc=8.6,sm=40,mem=8GiB", false, true, false, AutofocusType::None},
        AutofocusCase{"software", "name=Big,cc=8.6,sm=40,mem=8GiB", true, false, true, AutofocusType::Software},
        AutofocusCase{"hardware", "name=Big,cc=8.6,sm=40,mem=8GiB", true, true, true, AutofocusType::Hardware}),
    [](const ::testing::TestParamInfo<AutofocusCase>& info) { return std::string(info.param.name); });

// --- Stopping the device thread -------------------------------------------------------------------

/// A device thread that ignores quit requests until it is released (or cancelled).
class StuckThread : public QThread
{
public:
    explicit StuckThread(QObject* parent, std::shared_future<void> release = {})
        : QThread(parent), m_release(std::move(release))
    {
    }

protected:
    void run() override
    {
        if (m_release.valid()) {
            m_release.wait();
            return;
        }
        for (;;) {
            ::pause(); // a cancellation point, so that terminate() ends it
        }
    }

private:
    std::shared_future<void> m_release;
};

/// Replaces the device thread of a device-thread object by a stuck one, already running.
void replaceThread(Morvane_P& p, QThread* stuck)
{
    p.thread->quit();
    p.thread->wait();
    delete p.thread;
    p.thread = stuck;
    p.thread->start();
}

class DeviceThreadObjectTest : public ::testing::Test
{
protected:
    zv::test::TemporaryDir m_dir;
    zv::appConfig::AppConfig m_config{(m_dir / "appConfig.xml").string()};
    zv::test::LogCapture log;
};

TEST_F(DeviceThreadObjectTest, ConstructionTakesTheApplicationConfiguration)
{
    m_config.acquisition.armTurnTimeMsec = 2345;
    m_config.acquisition.cameraCaptureTimeoutMs = 678;
    m_config.acquisition.cameraMaxRetries = 9;
    Morvane_P p(nullptr, m_config, [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    EXPECT_EQ(p.armTurnTimeMsec, 2345);
    EXPECT_EQ(p.cameraCaptureTimeoutMs, 678);
    EXPECT_EQ(p.cameraMaxRetries, 9);
    EXPECT_EQ(p.analyser.hologramDimensions(), (HologramsAnalyser::Dimensions{1024, 1024}));
    EXPECT_EQ(p.analyser.secondDimensions(), (HologramsAnalyser::Dimensions{512, 512}));
    EXPECT_FLOAT_EQ(p.analyser.waveNumber(), 1923076.875f);
    EXPECT_FALSE(p.analyser.pixelSize().has_value());
    EXPECT_EQ(p.fluoParameters.fluoChannel(), FluoChannel::INVALID);
    EXPECT_EQ(p.fluoParameters.fireEach().value(), 1);
    EXPECT_DOUBLE_EQ(p.fluoParameters.exposure().value().count(), 0.001);
    EXPECT_EQ(p.laserSettings, AutofocusLaserSettings{});
    EXPECT_EQ(p.laserSettings.maxSpotOffsetY, 440);
    EXPECT_EQ(p.sensitivity, AutofocusSensitivity{});
    EXPECT_TRUE(p.calibrationWatcher.isFinished());
    EXPECT_TRUE(p.thread->isRunning());
    EXPECT_FALSE(p.abortRequested);
    EXPECT_EQ(p.pendingError, nullptr);
}

TEST_F(DeviceThreadObjectTest, ShutdownWithoutWaitingReturnsWhileTheThreadStillRuns)
{
    Morvane_P p(nullptr, m_config, [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    p.setupStateMachine();
    std::promise<void> release;
    replaceThread(p, new StuckThread(&p, release.get_future().share()));

    p.pendingError = std::make_unique<ZVError>(StageDisconnection());
    p.shutdown(false);
    EXPECT_TRUE(p.thread->isRunning());
    EXPECT_TRUE(p.exitRequested);
    EXPECT_EQ(p.pendingError, nullptr);
    EXPECT_TRUE(log.contains("Request shutdown", spdlog::level::debug));
    EXPECT_TRUE(log.contains("Shutdown done", spdlog::level::debug));
    EXPECT_FALSE(log.contains("had to be terminated"));
    release.set_value();
}

TEST_F(DeviceThreadObjectTest, ShutdownTerminatesAThreadThatDoesNotQuit)
{
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer ends a process whose thread is cancelled inside a blocking call.
    GTEST_SKIP() << "thread cancellation is not supported under the thread sanitizer";
#endif
    // Cancelling a thread is a last resort: it runs in a process of its own.
    if (!zv::test::inFreshProcess()) {
        return;
    }
    Morvane_P p(nullptr, m_config, [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    p.setupStateMachine();
    replaceThread(p, new StuckThread(&p));
    p.shutdown(true);
    EXPECT_EQ(p.thread, nullptr);
    EXPECT_TRUE(log.contains("Morvane thread had to be terminated", spdlog::level::err));
    EXPECT_TRUE(log.contains("Shutdown done", spdlog::level::debug));
}

TEST_F(DeviceThreadObjectTest, ShutdownOfAnIdleThreadEndsItWithinTheWait)
{
    Morvane_P p(nullptr, m_config, [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    p.setupStateMachine();
    p.shutdown(true);
    EXPECT_EQ(p.thread, nullptr);
    EXPECT_FALSE(log.contains("had to be terminated"));
}

TEST_F(DeviceThreadObjectTest, TheDiagnosticsCursorStartsInAMorvaneContextOfTheRecording)
{
    {
        zv::diagnostics::Diagnostics recording(boost::filesystem::path((m_dir / "diagnostics.sqlite").string()));
        Morvane_P p(nullptr, m_config, [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
        const auto active = deviceActiveContext().active();
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(active->name(), "Morvane");
        EXPECT_EQ(&deviceActiveContext(), &deviceActiveContext());
    }
    deviceActiveContext().setActive(nullptr);
    Morvane_P p(nullptr, m_config, [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    EXPECT_EQ(deviceActiveContext().active(), nullptr);
}

TEST(DeviceThreadAnalyser, TheHologramsAnalyserTakesTheHologramsOfTheApplicationSettings)
{
    // Rows, then columns; the reconstruction size stays within half the holograms' size.
    struct Case
    {
        int x, y;
        HologramsAnalyser::Dimensions holograms, reconstruction;
    };
    for (const Case& c : {Case{1024, 1024, {1024, 1024}, {512, 512}}, Case{256, 256, {256, 256}, {128, 128}},
                          Case{2048, 1024, {1024, 2048}, {512, 512}}}) {
        SCOPED_TRACE(::testing::Message() << c.x << " x " << c.y);
        zv::test::TemporaryDir dir;
        zv::appConfig::AppConfig config((dir / "appConfig.xml").string());
        config.acquisition.holoDimX = c.x;
        config.acquisition.holoDimY = c.y;
        Morvane_P p(nullptr, config, [] { return BandPass1024(4, 4, 2, "BP"); });
        EXPECT_EQ(p.analyser.hologramDimensions(), c.holograms);
        EXPECT_EQ(p.analyser.secondDimensions(), c.reconstruction);
    }
}

} // namespace
} // namespace zv::devices::test
