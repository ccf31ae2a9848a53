#include "hardware/factory/DeviceFactories.h"

#include "MakeConnectedDevice.h"

#include "hardware/camera/CameraBasler.h"
#include "hardware/camera/GenicamInterface.h"
#include "hardware/control/ZVControl.h"
#include "hardware/control/ZVControlSerial.h"
#include "hardware/factory/HardwareArguments.h"
#include "hardware/factory/SystemCameraSdk.h"
#include "hardware/fluo/FluoCoolLED.h"
#include "hardware/fluo/FluoCoolLEDSerial.h"
#include "hardware/serial/SerialPortEnumerator.h"
#include "hardware/serial/SystemPorts.h"
#include "hardware/stage/PriorStage.h"
#include "hardware/stage/PriorStageSerial.h"

#include <zvtools/TState.h>

#include <algorithm>

namespace zv::devices {

namespace {

// The serial device opens the first listed port it accepts when it starts; the factory only asks
// whether there is one, with the device's own test.
bool acceptsAnyListedPort(const SerialDevice& device)
{
    const auto ports = SerialPortEnumerator::instance().availablePorts();
    return std::any_of(ports.begin(), ports.end(),
                       [&](const SerialPortInfo& port) { return device.acceptsPort(port); });
}

CameraInterfaceCreator realCameraBinding(TraceableState& parent)
{
    return [&parent](CameraDeviceEvents& events) -> std::unique_ptr<IBaslerInterface> {
        return makeConnectedDevice<GenicamInterface>("camera", parent, events, systemCameraSdk());
    };
}

} // namespace

std::unique_ptr<ICameraDevice> createCameraDevice(TraceableState& parent, const appConfig::AcquisitionConfig& config)
{
    const CameraCreator emulated = cameraCreatorSlot();
    const CameraInterfaceCreator binding = emulated ? emulated(parent) : realCameraBinding(parent);
    return std::make_unique<CameraBasler>(binding, config);
}

std::unique_ptr<IFluoDevice> createFluoDevice(TraceableState& parent)
{
    auto serial = std::make_unique<FluoCoolLEDSerial>(HardwareArguments::instance().fluoSerialVerbosity());
    if (!acceptsAnyListedPort(*serial))
        return nullptr;
    return std::make_unique<FluoCoolLED>(connectDevice(std::move(serial), "fluo", parent));
}

std::unique_ptr<IMotorisedStageDevice> createMotorisedStageDevice(TraceableState& parent)
{
    auto serial = std::make_unique<PriorStageSerial>(HardwareArguments::instance().stageSerialVerbosity());
    if (!acceptsAnyListedPort(*serial))
        return nullptr;
    return std::make_unique<PriorStage>(connectDevice(std::move(serial), "priorStage", parent));
}

std::string findZVControlDevicePort()
{
    for (const auto& port : SerialPortEnumerator::instance().availablePorts()) {
        if (!isControlBoardDeviceName(port))
            continue;
        const std::string path = serialPortDevicePath(port.portNumber);
        return path.empty() ? "COM" + std::to_string(port.portNumber) : path;
    }
    return {};
}

std::unique_ptr<IZVControlDevice> createZVControlDevice(TraceableState& parent,
                                                        const appConfig::AcquisitionConfig& config,
                                                        const std::set<ZvModel>& acceptedModels,
                                                        std::chrono::milliseconds pingTimeout,
                                                        std::chrono::milliseconds pingPeriod)
{
    if (findZVControlDevicePort().empty())
        return nullptr;
    const SerialVerbosityArgument::Level verbosity = HardwareArguments::instance().zvSerialVerbosity();
    auto makeSerial = [&parent, pingTimeout, pingPeriod, verbosity](ZVControlInfoStore& info,
                                                                    const TriggerParams& trigger) {
        return makeConnectedDevice<ZVControlSerial>("zv_control", parent, info, trigger, pingTimeout, pingPeriod,
                                                    verbosity);
    };
    return std::make_unique<ZVControl>(makeSerial, config, acceptedModels);
}

} // namespace zv::devices
