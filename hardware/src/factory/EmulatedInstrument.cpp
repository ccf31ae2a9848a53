#include "hardware/factory/EmulatedInstrument.h"

#include "hardware/DeviceLifeCycle.h"
#include "hardware/camera/BaslerMockInterface.h"
#include "hardware/camera/CameraBasler.h"
#include "hardware/control/ZVControlMockPort.h"
#include "hardware/factory/MockCameraController.h"
#include "hardware/factory/MockConnectedCameraAndControl.h"
#include "hardware/factory/MockStagePortController.h"
#include "hardware/fluo/CoolLEDMockPort.h"
#include "hardware/serial/SerialPortEnumerator.h"
#include "hardware/stage/PriorMockPort.h"

#include <zvtools/TState.h>

#include <mutex>

namespace zv::devices {

namespace {

constexpr int LED_PORT = 47;
constexpr int STAGE_PORT = 99;

// The current coupling; its lock is taken before the coupling's own.
struct CouplingSlot
{
    std::mutex mutex;
    std::unique_ptr<MockConnectedCameraAndControl> coupling;
};

CouplingSlot& couplingSlot()
{
    static CouplingSlot slot;
    return slot;
}

struct StageSlot
{
    std::mutex mutex;
    std::shared_ptr<MockStagePortController> controller;
};

StageSlot& stageSlot()
{
    static StageSlot slot;
    return slot;
}

CameraCreator makeCameraCreator(const std::shared_ptr<MockCameraController>& controller,
                                const CameraImageSourceFactory& images)
{
    return [controller, images](TraceableState& parent) -> CameraInterfaceCreator {
        return [controller, images, &parent](CameraDeviceEvents& events) -> std::unique_ptr<IBaslerInterface> {
            auto camera = std::make_unique<BaslerMockInterface>(controller, events, images ? images() : nullptr);
            connectDeviceToStateMachine(*camera, "camera", parent);
            return camera;
        };
    };
}

} // namespace

void registerCameraDeviceMock(const std::shared_ptr<MockCameraController>& controller,
                              const CameraImageSourceFactory& images)
{
    setCameraCreatorSlot(makeCameraCreator(controller, images));
}

void registerConnectedCameraControlMock(const std::shared_ptr<MockSerialPortController>& serialController,
                                        const std::shared_ptr<MockCameraController>& cameraController, ZvModel model,
                                        const CameraImageSourceFactory& images)
{
    {
        auto& slot = couplingSlot();
        const std::lock_guard lock(slot.mutex);
        slot.coupling = std::make_unique<MockConnectedCameraAndControl>(cameraController->hologramCount());
        slot.coupling->registerCameraMock(makeCameraCreator(cameraController, images));
    }
    registerZVControlSerialMock(model, serialController, [](MockSerialPort& port) {
        auto& slot = couplingSlot();
        const std::lock_guard lock(slot.mutex);
        auto* const control = dynamic_cast<ZVControlMockPort*>(&port);
        if (slot.coupling && control != nullptr)
            slot.coupling->registerConnectedMockPorts(*control);
    });
}

void registerFluoDeviceSerialMock(const std::shared_ptr<MockSerialPortController>& controller)
{
    SerialPortEnumerator::instance().registerMockPort(
        {LED_PORT, L"CoolLED USB Virtual Serial Port A", L"Bus does not matter"},
        [controller](const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
            return std::make_unique<CoolLEDMockPort>(controller, nullptr, lines, loss);
        });
}

void registerMotorisedStageSerialMock(const std::shared_ptr<MockStagePortController>& controller)
{
    SerialPortEnumerator::instance().registerMockPort(
        {STAGE_PORT, L"Name does not matter!", L"USB Serial Port"},
        [controller](const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
            return std::make_unique<PriorMockPort>(controller, nullptr, lines, loss);
        });
    auto& slot = stageSlot();
    const std::lock_guard lock(slot.mutex);
    slot.controller = controller;
}

std::shared_ptr<MockStagePortController> emulatedStageController()
{
    auto& slot = stageSlot();
    const std::lock_guard lock(slot.mutex);
    return slot.controller;
}

void unregisterSerialMock(ModuleType module)
{
    switch (module) {
    case ModuleType::Control:
        SerialPortEnumerator::instance().unregisterMockPort(ZV_CONTROL_MOCK_PORT);
        break;
    case ModuleType::Fluo:
        SerialPortEnumerator::instance().unregisterMockPort(LED_PORT);
        break;
    case ModuleType::Stage: {
        SerialPortEnumerator::instance().unregisterMockPort(STAGE_PORT);
        auto& slot = stageSlot();
        const std::lock_guard lock(slot.mutex);
        slot.controller.reset();
        break;
    }
    case ModuleType::Camera:
        break;
    }
}

void unregisterAllSerialMocks()
{
    SerialPortEnumerator::instance().unregisterAllMockPorts();
    setCameraCreatorSlot(nullptr);
    {
        auto& slot = couplingSlot();
        const std::lock_guard lock(slot.mutex);
        slot.coupling.reset();
    }
    {
        auto& slot = stageSlot();
        const std::lock_guard lock(slot.mutex);
        slot.controller.reset();
    }
    useShortReconnectionDelayForTesting(std::chrono::milliseconds(3000));
}

} // namespace zv::devices
