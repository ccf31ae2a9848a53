#include "ControlUnitRecorder.h"

#include <hardware/DeviceEvents.h>
#include <hardware/DeviceLifeCycle.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/ZVControl.h>
#include <hardware/control/ZVControlMockPort.h>
#include <hardware/control/ZVControlSerial.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/stage/PriorStageSerial.h>
#include <hardware/testing/CameraMockData.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/PortSettings.h>

#include <definitions/microscope/Configuration.h>
#include <definitions/sarnik/appsettings.h>
#include <testsupport/LogCapture.h>
#include <zvtools/TState.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;
using testing::RecordingController;

constexpr std::size_t HOLOGRAMS = 30;

// Frames flow only while the test opens the gate, so that each phase counts from a known image.
class GatedCamera : public MockCameraController
{
public:
    using MockCameraController::MockCameraController;
    bool skipFrame() override { return !open; }
    std::atomic<bool> open{false};
};

std::size_t fullTurns(const RecordingController& unit)
{
    const auto replies = unit.replies();
    return static_cast<std::size_t>(std::count(replies.begin(), replies.end(), "POS FND"));
}

// Frames whose every pixel is the place in the turn the unit stamped them with (255: none); counts
// the frames it rendered.
class TurnPlaceSource : public ICameraImageSource
{
public:
    static constexpr unsigned char UNSTAMPED = 255;

    PlaneData<unsigned char> frame(const CameraFrameRequest& request) override
    {
        PlaneData<unsigned char> plane(4, 4);
        std::fill(plane.data(), plane.data() + 16,
                  request.turnPosition ? static_cast<unsigned char>(*request.turnPosition) : UNSTAMPED);
        {
            const std::lock_guard lock(m_mutex);
            ++m_rendered;
        }
        m_changed.notify_all();
        return plane;
    }
    std::vector<PlaneData<unsigned char>> images(CameraMode, FluoChannel, std::size_t) override { return {}; }
    CameraImageFormat sensorFormat() override { return {1, 1, 4, 4}; }

    /// Waits until at least count frames were rendered, for at most timeout.
    void waitRendered(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_rendered >= count; });
    }

    std::size_t rendered()
    {
        const std::lock_guard lock(m_mutex);
        return m_rendered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_rendered = 0;
};

// The coupled camera and control unit, installed as the emulation set-up installs them and run by
// their life cycles on this thread.
class CoupledInstrument : public ::testing::Test
{
protected:
    explicit CoupledInstrument(const CameraImageSourceFactory& images = nullptr)
    {
        testing::useCameraMockData();
        useShortReconnectionDelayForTesting(10ms);
        registerConnectedCameraControlMock(m_unit, m_cameraController, ZvModel::ZVK2, images);
        m_machine = std::make_unique<TraceableStateMachine>("machine");
        auto* running = new TraceableState("running", QState::ParallelStates, m_machine.get());
        m_camera = std::make_unique<CameraBasler>(cameraCreatorSlot()(*running), appConfig::AcquisitionConfig{});
        m_control = std::make_unique<ZVControl>(
            [](ZVControlInfoStore& info, const TriggerParams& trigger) {
                return std::make_unique<ZVControlSerial>(info, trigger, 100ms, 100ms);
            },
            appConfig::AcquisitionConfig{}, acceptAllZvModels);
        connectDeviceToStateMachine(m_control->serial(), "zv_control", *running);
        auto& events = m_camera->events();
        QObject::connect(&events, &CameraDeviceEvents::grabStarted, [this] { ++m_grabStarts; });
        QObject::connect(&events, &CameraDeviceEvents::grabStopped, [this] { ++m_grabStops; });
        // Connected after the coupling: each image is counted once the coupling has seen it.
        QObject::connect(&events, &CameraDeviceEvents::newImage,
                         [this] { m_turnsAtImage.push_back(fullTurns(*m_unit)); });
        QObject::connect(&m_control->events(), &ZVControlDeviceEvents::connectedToDevice,
                         [this](const QString&, bool) { ++m_identified; });
        m_machine->setInitialState(running);
        m_machine->start();
    }

