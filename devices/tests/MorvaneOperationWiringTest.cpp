// The operations of the microscope implementation on the emulated instrument: images routed to the
// facade while an operation runs and no longer after it, watchdog expiries turned into user
// errors, a device lost under a watchdog, continuous fluorescence stopped before the LED source
// answers, the fluorescence shot's retries, the hardware-autofocus snapshot, the laser-spot
// autofocus over the optical bench, the stage's stop reports and the acceptance of a measured
// autofocus sensitivity.

#include <devices/testing/EmulatedMicroscopeFixture.h>

#include <definitions/microscope/ControlConfiguration.h>

#include <devices/UserErrors.h>
#include "impls/Morvane_P.h"
#include <devices/mock/MockConfiguration.h>
#include <devices/mock/MockConfigurationProvider.h>
#include <devices/state/HardwareAutofocusState.h>
#include <devices/state/SensitivityCalibration.h>
#include <devices/utils/IterativeTimer.h>

#include <cuda/Cuda.h>
#include <cuda/HostPlatform.h>

#include <framestore/processing/LaserSpotDetection.h>
#include <hardware/DeviceEvents.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IZVControlDevice.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/stage/IMotorisedStageDevice.h>
#include <hardware/testbench/BenchLedSource.h>
#include <hardware/testbench/OpticalBench.h>
#include <hardware/testing/EventLoop.h>
#include <memory/UnmanagedConstArray.h>
#include <testsupport/WaitUntil.h>

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;

// The emulated camera, told by the test whether it starts grabbing and which frames it skips.
class SteeredCamera : public MockCameraController
{
public:
    using MockCameraController::MockCameraController;
    bool grabStartAllowed() override { return allowStart; }
    bool skipFrame() override
    {
        if (skipAll) {
            std::lock_guard lock(m_mutex);
            ++m_skipped;
            m_changed.notify_all();
            return true;
        }
        int left = skipNext.load();
        while (left > 0) {
            if (skipNext.compare_exchange_weak(left, left - 1)) {
                return true;
            }
        }
        return false;
    }

    /// Skips every frame from now on and returns once the camera has skipped one: every frame taken
    /// before is then on its way to the device thread.
    bool holdFrames(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        const int before = m_skipped;
        skipAll = true;
        return m_changed.wait_for(lock, timeout, [&] { return m_skipped > before; });
    }

    std::atomic<bool> allowStart{true};
    std::atomic<bool> skipAll{false};
    std::atomic<int> skipNext{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_skipped = 0;
};

zv::FluoParameters fluo(double exposureSeconds)
{
    return zv::FluoParameters(zv::FluoChannel::GFP, 1, zv::FluoParameters::Seconds(exposureSeconds), 3, 40,
                              zv::DistanceMicrometres(0.0));
}

// The bench's LED source, holding the writing of one command (on the serial device's worker) until
// the test releases it: the source has not answered it meanwhile.
class HoldingLedSource : public bench::BenchLedSource
{
public:
    using bench::BenchLedSource::BenchLedSource;
    int filterCommand(const std::string& command) override
    {
        {
            std::unique_lock lock(m_mutex);
            if (!m_held.empty() && command == m_held) {
                m_holding = true;
                m_changed.notify_all();
                // Bounded: a test that fails before releasing does not hang the worker.
                m_changed.wait_for(lock, 20s, [this] { return m_held.empty(); });
                m_held.clear();
            }
        }
        return BenchLedSource::filterCommand(command);
    }
    void hold(const std::string& command)
    {
        std::lock_guard lock(m_mutex);
        m_held = command;
        m_holding = false;
    }
    /// Returns once the held command is being written.
    bool waitHolding(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_holding; });
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held.clear();
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_held;
    bool m_holding = false;
};

class OperationWiringTest : public EmulatedMicroscopeTest
{
protected:
    OperationWiringTest()
    {
        camera = std::make_shared<SteeredCamera>(30, 100);
        cameraController = camera;
        appConfig->acquisition.cameraMaxRetries = 3;
        configuration = getMockConfiguration(mockSerialNumber(), ZvModel::ZVK2);
        // The camera's start and the arm's stop keep the margins of the application's own settings
        // (a busy machine may take a good part of a second): the tests that wait for one of these
        // watchdogs to expire shorten it themselves.
        configuration.control.armToPositionTimeoutMs = ControlConfiguration{}.armToPositionTimeoutMs;
    }

