#include <hardware/DeviceLifeCycle.h>
#include <hardware/camera/BaslerMockInterface.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/camera/CameraErrors.h>
#include <hardware/camera/GenicamInterface.h>
#include <hardware/camera/sdk/SimulatedCameraSdk.h>
#include <hardware/control/ZVControl.h>
#include <hardware/control/ZVControlInfoStore.h>
#include <hardware/control/ZVControlMockPort.h>
#include <hardware/factory/DeviceFactories.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/HardwareArguments.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/factory/SystemCameraSdk.h>
#include <hardware/serial/MockSerialPortController.h>
#include <hardware/testing/CameraMockData.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/PortSettings.h>
#include <hardware/stage/PriorStage.h>
#include <hardware/stage/PriorStageSerial.h>

#include <testsupport/Expect.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <zvtools/CommandLineParser.h>
#include <zvtools/TState.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace zv::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::processEventsUntil;

// The device factories under the parallel state "running" of a machine on this thread, in a world
// whose serial ports are only those a test lists or registers.
class Factories : public ::testing::Test
{
protected:
    Factories()
    {
        useShortReconnectionDelayForTesting(10ms);
        m_machine = std::make_unique<TraceableStateMachine>("machine");
        m_running = new TraceableState("running", QState::ParallelStates, m_machine.get());
        m_machine->setInitialState(m_running);
    }

    ~Factories() override
    {
        m_machine->stop();
        m_camera.reset();
        m_stage.reset();
        m_fluo.reset();
        m_control.reset();
        m_machine.reset();
        unregisterAllSerialMocks();
        setSystemCameraSdk(nullptr);
    }

    /// The names of the life-cycle states attached under "running".
    QStringList attached() const
    {
        QStringList names;
        for (auto* state : m_running->findChildren<QState*>(Qt::FindDirectChildrenOnly))
            names << state->objectName();
        names.sort();
        return names;
    }

    /// A port of the computer (ttyUSB<k>, port 100 + k) whose USB product is product.
    void attachUsbPort(int k, const std::string& product)
    {
        const auto& base = m_ports.folder();
        const std::string tty = "ttyUSB" + std::to_string(k);
        const fs::path device = base / "devices/usb" / tty;
        base.writeFile("devices/usb/" + tty + "/product", product + "\n");
        fs::create_directories(base / "drivers/usbserial");
        fs::create_directory_symlink(base / "drivers/usbserial", device / "driver");
        fs::create_directories(m_ports.sysfsRoot() / tty);
        fs::create_directory_symlink(device, m_ports.sysfsRoot() / tty / "device");
    }

    void createControlUnit()
    {
        m_control = createZVControlDevice(*m_running, appConfig::AcquisitionConfig{}, acceptAllZvModels, 1s, 100ms);
    }

    test::IsolatedSettings m_settings;
    testing::PortSettings m_ports;
    test::LogCapture m_log;
    std::unique_ptr<TraceableStateMachine> m_machine;
    TraceableState* m_running = nullptr;
    std::unique_ptr<ICameraDevice> m_camera;
    std::unique_ptr<IFluoDevice> m_fluo;
    std::unique_ptr<IMotorisedStageDevice> m_stage;
    std::unique_ptr<IZVControlDevice> m_control;
};

TEST_F(Factories, WithoutAnyPortTheSerialFactoriesReturnNothingAndTheCameraIsNotDetected)
{
    EXPECT_EQ(createFluoDevice(*m_running), nullptr);
    EXPECT_EQ(createMotorisedStageDevice(*m_running), nullptr);
    createControlUnit();
    EXPECT_EQ(m_control, nullptr);
    EXPECT_EQ(findZVControlDevicePort(), "");
    // The build's own SDK lists no camera here: the real binding says so at once.
    test::expectThrowWithMessage<CameraConnectionError>(
        [&] { createCameraDevice(*m_running, appConfig::AcquisitionConfig{}); }, "No Camera detected.");
    EXPECT_TRUE(m_log.contains("No Camera detected."));
    EXPECT_TRUE(attached().isEmpty());
}