    ~CoupledInstrument() override
    {
        m_machine->stop();
        m_machine.reset();
        m_camera.reset();
        m_control.reset();
        unregisterAllSerialMocks();
    }

    void bringUp()
    {
        ASSERT_TRUE(processEventsUntil([&] { return m_identified > 0; }));
        Configuration configuration;
        configuration.serial = mockSerialNumber();
        m_control->applyConfiguration(configuration);
        const CameraSettings settings;
        m_camera->configure(settings, settings, settings, settings);
        ASSERT_TRUE(processEventsUntil([&] { return m_control->isReady() && m_camera->isReady(); }));
    }

    /// Grabbing in mode, no frame yet.
    void startGrab(CameraMode mode)
    {
        m_camera->setMode(mode);
        m_camera->setCapture(true);
        ASSERT_TRUE(processEventsUntil([&] { return m_grabStarts == 1; }));
    }

    /// Sets the arm turning; once the synchronisation that follows is echoed, the unit has told the
    /// coupling.
    void rotateArm()
    {
        m_control->arm().rotate(1.0);
        m_control->synchronise(2s);
    }

    /// Lets frames through until count images arrived, then holds them back.
    void grabImages(std::size_t count)
    {
        m_cameraController->open = true;
        ASSERT_TRUE(processEventsUntil([&] { return m_turnsAtImage.size() >= count; }, 20s));
        m_cameraController->open = false;
    }

    std::shared_ptr<RecordingController> m_unit = std::make_shared<RecordingController>();
    std::shared_ptr<GatedCamera> m_cameraController = std::make_shared<GatedCamera>(HOLOGRAMS, 200);
    std::unique_ptr<TraceableStateMachine> m_machine;
    std::unique_ptr<CameraBasler> m_camera;
    std::unique_ptr<ZVControl> m_control;
    int m_identified = 0;
    int m_grabStarts = 0;
    int m_grabStops = 0;
    std::vector<std::size_t> m_turnsAtImage;
};

class CoupledInHologramModes : public CoupledInstrument, public ::testing::WithParamInterface<CameraMode>
{
};

TEST_P(CoupledInHologramModes, AFullTurnFollowsEveryThirtiethImageAndTheUnitsOwnTurnsResumeWhenTheGrabStops)
{
    bringUp();
    startGrab(GetParam());
    rotateArm();
    // Paused while coupled: no full turn comes without images.
    EXPECT_EQ(fullTurns(*m_unit), 0u);
    grabImages(65);
    for (std::size_t image = 0; image < m_turnsAtImage.size(); ++image) {
        SCOPED_TRACE(image);
        ASSERT_EQ(m_turnsAtImage[image], (image + 1) / HOLOGRAMS);
    }
    m_camera->setCapture(false);
    ASSERT_TRUE(processEventsUntil([&] { return m_grabStops == 1; }));
    const std::size_t atStop = fullTurns(*m_unit);
    // Uncoupled, the rotating arm reports its own full turns again.
    EXPECT_TRUE(processEventsUntil([&] { return fullTurns(*m_unit) >= atStop + 3; }));
}

INSTANTIATE_TEST_SUITE_P(Modes, CoupledInHologramModes,
                         ::testing::Values(CameraMode::Calibration, CameraMode::Acquisition), [](const auto& info) {
                             return info.param == CameraMode::Calibration ? "Calibration" : "Acquisition";
                         });

// The host's view of the turning arm: what its thread receives, in order, from the camera (each
// image's place in the turn) and from the unit's link (its full-turn reports).
class TriggeredInstrument : public CoupledInstrument
{
protected:
    static constexpr int TURN = -1;

    TriggeredInstrument() : TriggeredInstrument(std::make_shared<TurnPlaceSource>()) {}