    void start(const MicroscopeSetup& setup = {})
    {
        build(setup, std::make_unique<zv::MockConfigurationProvider>(ZvModel::ZVK2, configuration));
        ASSERT_TRUE(waitReady());
        // Requests before the machine rests in idle are ignored.
        ASSERT_TRUE(recorder->waitCount("idleEntered", 1));
        creator.run([this] {
            QObject::connect(
                microscope.get(), &Morvane::unexpectedError, microscope.get(),
                [this](const ZVError& error) {
                    std::lock_guard lock(m_mutex);
                    m_errors.push_back(error.problem);
                    m_changed.notify_all();
                },
                Qt::DirectConnection);
        });
    }

    bool waitError(const std::string& problem, std::chrono::milliseconds timeout = 15s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(
            lock, timeout, [&] { return std::find(m_errors.begin(), m_errors.end(), problem) != m_errors.end(); });
    }

    std::vector<std::string> errors()
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }

    // Pushes a camera image through the camera's own signal, as the grabbing thread would.
    void injectCameraImage()
    {
        runAndWait([this] { emit microscope->camera()->events().newImage(PlaneData<unsigned char>(16, 16)); });
        flushSignals();
    }

    // A routing removed when the operation ended: an image the camera still reports reaches no
    // facade signal.
    void expectNoRouting(const std::string& signal)
    {
        const int before = recorder->count(signal);
        injectCameraImage();
        EXPECT_EQ(recorder->count(signal), before) << signal;
    }

    /// The unit takes its commands on its own worker: returns once it has taken every command sent
    /// before, and its replies to them have been read.
    void syncUnit()
    {
        runAndWait([this] { microscope->control()->synchronise(5s); });
    }

    /// Holds the camera, then returns once every image it took and every turn the unit reported
    /// before has reached the recorder: the images queued to the device thread (the unit reports
    /// the turns they complete), the unit's replies, the turns they queued to the device thread,
    /// and the transitions those queued to the state machine.
    bool holdCameraAndDrain()
    {
        if (!camera->holdFrames(10s)) {
            return false;
        }
        runAndWait([] {});
        syncUnit();
        runAndWait([] {});
        runAndWait([] {});
        flushSignals();
        return true;
    }

    int unitLines(const std::string& line) const
    {
        const auto lines = unit->lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    std::shared_ptr<SteeredCamera> camera;
    Configuration configuration;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_errors;
};

// --- Image routing --------------------------------------------------------------------------

TEST_F(OperationWiringTest, WhiteLightImagesReachTheFacadeOnlyWhileItRuns)
{
    start();
    expectNoRouting("newWhiteLightImage");
    microscope->startWhiteLight();
    ASSERT_TRUE(recorder->waitCount("newWhiteLightImage", 3));
    microscope->stopWhiteLight();
    ASSERT_TRUE(recorder->waitCount("whiteLightStopped", 1));
    ASSERT_TRUE(recorder->waitCount("idleEntered", 2));
    expectNoRouting("newWhiteLightImage");
    EXPECT_FALSE(microscope->camera()->isCapturing());
    EXPECT_TRUE(errors().empty());
}

TEST_F(OperationWiringTest, ContinuousFluorescenceImagesCarryTheRequestedParametersUntilStopped)
{
    start();
    microscope->startFluo(fluo(0.02));
    ASSERT_TRUE(recorder->waitCount("newFluoImage", 2)) << ::testing::PrintToString(errors());
    // The images may come before the unit has taken the LED's switch-on.
    syncUnit();
    EXPECT_GE(unitLines("FLUO START"), 1);
    // The unit receives its commands asynchronously: the LED's switch-off is waited for.
    std::mutex mutex;
    std::condition_variable switched;
    bool off = false;
    unit->setLineObserver([&](const std::string& line) {
        if (line == "FLUO STOP") {
            std::lock_guard lock(mutex);
            off = true;
            switched.notify_all();
        }
    });
    microscope->stopFluo();
    ASSERT_TRUE(recorder->waitCount("fluoContinuousStopped", 1));
    ASSERT_TRUE(recorder->waitCount("idleEntered", 2));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(switched.wait_for(lock, 10s, [&] { return off; }));
    }
    unit->setLineObserver(nullptr);
    expectNoRouting("newFluoImage");
    EXPECT_TRUE(errors().empty());
}