TEST_F(Factories, TheRealCameraBindingIsAttachedUnderCameraAndReportsAMissingCamera)
{
    auto sdk = std::make_shared<sdk::SimulatedCameraSdk>();
    setSystemCameraSdk(sdk);
    m_camera = createCameraDevice(*m_running, appConfig::AcquisitionConfig{});
    ASSERT_NE(m_camera, nullptr);
    auto* camera = dynamic_cast<CameraBasler*>(m_camera.get());
    ASSERT_NE(camera, nullptr);
    EXPECT_NE(dynamic_cast<GenicamInterface*>(&camera->binding()), nullptr);
    EXPECT_EQ(attached(), QStringList{"camera"});
    m_camera.reset();

    struct Row
    {
        bool attached;
        std::string creationError;
        std::string message;
        bool usb2;
    };
    const Row rows[] = {
        {false, "", "No Camera detected.", false},
        {true, "Device busy", "Camera initialization failed: Device busy", false},
        {true, "The device cannot be operated on an USB 2.0 port", "Camera plugged into USB2.", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        sdk->setAttached(row.attached);
        sdk->setCreationError(row.creationError);
        const auto create = [&] { createCameraDevice(*m_running, appConfig::AcquisitionConfig{}); };
        if (row.usb2)
            test::expectThrowWithMessage<CameraUSB2Error>(create, row.message);
        else
            test::expectThrowWithMessage<CameraConnectionError>(create, row.message);
    }
    EXPECT_EQ(attached(), QStringList{"camera"}); // the failed bindings attached nothing
}

TEST_F(Factories, TheRegisteredCameraIsTheEmulatorConnectedUnderCamera)
{
    testing::useCameraMockData();
    registerCameraDeviceMock(std::make_shared<MockCameraController>(3));
    m_camera = createCameraDevice(*m_running, appConfig::AcquisitionConfig{});
    auto* camera = dynamic_cast<CameraBasler*>(m_camera.get());
    ASSERT_NE(camera, nullptr);
    EXPECT_NE(dynamic_cast<BaslerMockInterface*>(&camera->binding()), nullptr);
    EXPECT_EQ(attached(), QStringList{"camera"});
    m_machine->start();
    const CameraSettings settings;
    m_camera->configure(settings, settings, settings, settings);
    EXPECT_TRUE(processEventsUntil([&] { return m_camera->isReady(); }));
}

TEST_F(Factories, EachDeviceIsAttachedUnderItsLifeCycleName)
{
    testing::useCameraMockData();
    registerConnectedCameraControlMock(std::make_shared<MockSerialPortController>(),
                                       std::make_shared<MockCameraController>(3), ZvModel::ZVK2);
    registerFluoDeviceSerialMock(std::make_shared<MockSerialPortController>());
    registerMotorisedStageSerialMock(std::make_shared<MockStagePortController>(Distance(1.0), 1ms));
    m_camera = createCameraDevice(*m_running, appConfig::AcquisitionConfig{});
    m_fluo = createFluoDevice(*m_running);
    m_stage = createMotorisedStageDevice(*m_running);
    createControlUnit();
    ASSERT_NE(m_fluo, nullptr);
    ASSERT_NE(m_stage, nullptr);
    ASSERT_NE(m_control, nullptr);
    EXPECT_EQ(attached(), (QStringList{"camera", "fluo", "priorStage", "zv_control"}));
    EXPECT_EQ(findZVControlDevicePort(), "COM63");

    // Each connects on its own once the machine runs.
    bool identified = false;
    QObject::connect(&m_control->events(), &ZVControlDeviceEvents::connectedToDevice,
                     [&](const QString&, bool) { identified = true; });
    m_machine->start();
    // The stage opens its port and then waits for its configuration before homing.
    const auto& stageSerial = dynamic_cast<PriorStage&>(*m_stage).serialDevice();
    EXPECT_TRUE(processEventsUntil([&] { return m_fluo->isReady() && stageSerial.portNumber() == 99 && identified; }));
    EXPECT_EQ(m_control->info().model, ZvModel::ZVK2);
}

TEST_F(Factories, EmulationOptionsInstallWhatTheFactoriesThenFind)
{
    testing::useCameraMockData();
    HardwareArguments arguments;
    CommandLineParser parser;
    parser.addArguments(arguments.arguments());
    ASSERT_TRUE(parser.parse({"program", "--zv", "ZVK4", "--fluo", "MOCK", "--stage", "MOCK"}));

    m_camera = createCameraDevice(*m_running, appConfig::AcquisitionConfig{});
    m_fluo = createFluoDevice(*m_running);
    m_stage = createMotorisedStageDevice(*m_running);
    createControlUnit();
    ASSERT_NE(m_fluo, nullptr);
    ASSERT_NE(m_stage, nullptr);
    ASSERT_NE(m_control, nullptr);
    EXPECT_NE(dynamic_cast<BaslerMockInterface*>(&dynamic_cast<CameraBasler&>(*m_camera).binding()), nullptr);

    bool identified = false;
    QObject::connect(&m_control->events(), &ZVControlDeviceEvents::connectedToDevice,
                     [&](const QString&, bool) { identified = true; });
    m_machine->start();
    EXPECT_TRUE(processEventsUntil([&] { return m_fluo->isReady() && identified; }));
    EXPECT_EQ(m_control->info().model, ZvModel::ZVK4);
}

TEST_F(Factories, TheStageHomesOnItsEmulatedPortOnceConfigured)
{
    registerMotorisedStageSerialMock(std::make_shared<MockStagePortController>(Distance(1.0), 1ms));
    m_stage = createMotorisedStageDevice(*m_running);
    ASSERT_NE(m_stage, nullptr);
    m_machine->start();
    m_stage->setConfiguration(StageConfiguration{});
    EXPECT_TRUE(processEventsUntil([&] { return m_stage->isReady(); }, 20s));
}

TEST_F(Factories, TheEmulatedLightSourceIsChosenBeforeARealOne)
{
    attachUsbPort(0, "CoolLED USB Virtual Serial Port A");
    {
        // The real one alone is found by its name.
        TraceableStateMachine other("other");
        auto* parent = new TraceableState("running", QState::ParallelStates, &other);
        EXPECT_NE(createFluoDevice(*parent), nullptr);
    }

    auto controller = std::make_shared<MockSerialPortController>();
    registerFluoDeviceSerialMock(controller);
    m_fluo = createFluoDevice(*m_running);
    ASSERT_NE(m_fluo, nullptr);
    m_machine->start();
    // The real port's device file does not exist here: only the emulated port can get it ready.
    EXPECT_TRUE(processEventsUntil([&] { return m_fluo->isReady(); }));
    EXPECT_TRUE(controller->isOpen());
}

TEST_F(Factories, OtherPortsAreNotTakenForASerialDevice)
{
    attachUsbPort(0, "FT232R USB UART");
    attachUsbPort(1, "CoolLED USB Virtual Serial Port B");
    EXPECT_EQ(createFluoDevice(*m_running), nullptr);
    EXPECT_EQ(createMotorisedStageDevice(*m_running), nullptr);
    createControlUnit();
    EXPECT_EQ(m_control, nullptr);
    EXPECT_TRUE(attached().isEmpty());

    // The stage controller's adapter describes itself on the bus as "USB Serial Port".
    attachUsbPort(2, "USB Serial Port");
    m_stage = createMotorisedStageDevice(*m_running);
    EXPECT_NE(m_stage, nullptr);
    EXPECT_EQ(attached(), QStringList{"priorStage"});
}

TEST_F(Factories, TheControlUnitPortIsTheDevicePathOfTheFirstControlBoard)
{
    attachUsbPort(0, "FT232R USB UART");
    attachUsbPort(3, "Arduino Uno");
    attachUsbPort(7, "3D MORVANE");
    EXPECT_EQ(findZVControlDevicePort(), "/dev/ttyUSB3");
    // An emulated unit is listed first; it has no device file.
    registerZVControlSerialMock(ZvModel::ZVK1);
    EXPECT_EQ(findZVControlDevicePort(), "COM63");
}

TEST_F(Factories, TheLightSourceLogsAtTheVerbosityOfItsArgument)
{
    registerFluoDeviceSerialMock(std::make_shared<MockSerialPortController>());
    auto& verbosity = HardwareArguments::instance().fluoSerialVerbosity();
    for (const QString level : {"1", "0"}) {
        SCOPED_TRACE(level.toStdString());
        ASSERT_TRUE(verbosity.parse(level));
        m_log.clear();
        m_machine = std::make_unique<TraceableStateMachine>("machine");
        m_running = new TraceableState("running", QState::ParallelStates, m_machine.get());
        m_machine->setInitialState(m_running);
        m_fluo = createFluoDevice(*m_running);
        ASSERT_NE(m_fluo, nullptr);
        m_machine->start();
        ASSERT_TRUE(processEventsUntil([&] { return m_fluo->isReady(); }));
        // The greeting arrives while no transaction waits for it.
        EXPECT_EQ(m_log.contains("Unexpected Cool LED message"), level == "1");
        m_machine->stop();
        m_fluo.reset();
    }
}

} // namespace
} // namespace zv::devices