    explicit TriggeredInstrument(const std::shared_ptr<TurnPlaceSource>& source)
        : CoupledInstrument([source] { return std::make_unique<SharedSource>(source); }), m_source(source)
    {
        // A starved link: the driver's thread, having read a report, is held before it passes the
        // report on (connected first, so that it runs before the host's report is queued) until the
        // camera has rendered two more frames, as far as the camera may run meanwhile.
        QObject::connect(
            &m_control->events(), &ZVControlDeviceEvents::fullTurn, &m_host,
            [this] {
                if (m_lateLink)
                    m_source->waitRendered(m_source->rendered() + 2, 100ms);
            },
            Qt::DirectConnection);
        QObject::connect(&m_camera->events(), &CameraDeviceEvents::newImage, &m_host,
                         [this](const PlaneData<unsigned char>& image) {
                             m_seen.push_back(image.data()[0]);
                             ++m_images;
                             // A host busy with each frame until the camera has taken the next one, as far ahead as
                             // it may run.
                             if (m_slow)
                                 m_source->waitRendered(m_images + 1, 100ms);
                         });
        QObject::connect(&m_control->events(), &ZVControlDeviceEvents::fullTurn, &m_host,
                         [this] { m_seen.push_back(TURN); });
    }

    int reportsSeen() const { return static_cast<int>(std::count(m_seen.begin(), m_seen.end(), TURN)); }

    // Serves the fixture's source, which outlives the camera.
    class SharedSource : public ICameraImageSource
    {
    public:
        explicit SharedSource(std::shared_ptr<TurnPlaceSource> source) : m_source(std::move(source)) {}
        PlaneData<unsigned char> frame(const CameraFrameRequest& request) override { return m_source->frame(request); }
        std::vector<PlaneData<unsigned char>> images(CameraMode mode, FluoChannel channel, std::size_t count) override
        {
            return m_source->images(mode, channel, count);
        }
        CameraImageFormat sensorFormat() override { return m_source->sensorFormat(); }

    private:
        std::shared_ptr<TurnPlaceSource> m_source;
    };

    std::shared_ptr<TurnPlaceSource> m_source;
    QObject m_host;
    std::vector<int> m_seen;
    std::size_t m_images = 0;
    bool m_slow = false;
    std::atomic<bool> m_lateLink{false};

    /// Grabs in calibration mode with the arm turning until three reports and three turns' frames
    /// were seen; the frames' places and, per report, the number of frames seen before it.
    void recordThreeTurns(std::vector<int>& places, std::vector<std::size_t>& framesBeforeReport)
    {
        m_seen.clear();
        m_grabStarts = 0;
        m_grabStops = 0;
        startGrab(CameraMode::Calibration);
        rotateArm();
        m_cameraController->open = true;
        // Three reports, and the three turns' frames taken: a slow host may still have frames of a
        // reported turn on their way when the report is read (they travel apart).
        const auto framesSeen = [&] {
            return static_cast<std::size_t>(
                std::count_if(m_seen.begin(), m_seen.end(), [](int seen) { return seen != TURN; }));
        };
        // The reports after this grab's first frame (see below).
        const auto reportsOfThisGrab = [&] {
            const auto first = std::find_if(m_seen.begin(), m_seen.end(), [](int seen) { return seen != TURN; });
            return std::count(first, m_seen.end(), TURN);
        };
        ASSERT_TRUE(processEventsUntil([&] { return reportsOfThisGrab() >= 3 && framesSeen() >= 3 * HOLOGRAMS; }, 30s));
        m_cameraController->open = false;
        m_control->arm().moveTo(0);
        m_camera->setCapture(false);
        ASSERT_TRUE(processEventsUntil([&] { return m_grabStops == 1; }));
        places.clear();
        framesBeforeReport.clear();
        for (const int seen : m_seen) {
            // A report read before this grab's first frame is of a turn of the arm's earlier run
            // (it turned on while it was sent home); it counts no frame of this grab.
            if (seen == TURN && places.empty())
                continue;
            if (seen == TURN)
                framesBeforeReport.push_back(places.size());
            else
                places.push_back(seen);
        }
    }

    static std::vector<int> threeTurnsPlaces()
    {
        std::vector<int> expected;
        for (int turn = 0; turn < 3; ++turn) {
            for (int place = 0; place < static_cast<int>(HOLOGRAMS); ++place)
                expected.push_back(place);
        }
        return expected;
    }
};