// Continuous fluorescence stopped before the LED source has confirmed the selection of the start:
// the stop's switch-off and the idle's reset are queued behind that selection. They complete at
// their first try and the source stays in use: a selection made afterwards reaches it.
TEST_F(OperationWiringTest, ContinuousFluorescenceStoppedBeforeTheLedSourceConfirmsSwitchesItOff)
{
    auto led = std::make_shared<HoldingLedSource>(bench);
    afterInstall = [led] { registerFluoDeviceSerialMock(led); };
    MicroscopeSetup setup;
    setup.led = false;
    start(setup);
    // A selection confirmed: every command sent before has been taken.
    const auto selectAndWait = [&](zv::FluoChannel channel, int intensity) {
        microscope->setFluoParameters(zv::FluoParameters(channel, 1, zv::FluoParameters::Seconds(0.02), 3, intensity,
                                                         zv::DistanceMicrometres(0.0)));
        return testing::processEventsUntil([&] { return bench->state().ledIntensity == intensity / 100.0; }, 10s);
    };
    ASSERT_TRUE(selectAndWait(zv::FluoChannel::DAPI, 20));
    const int switchOffs = led->switchOffs();

    // FITC at 40 under the default filter configuration: LED channel B.
    led->hold("CSSAXF000BSF040CXF000");
    microscope->startFluo(fluo(0.02));
    ASSERT_TRUE(led->waitHolding(10s));
    microscope->stopFluo();
    // Entering idle comes after the stop's switch-off.
    ASSERT_TRUE(recorder->waitCount("fluoContinuousStopped", 1));
    ASSERT_TRUE(recorder->waitCount("idleEntered", 2));
    led->release();

    ASSERT_TRUE(selectAndWait(zv::FluoChannel::GFP, 80)) << bench->state().ledIntensity;
    // The stop's and the idle's.
    EXPECT_EQ(led->switchOffs(), switchOffs + 2);
    EXPECT_FALSE(log.contains("Command 'CSF' timed out"));
    EXPECT_FALSE(log.contains("marked as disconnected"));
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

// The beams go dark for a while before continuous fluorescence sets up its parameters and the
// camera: stopped meanwhile, and white light started, the set-up belongs to no state any more and
// does not run under the white light. A timer started after the pause's own, as long, fires after
// it. The same start left alone does set up.
TEST_F(OperationWiringTest, ContinuousFluorescenceStoppedWhileItsBeamsGoDarkSetsNothingUpUnderTheNextActivity)
{
    start();
    const std::string setUp = "Set Fluo Timing";
    std::atomic<bool> pauseOver{false};
    runAndWait([&] {
        microscope->startFluo(fluo(0.02));
        microscope->stopFluo();
        microscope->startWhiteLight();
        QTimer::singleShot(100ms, d, [&pauseOver] { pauseOver = true; });
    });
    ASSERT_TRUE(testing::processEventsUntil([&] { return pauseOver.load(); }, 10s));
    ASSERT_TRUE(recorder->waitCount("newWhiteLightImage", 2));
    EXPECT_TRUE(microscope->isWhiteLightOn());
    EXPECT_FALSE(log.contains(setUp));

    flushSignals();
    const int idle = recorder->count("idleEntered");
    microscope->stopWhiteLight();
    ASSERT_TRUE(recorder->waitCount("whiteLightStopped", 1));
    ASSERT_TRUE(recorder->waitCount("idleEntered", idle + 1));
    microscope->startFluo(fluo(0.02));
    ASSERT_TRUE(recorder->waitCount("newFluoImage", 1)) << ::testing::PrintToString(errors());
    EXPECT_TRUE(log.contains(setUp));
    microscope->stopFluo();
    ASSERT_TRUE(recorder->waitCount("fluoContinuousStopped", 2));
    EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(OperationWiringTest, EveryArmTurnOfContinuousHologramsGivesOneFullSetOfHolograms)
{
    // The bench renders every hologram: a short set keeps the turns quick.
    const int perTurn = 3;
    camera->setHologramCount(perTurn);
    start();
    microscope->recordHologramsContinuous();
    // Until the camera grabs, the emulated unit reports a free-running turn every few
    // milliseconds; from its first image on, it reports a turn after every perTurn images. The
    // free-running turns still under way then (on a busy machine, all of the first sets) are
    // left out: counting starts once they have all arrived.
    ASSERT_TRUE(recorder->waitCount("newHologram", 1, 30s));
    ASSERT_TRUE(holdCameraAndDrain());
    const auto atStart = recorder->names();
    const auto count = [](const std::vector<std::string>& names, std::size_t from, std::size_t to,
                          const std::string& name) {
        return static_cast<int>(std::count(names.begin() + static_cast<std::ptrdiff_t>(from),
                                           names.begin() + static_cast<std::ptrdiff_t>(to), name));
    };
    const int hologramsAtStart = count(atStart, 0, atStart.size(), "newHologram");
    const int setsAtStart = count(atStart, 0, atStart.size(), "fullHoloSet");
    const int turnsAtStart = hologramsAtStart / perTurn;
    camera->skipAll = false;
    ASSERT_TRUE(recorder->waitCount("fullHoloSet", setsAtStart + 3, 60s));
    // No more images, hence no more turns: those under way reach the facade.
    ASSERT_TRUE(holdCameraAndDrain());
    const int turns = recorder->count("newHologram") / perTurn - turnsAtStart;
    ASSERT_TRUE(recorder->waitCount("fullHoloSet", setsAtStart + turns));
    syncUnit();
    flushSignals();
    const auto names = recorder->names();
    microscope->stopRecordHologramsContinuous();
    ASSERT_TRUE(recorder->waitCount("hologramContinuousStopped", 1));
    ASSERT_TRUE(recorder->waitCount("idleEntered", 2));
    expectNoRouting("newHologram");

    // A turn's report travels from the unit while the camera goes on delivering the next turn's
    // holograms: each full set comes once all holograms of its turn have come, and there is one
    // full set for every turn.
    int holograms = hologramsAtStart;
    int sets = 0;
    for (std::size_t i = atStart.size(); i < names.size(); ++i) {
        if (names[i] == "newHologram") {
            ++holograms;
        } else if (names[i] == "fullHoloSet") {
            ++sets;
            SCOPED_TRACE(sets);
            EXPECT_GE(holograms, perTurn * (turnsAtStart + sets));
        }
    }
    EXPECT_GE(sets, 3);
    EXPECT_EQ(sets, turns);
    EXPECT_EQ(holograms / perTurn - turnsAtStart, turns);
    EXPECT_TRUE(errors().empty());
}

// --- Watchdogs ------------------------------------------------------------------------------

TEST_F(OperationWiringTest, ACameraThatNeverStartsGivesCameraTimeoutAndTheOperationEnds)
{
    appConfig->acquisition.cameraCaptureTimeoutMs = 300;
    start();
    camera->allowStart = false;
    microscope->startWhiteLight();
    ASSERT_TRUE(waitError(CameraTimeout().problem)) << ::testing::PrintToString(errors()) << "\n"
                                                    << ::testing::PrintToString(recorder->names());
    ASSERT_TRUE(recorder->waitCount("idleEntered", 2));
    expectNoRouting("newWhiteLightImage");
}

TEST_F(OperationWiringTest, AnArmThatNeverStopsGivesScanningHeadTimeoutAfterTwoMoves)
{
    configuration.control.armToPositionTimeoutMs = 300;
    start();
    // The unit never reports the arm at its target.
    unit->setReplyFilter([](const std::string& line) { return line.rfind("PK", 0) == 0 ? 1 : 0; });
    unit->clear();
    microscope->recordHologramsContinuous();
    ASSERT_TRUE(waitError(ScanningHeadTimeout().problem));
    ASSERT_TRUE(recorder->waitCount("idleEntered", 2));
    // The move to the preparation position was sent by the handler and once more by the watchdog;
    // the unit takes them on its own worker.
    syncUnit();
    const auto lines = unit->lines();
    const auto moves = std::count_if(lines.begin(), lines.end(),
                                     [](const std::string& line) { return line.rfind("MOT HOME 1 ", 0) == 0; });
    EXPECT_EQ(moves, 2);
}

TEST_F(OperationWiringTest, AMissingTurnAfterTheLaunchEndsContinuousHologramsAfterOneAndAHalfTurns)
{
    appConfig->acquisition.armTurnTimeMsec = 500; // 2 turns per second: 750 ms for the first turn
    start();
    unit->setReplyFilter([](const std::string& line) { return line.rfind("POS FND", 0) == 0 ? 1 : 0; });
    microscope->recordHologramsContinuous();
    ASSERT_TRUE(recorder->waitCount("armStopped", 1));
    const auto launched = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitError(ScanningHeadTimeout().problem));
    // Qt's default timers may fire up to 5 % early; a turn is 500 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - launched, 700ms);
    EXPECT_EQ(recorder->count("fullHoloSet"), 0);
}

TEST_F(OperationWiringTest, AControlUnitLostUnderTheArmWatchdogIsReportedByItsRepeatAndTheMachineReconnects)
{
    start();
    // The unit never reports the arm at its target: the watchdog repeats the move.
    unit->setReplyFilter([](const std::string& line) { return line.rfind("PK", 0) == 0 ? 1 : 0; });
    std::mutex mutex;
    std::condition_variable sent;
    bool moved = false;
    unit->setLineObserver([&](const std::string& line) {
        if (line.rfind("MOT HOME 1 ", 0) == 0) {
            std::lock_guard lock(mutex);
            moved = true;
            sent.notify_all();
        }
    });
    microscope->recordHologramsContinuous();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(sent.wait_for(lock, 10s, [&] { return moved; }));
    }
    unit->setLineObserver(nullptr);

    // The unit is lost, and the watchdog's interval elapses before the loss has reached the
    // operation: its repeated move is the first call to meet the lost unit. Posted outside the
    // device thread's own catcher, so that nothing but the watchdog's guard stands in between.
    std::promise<int> repeated;
    QMetaObject::invokeMethod(microscope.get(), [this, &repeated] {
        simulateDisconnection(ModuleType::Control);
        int ticks = 0;
        for (auto* watchdog : microscope->findChildren<IterativeTimer*>()) {
            for (auto* timer : watchdog->findChildren<QTimer*>()) {
                if (timer->isActive()) {
                    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
                    ++ticks;
                }
            }
        }
        repeated.set_value(ticks);
    });
    auto ticks = repeated.get_future();
    ASSERT_EQ(ticks.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ticks.get(), 1);
    // The unit comes back answering as usual.
    unit->setReplyFilter(nullptr);

    // The operation ends as a lost connection, not as an arm that never arrived, and the machine
    // is back once the unit has reconnected.
    ASSERT_TRUE(recorder->waitCount("connectionLost", 1, 20s));
    ASSERT_TRUE(recorder->waitCount("idleEntered", 2, 30s));
    const auto reported = errors();
    EXPECT_EQ(std::find(reported.begin(), reported.end(), ScanningHeadTimeout().problem), reported.end());
    EXPECT_EQ(recorder->count("fullHoloSet"), 0);
}

