// The bench behind the coupled emulated instrument, as the tests of calibration and acquisition
// use it: the control unit's commands reach the bench, and the emulated camera's worker renders
// every frame from it.

#include <hardware/DeviceEvents.h>
#include <hardware/DeviceLifeCycle.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/ZVControl.h>
#include <hardware/control/ZVControlSerial.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/testbench/BenchControlUnit.h>
#include <hardware/testbench/BenchImageSource.h>
#include <hardware/testbench/OpticalBench.h>
#include <hardware/testing/EventLoop.h>
#include <hardware/testing/PortSettings.h>

#include <definitions/microscope/Configuration.h>
#include <definitions/sarnik/appsettings.h>
#include <zvtools/TState.h>

#include <gtest/gtest.h>

#include <cstring>

namespace zv::devices::bench {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

TEST(BenchInstrument, TheCoupledInstrumentRunsOnTheBench)
{
    testing::PortSettings ports;
    useShortReconnectionDelayForTesting(10ms);
    auto bench = std::make_shared<OpticalBench>();
    // Without noise (each shot has its own), so that the camera's frame is the bench's field.
    auto truth = bench->truth();
    truth.noise = 0.0;
    bench->setTruth(truth);
    auto camera = std::make_shared<MockCameraController>(30, 100);
    registerConnectedCameraControlMock(std::make_shared<BenchControlUnit>(bench), camera, ZvModel::ZVK2,
                                       [bench] { return std::make_unique<BenchImageSource>(bench); });
    {
        TraceableStateMachine machine("machine");
        auto* running = new TraceableState("running", QState::ParallelStates, &machine);
        CameraBasler device(cameraCreatorSlot()(*running), appConfig::AcquisitionConfig{});
        ZVControl control(
            [](ZVControlInfoStore& info, const TriggerParams& trigger) {
                return std::make_unique<ZVControlSerial>(info, trigger, 100ms, 100ms);
            },
            appConfig::AcquisitionConfig{}, acceptAllZvModels);
        connectDeviceToStateMachine(control.serial(), "zv_control", *running);
        std::vector<PlaneData<unsigned char>> frames;
        QObject::connect(&device.events(), &CameraDeviceEvents::newImage,
                         [&](const PlaneData<unsigned char>& frame) { frames.push_back(frame); });
        int identified = 0;
        QObject::connect(&control.events(), &ZVControlDeviceEvents::connectedToDevice,
                         [&](const QString&, bool) { ++identified; });
        machine.setInitialState(running);
        machine.start();

        ASSERT_TRUE(processEventsUntil([&] { return identified > 0; }));
        Configuration configuration;
        configuration.serial = mockSerialNumber();
        control.applyConfiguration(configuration);
        const auto settings = CameraSettings::fromConfiguration(AcquisitionParams{500, 0.0, 50});
        device.configure(settings, settings, settings, settings);
        ASSERT_TRUE(processEventsUntil([&] { return control.isReady() && device.isReady(); }));

        // The unit's commands reach the bench.
        control.setWhiteLight(true);
        control.arm().rotate(1.0);
        control.synchronise(2s);
        EXPECT_TRUE(bench->state().whiteLight);
        EXPECT_TRUE(bench->state().armRotating);

        // White-light frames are rendered on the camera's worker from the bench's sample.
        device.setMode(CameraMode::WhiteLight);
        device.setCapture(true);
        ASSERT_TRUE(processEventsUntil([&] { return frames.size() >= 2; }));
        device.setCapture(false);
        const auto& frame = frames.front();
        ASSERT_EQ(frame.height(), 1024);
        CameraFrameRequest request;
        request.mode = CameraMode::WhiteLight;
        request.exposureMicroseconds = 500;
        request.window = {1, 1, 1024, 1024};
        const auto expected = bench->render(request);
        // The emulator stamps its settings into the first four rows; the rest is the bench's.
        const std::size_t skip = 4 * 1024;
        EXPECT_EQ(std::memcmp(frame.data() + skip, expected.data() + skip, 1024 * 1024 - skip), 0);
        machine.stop();
    }
    unregisterAllSerialMocks();
}

} // namespace
} // namespace zv::devices::bench