// However late the host takes its frames, each shows the place the unit stamped it with at its
// exposure, in order, and each report reaches the host only after the last frame of its turn: the
// host's count of a turn's frames is the turn. The report and the frames travel apart (serial port,
// camera), so a starved host may take the next turn's first frames before it reads the report.
TEST_F(TriggeredInstrument, AHostThatTakesItsFramesLateFindsEachTurnsFramesInOrderAndEachReportAfterItsTurn)
{
    bringUp();
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "slow host" : "prompt host");
        m_slow = slow;
        std::vector<int> places;
        std::vector<std::size_t> framesBeforeReport;
        recordThreeTurns(places, framesBeforeReport);
        const std::vector<int> expected = threeTurnsPlaces();
        ASSERT_GE(places.size(), expected.size());
        EXPECT_EQ(std::vector<int>(places.begin(), places.begin() + static_cast<long>(expected.size())), expected);
        ASSERT_GE(framesBeforeReport.size(), 3u);
        for (std::size_t turn = 0; turn < 3; ++turn)
            EXPECT_GE(framesBeforeReport[turn], (turn + 1) * HOLOGRAMS) << "report " << turn;
    }
}

// The unit starts a turn once the host's link has read the report of the turn before: however late
// the link's thread passes a report on, the host finds it between the last frame of its turn and
// the first of the next, so that the frames it counts between two reports are one turn's.
TEST_F(TriggeredInstrument, AReportThatTheLinkReadsLateStillComesBetweenTheTwoTurnsFrames)
{
    bringUp();
    m_lateLink = true;
    std::vector<int> places;
    std::vector<std::size_t> framesBeforeReport;
    recordThreeTurns(places, framesBeforeReport);
    m_lateLink = false;
    const std::vector<int> expected = threeTurnsPlaces();
    ASSERT_GE(places.size(), expected.size());
    EXPECT_EQ(std::vector<int>(places.begin(), places.begin() + static_cast<long>(expected.size())), expected);
    ASSERT_GE(framesBeforeReport.size(), 3u);
    for (std::size_t turn = 0; turn < 3; ++turn)
        EXPECT_EQ(framesBeforeReport[turn], (turn + 1) * HOLOGRAMS) << "report " << turn;
}

TEST_F(CoupledInstrument, ImagesWithTheArmStoppedGiveNoFullTurn)
{
    bringUp();
    startGrab(CameraMode::Acquisition);
    grabImages(2 * HOLOGRAMS + 5);
    EXPECT_EQ(fullTurns(*m_unit), 0u);
}

TEST_F(CoupledInstrument, InOtherModesTheRotatingArmKeepsItsOwnTurns)
{
    bringUp();
    for (const auto mode : {CameraMode::WhiteLight, CameraMode::HardwareAutofocus}) {
        SCOPED_TRACE(static_cast<int>(mode));
        m_grabStarts = 0;
        startGrab(mode);
        rotateArm();
        // Not paused: turns arrive every few milliseconds without a single image.
        const std::size_t start = fullTurns(*m_unit);
        EXPECT_TRUE(processEventsUntil([&] { return fullTurns(*m_unit) >= start + 5; }));
        EXPECT_TRUE(m_turnsAtImage.empty());
        m_camera->setCapture(false);
        ASSERT_TRUE(processEventsUntil([&] { return m_grabStops > 0; }));
        m_grabStops = 0;
    }
}

TEST(EmulatedInstrument, RegistersEachEmulatedPortAsTheFactoriesLookForIt)
{
    testing::PortSettings ports;
    registerZVControlSerialMock(ZvModel::ZVK2);
    registerFluoDeviceSerialMock(std::make_shared<MockSerialPortController>());
    registerMotorisedStageSerialMock(std::make_shared<MockStagePortController>(Distance(0.01), 10ms));
    const auto listed = SerialPortEnumerator::instance().availablePorts();
    struct Row
    {
        int port;
        std::wstring name;
        std::wstring description;
    };
    const Row rows[] = {{63, L"3D MORVANE", L"Bus does not matter"},
                        {47, L"CoolLED USB Virtual Serial Port A", L"Bus does not matter"},
                        {99, L"Name does not matter!", L"USB Serial Port"}};
    ASSERT_EQ(listed.size(), 3u);
    for (std::size_t at = 0; at < 3; ++at) {
        SCOPED_TRACE(rows[at].port);
        EXPECT_EQ(listed[at].portNumber, rows[at].port);
        EXPECT_EQ(listed[at].friendlyName, rows[at].name);
        EXPECT_EQ(listed[at].description, rows[at].description);
    }
    EXPECT_TRUE(isControlBoardDeviceName(listed[0]));
    EXPECT_EQ(mockSerialNumber().size(), 23u);
    unregisterAllSerialMocks();
    EXPECT_TRUE(SerialPortEnumerator::instance().availablePorts().empty());
}