// --- Fluorescence shot ----------------------------------------------------------------------

TEST(FluoTriggerInterval, IsOneAndAHalfExposuresInWholeMillisecondsPlusHalfASecond)
{
    const std::vector<std::pair<double, int>> table{{0.1, 650}, {0.02, 530}, {0.001, 501}, {0.0019, 501}};
    for (const auto& [exposure, interval] : table) {
        SCOPED_TRACE(exposure);
        EXPECT_EQ(MorvaneImpl::fluoTriggerIntervalMs(fluo(exposure)), interval);
    }
}

TEST_F(OperationWiringTest, AShotWhoseCameraNeverAnswersTriggersFourTimesThenTheNextShotRetriesAgain)
{
    start();
    camera->skipAll = true;
    unit->clear();
    microscope->doFluoShot(fluo(0.01));
    ASSERT_TRUE(waitError(CameraImageTimeout().problem));
    ASSERT_TRUE(recorder->waitCount("idleEntered", 2));
    EXPECT_EQ(recorder->count("cameraNumberOfReTryExceeded"), 1);
    // The first burst and three retries; the fourth expiry gives up.
    EXPECT_EQ(unitLines("FLUO BURST 1"), 4);
    EXPECT_EQ(recorder->count("newFluoImage"), 0);

    // The next shot has its three retries again: its first trigger is lost, the retry is answered.
    std::mutex mutex;
    std::condition_variable triggered;
    int bursts = 0;
    unit->setLineObserver([&](const std::string& line) {
        if (line == "FLUO BURST 1") {
            std::lock_guard lock(mutex);
            ++bursts;
            triggered.notify_all();
        }
    });
    microscope->doFluoShot(fluo(0.01));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(triggered.wait_for(lock, 10s, [&] { return bursts >= 2; }));
    }
    camera->skipAll = false;
    ASSERT_TRUE(recorder->waitCount("newFluoImage", 1, 15s));
    ASSERT_TRUE(recorder->waitCount("fluoShotStopped", 2));
    unit->setLineObserver(nullptr);
    EXPECT_EQ(recorder->count("cameraNumberOfReTryExceeded"), 1);
    EXPECT_EQ(errors().size(), 1u);
    expectNoRouting("newFluoImage");
}

// --- Hardware autofocus ---------------------------------------------------------------------

// With a (host) GPU and the autofocus switched on, the instrument's laser-spot autofocus is wired.
class AutofocusWiringTest : public OperationWiringTest
{
protected:
    AutofocusWiringTest() : m_platform(gpu::hostPlatformFromText("name=Big,cc=8.6,sm=40,mem=8GiB", nullptr, nullptr))
    {
        zv::Cuda::init();
        appConfig->autofocus.enabled = true;
    }

    ~AutofocusWiringTest() override
    {
        destroy();
        zv::Cuda::disable();
    }

private:
    gpu::ScopedHostPlatform m_platform;
};

TEST_F(AutofocusWiringTest, ASnapshotDropsTheFirstFrameThenAveragesNbShotsRawImages)
{
    // Room for the bench to render every frame, even on a slow (instrumented) build.
    appConfig->acquisition.cameraCaptureTimeoutMs = 3000;
    start();
    std::atomic<int> frames{0};
    creator.run([&] {
        QObject::connect(
            &microscope->camera()->events(), &CameraDeviceEvents::newImage, microscope.get(), [&frames] { ++frames; },
            Qt::DirectConnection);
    });
    const int shots = microscope->hwafSettings().nbShots;
    microscope->startHardwareAutofocusShot();
    ASSERT_TRUE(recorder->waitCount("newHardwareAutofocusImage", 1));
    ASSERT_TRUE(recorder->waitCount("hardwareAutofocusShotStopped", 1));
    EXPECT_EQ(recorder->count("newHardwareAutofocusRawImage"), shots);
    EXPECT_GE(frames.load(), shots + 1);
    // The raw images come before their average.
    const auto names = recorder->names();
    const auto average = std::find(names.begin(), names.end(), "newHardwareAutofocusImage");
    EXPECT_EQ(std::count(names.begin(), average, std::string("newHardwareAutofocusRawImage")), shots);
    expectNoRouting("newHardwareAutofocusRawImage");
    EXPECT_TRUE(errors().empty());
}