TEST(EmulatedInstrument, UnregisteringEverythingEmptiesTheCameraSlotAndRestoresTheReconnectionDelay)
{
    testing::PortSettings ports;
    useShortReconnectionDelayForTesting(10ms);
    registerConnectedCameraControlMock(std::make_shared<MockSerialPortController>(),
                                       std::make_shared<MockCameraController>(HOLOGRAMS), ZvModel::ZVK2);
    EXPECT_TRUE(cameraCreatorSlot());
    EXPECT_EQ(reconnectionDelay(), 10ms);
    unregisterAllSerialMocks();
    EXPECT_FALSE(cameraCreatorSlot());
    EXPECT_EQ(reconnectionDelay(), 3000ms);
    EXPECT_TRUE(SerialPortEnumerator::instance().availablePorts().empty());
}

TEST(EmulatedInstrument, TheRegisteredCameraIsTheEmulatorAttachedUnderCamera)
{
    testing::useCameraMockData();
    registerCameraDeviceMock(std::make_shared<MockCameraController>(3));
    {
        TraceableStateMachine machine("machine");
        auto* running = new TraceableState("running", QState::ParallelStates, &machine);
        CameraBasler camera(cameraCreatorSlot()(*running), appConfig::AcquisitionConfig{});
        EXPECT_EQ(camera.binding().modelName(), "Mock");
        EXPECT_NE(running->findChild<QState*>("camera"), nullptr);
        machine.setInitialState(running);
        machine.start();
        const CameraSettings settings;
        camera.configure(settings, settings, settings, settings);
        EXPECT_TRUE(processEventsUntil([&] { return camera.isReady(); }));
        machine.stop();
    }
    unregisterAllSerialMocks();
}

TEST(EmulatedInstrument, ASimulatedStageDisconnectionIsALossFollowedByAReconnection)
{
    testing::PortSettings ports;
    useShortReconnectionDelayForTesting(10ms);
    registerMotorisedStageSerialMock(std::make_shared<MockStagePortController>(Distance(0.01), 1ms));
    {
        TraceableStateMachine machine("machine");
        auto* running = new TraceableState("running", QState::ParallelStates, &machine);
        PriorStageSerial stage;
        connectDeviceToStateMachine(stage, "priorStage", *running);
        int connected = 0;
        int lost = 0;
        int disconnected = 0;
        // Emitted on the serial threads: counted here, queued.
        QObject::connect(
            &stage, &GenericDevice::connected, &stage, [&] { ++connected; }, Qt::QueuedConnection);
        QObject::connect(
            &stage, &GenericDevice::connectionLost, &stage, [&] { ++lost; }, Qt::QueuedConnection);
        QObject::connect(
            &stage, &GenericDevice::disconnected, &stage, [&] { ++disconnected; }, Qt::QueuedConnection);
        machine.setInitialState(running);
        machine.start();
        ASSERT_TRUE(processEventsUntil([&] { return connected == 1; }));
        EXPECT_EQ(stage.portNumber(), 99);
        simulateDisconnection(ModuleType::Stage);
        ASSERT_TRUE(processEventsUntil([&] { return connected == 2; }));
        EXPECT_EQ(lost, 1);
        EXPECT_EQ(disconnected, 1);
        machine.stop();
    }
    unregisterAllSerialMocks();
}

TEST(EmulatedInstrument, ADisconnectionOfTheCameraOnlyLogs)
{
    test::LogCapture log;
    simulateDisconnection(ModuleType::Camera);
    EXPECT_TRUE(log.contains("Could not execute disconnection. No device ever registered a module of type",
                             spdlog::level::err));
}

} // namespace
} // namespace zv::devices