TEST_F(AutofocusWiringTest, ASnapshotWithoutImagesEndsInCameraTimeoutAfterNbShotsCaptureTimeOuts)
{
    appConfig->acquisition.cameraCaptureTimeoutMs = 300;
    start();
    camera->skipAll = true;
    const int shots = microscope->hwafSettings().nbShots;
    const auto started = std::chrono::steady_clock::now();
    microscope->startHardwareAutofocusShot();
    ASSERT_TRUE(waitError(CameraTimeout().problem));
    // Qt's default timers may fire up to 5 % early, and each timeout is measured from its own
    // start on the device thread: 10 % below the timeouts, still far above one timeout fewer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, shots * 270ms);
    ASSERT_TRUE(recorder->waitCount("idleEntered", 2));
    EXPECT_EQ(recorder->count("newHardwareAutofocusRawImage"), 0);
    EXPECT_FALSE(microscope->camera()->isCapturing());
}

// The stage reports its stops on its own worker: the move's completion still drives the autofocus
// on the device thread, once per request, the first stop completing every request made before it.
TEST_F(AutofocusWiringTest, AStageStopReportedOnAnotherThreadCompletesEveryPendingMoveOnTheDeviceThread)
{
    start();
    std::mutex mutex;
    std::condition_variable completed;
    std::vector<QThread*> ranOn;
    QThread* deviceThread = nullptr;
    runAndWait([&] {
        deviceThread = QThread::currentThread();
        const auto record = [&] {
            std::lock_guard lock(mutex);
            ranOn.push_back(QThread::currentThread());
            completed.notify_all();
        };
        // The autofocus is not running: its completion only counts and announces the next step.
        QObject::connect(d->hardwareAutofocus, &state::HardwareAutofocusState::startNewIteration, d->hardwareAutofocus,
                         record, Qt::DirectConnection);
        QObject::connect(d->hardwareAutofocus, &state::HardwareAutofocusState::success, d->hardwareAutofocus, record,
                         Qt::DirectConnection);
        emit d->hardwareAutofocus->moveStageZ(Distance(-1e-6));
        emit d->hardwareAutofocus->moveStageZ(Distance(-1e-6));
    });
    std::thread reporter([this] { emit d->stage->events()->movementStopped(); });
    reporter.join();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(completed.wait_for(lock, 10s, [&] { return ranOn.size() >= 2; }));
    }
    // A later stop finds no request left.
    std::thread again([this] { emit d->stage->events()->movementStopped(); });
    again.join();
    runAndWait([] {});
    runAndWait([] {});
    std::lock_guard lock(mutex);
    ASSERT_EQ(ranOn.size(), 2u);
    for (QThread* thread : ranOn) {
        EXPECT_EQ(thread, deviceThread);
    }
}

/// The laser-spot autofocus through the facade: the bench renders the autofocus spot where the
/// stage's height puts it, with the configured sensitivity and axis.
class BenchAutofocusTest : public AutofocusWiringTest
{
protected:
    BenchAutofocusTest()
    {
        // Room for the bench to render full sensor frames, even on a slow (instrumented) build.
        appConfig->acquisition.cameraCaptureTimeoutMs = 3000;
        auto truth = bench->truth();
        // A spot as wide as the detection asks for, bright without saturating.
        truth.spotSigma = 25;
        truth.countScale = 0.06;
        truth.autofocusSensitivity = configuration.calibration.sensitivity;
        truth.autofocusAxis = configuration.calibration.sensitivityAxis;
        bench->setTruth(truth);
        bench->followStage(stageController);
    }

    /// The spot of one averaged autofocus image taken through the facade.
    std::optional<framedata::SpotCenter> snapshotSpot()
    {
        std::promise<PlaneData<unsigned char>> taken;
        std::once_flag once;
        QMetaObject::Connection connection;
        creator.run([&] {
            connection = QObject::connect(
                microscope.get(), &Morvane::newHardwareAutofocusImage, microscope.get(),
                [&](const AutofocusSensitivity&, std::size_t, const PlaneData<unsigned char>& image) {
                    std::call_once(once, [&] { taken.set_value(image); });
                },
                Qt::DirectConnection);
        });
        const int shots = recorder->count("hardwareAutofocusShotStopped");
        microscope->startHardwareAutofocusShot();
        auto image = taken.get_future();
        const bool ready = image.wait_for(30s) == std::future_status::ready;
        creator.run([&] { QObject::disconnect(connection); });
        if (!ready || !recorder->waitCount("hardwareAutofocusShotStopped", shots + 1, 20s)) {
            return std::nullopt;
        }
        const PlaneData<unsigned char> averaged = image.get();
        const AutofocusLaserSettings settings = microscope->hwafSettings();
        const memory::UnmanagedConstArray<unsigned char, 2> view(
            {std::size_t(averaged.height()), std::size_t(averaged.width())}, averaged.data());
        return framedata::detectLaserSpot(view, {settings.gaussianBlurSigmaX, settings.gaussianBlurSigmaY},
                                          settings.minSpotDiameter, settings.minSpotIntensity, nullptr, false);
    }

    double stageZ() { return microscope->stagePosition().coord(Axis::Z).count(); }

    /// Moves the stage's z to z (metres) and waits until it may move again.
    void standAt(double z)
    {
        const int stops = recorder->count("stageMovementStopped");
        microscope->stageMoveAxisAbsolute(Axis::Z, Distance(z));
        ASSERT_TRUE(recorder->waitCount("stageMovementStopped", stops + 1));
        ASSERT_TRUE(zv::test::waitUntil([this] { return microscope->stageCanDoTranslation(); }, 10s));
    }
};

TEST_F(BenchAutofocusTest, TheLaserSpotAutofocusBringsTheStageToTheBenchsFocus)
{
    start();
    // The sample in focus where the stage stands: the spot seen then is the reference.
    const double inFocus = stageZ();
    auto truth = bench->truth();
    truth.autofocusFocusZ = inFocus;
    bench->setTruth(truth);
    const auto reference = snapshotSpot();
    ASSERT_TRUE(reference.has_value());

    // The sample moves out of focus by 20 um.
    const double focus = inFocus - 20e-6;
    truth.autofocusFocusZ = focus;
    bench->setTruth(truth);
    const auto away = snapshotSpot();
    ASSERT_TRUE(away.has_value());
    EXPECT_GT(std::hypot(away->x - reference->x, away->y - reference->y), 50.0);

    microscope->startAutofocus(std::array<double, 2>{reference->x, reference->y});
    ASSERT_TRUE(recorder->waitCount("autofocusDone", 1, 60s));
    EXPECT_EQ(recorder->count("autofocusSuccess"), 1);
    EXPECT_EQ(recorder->count("autofocusError"), 0);
    ASSERT_TRUE(recorder->waitCount("idleEntered", 4));
    EXPECT_NEAR(stageZ(), focus, microscope->hwafSettings().minStageDisplacement * 1e-6);
    EXPECT_GE(recorder->count("newHardwareAutofocusImage"), 3);
    EXPECT_TRUE(errors().empty());
}

// The stage refuses a move that would end above the top of its travel, and disconnects: the scan
// whose move it was ends in error. The stops of the reconnected stage's homing end no move of it
// (taken for one, the scan went on at heights it never reached, or waited for ever once the homing
// was over).
TEST_F(BenchAutofocusTest, ASensitivityScanWhoseMoveTheStageRefusesEndsInErrorWithoutAnImage)
{
    start();
    const double halfRange = microscope->hwafSettings().range / 2.0 * 1e-6;
    // Half the scan's range below the top, less 10 um: its first move, up by half its range, would
    // end 10 um above it.
    const double below = -(halfRange - 10e-6);
    ASSERT_LT(below, 0.0);
    standAt(below);
    ASSERT_FALSE(HasFatalFailure());
    microscope->startSensitivityCalibration();
    ASSERT_TRUE(recorder->waitCount("sensitivityCalibrationStopped", 1, 60s));
    EXPECT_TRUE(log.contains("has been rejected, stage disconnected", spdlog::level::err));
    EXPECT_TRUE(log.contains("The stage was lost before the sensitivity calibration's move ended", spdlog::level::err));
    EXPECT_EQ(recorder->count("newSensitivityCalibrationImage"), 0);
    EXPECT_EQ(recorder->count("sensitivityCalibrationSuccess"), 0);
    // The microscope comes back, its stage homed.
    ASSERT_TRUE(waitReady());
}

TEST_F(BenchAutofocusTest, AnAutofocusWhoseMoveTheStageRefusesEndsInError)
{
    start();
    standAt(-10e-6);
    ASSERT_FALSE(HasFatalFailure());
    auto truth = bench->truth();
    truth.autofocusFocusZ = stageZ();
    bench->setTruth(truth);
    const auto reference = snapshotSpot();
    ASSERT_TRUE(reference.has_value());
    // The sample's focus 30 um up, 20 um above the top of the travel: the move there is refused.
    truth.autofocusFocusZ = stageZ() + 30e-6;
    bench->setTruth(truth);
    microscope->startAutofocus(std::array<double, 2>{reference->x, reference->y});
    ASSERT_TRUE(recorder->waitCount("autofocusDone", 1, 60s));
    EXPECT_TRUE(log.contains("has been rejected, stage disconnected", spdlog::level::err));
    EXPECT_TRUE(log.contains("The stage was lost before the autofocus move of iteration 1", spdlog::level::err));
    EXPECT_EQ(recorder->count("autofocusSuccess"), 0);
    EXPECT_EQ(recorder->count("autofocusError"), 1);
    ASSERT_TRUE(waitReady());
}

struct SensitivityRow
{
    double measured;
    bool accepted;
};

class SensitivityAcceptance : public AutofocusWiringTest, public ::testing::WithParamInterface<SensitivityRow>
{
};

TEST_P(SensitivityAcceptance, IsJudgedAgainstTheConfiguredValueAndARefusalIsReported)
{
    start();
    runAndWait([this] {
        d->sensitivityReference.sensitivity = 1.0;
        d->sensitivity.sensitivity = 1.0;
        d->laserSettings.maxSensitivityVariation = 0.07;
    });
    const SensitivityRow row = GetParam();
    // Twice: the second measurement is compared with the configured value again.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        runAndWait([this, &row] { emit d->sensitivityCalibration->newSensitivity(row.measured, {0.25, 0.75}); });
        flushSignals();
        const AutofocusSensitivity current = microscope->hwafSensitivity();
        if (row.accepted) {
            EXPECT_EQ(recorder->count("sensitivityCalibrationSuccess"), round);
            EXPECT_DOUBLE_EQ(current.sensitivity, row.measured);
            EXPECT_DOUBLE_EQ(current.axisX, 0.25);
            EXPECT_DOUBLE_EQ(current.axisY, 0.75);
            EXPECT_TRUE(errors().empty());
        } else {
            EXPECT_EQ(recorder->count("sensitivityCalibrationSuccess"), 0);
            EXPECT_DOUBLE_EQ(current.sensitivity, 1.0);
            ASSERT_EQ(errors().size(), static_cast<std::size_t>(round));
            EXPECT_EQ(errors().back(), UnexpectedDeviceError("x").problem);
            EXPECT_TRUE(log.contains("deviates too much from the config value"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MorvaneImpl, SensitivityAcceptance,
                         ::testing::Values(SensitivityRow{1.069, true}, SensitivityRow{0.93, true},
                                           SensitivityRow{1.0701, false}, SensitivityRow{0.9299, false},
                                           SensitivityRow{1.07, false}));

} // namespace
} // namespace zv::devices::test
