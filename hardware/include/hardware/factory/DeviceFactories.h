#pragma once

// The device factories: the microscope layer never constructs a driver itself. Each factory
// builds one device, attaches its life cycle under the given parent state (named "camera", "fluo",
// "zv_control" or "priorStage") and hands it over; the device starts connecting when the machine
// that holds parent runs. The factories know nothing of emulation: emulated serial ports are
// listed first by the serial-port enumerator, and an emulated camera fills the camera creator slot.
//
// Threads: call them on the thread of the parent state's machine (the device thread); the devices
// live there.

#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IZVControlDevice.h>
#include <hardware/fluo/IFluoDevice.h>
#include <hardware/stage/IMotorisedStageDevice.h>

#include <definitions/ZvModel.h>
#include <definitions/sarnik/appsettings.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>

namespace zv {
class TraceableState;
}

namespace zv::devices {

/// The camera device. With the camera creator slot filled (emulation), its binding is the one the
/// slot makes; otherwise it is the real binding over systemCameraSdk(), attached under "camera".
/// The real binding is made at once: without a camera attached this throws CameraConnectionError
/// ("No Camera detected.", or "Camera initialization failed: <SDK text>") or CameraUSB2Error, and
/// the caller reports CameraNotFound. Never returns an empty pointer.
std::unique_ptr<ICameraDevice> createCameraDevice(TraceableState& parent, const appConfig::AcquisitionConfig& config);

/// The LED light source on the first listed port it accepts (attached under "fluo"); empty when no
/// port is accepted. The serial device's log verbosity is the "fluo_log" argument.
std::unique_ptr<IFluoDevice> createFluoDevice(TraceableState& parent);

/// The control unit when a control-board port is listed, empty otherwise. Its serial device is
/// attached under "zv_control" when the unit builds it, with the two durations (ping time-out and
/// period) and the "zv_log" verbosity.
std::unique_ptr<IZVControlDevice> createZVControlDevice(TraceableState& parent,
                                                        const appConfig::AcquisitionConfig& config,
                                                        const std::set<ZvModel>& acceptedModels,
                                                        std::chrono::milliseconds pingTimeout,
                                                        std::chrono::milliseconds pingPeriod);

/// The motorised stage on the first listed port it accepts (attached under "priorStage"); empty
/// when no port is accepted. The serial device's log verbosity is the "stage_log" argument.
std::unique_ptr<IMotorisedStageDevice> createMotorisedStageDevice(TraceableState& parent);

/// The device path of the first listed port whose name is a control board's (/dev/ttyACM0...); an
/// emulated port, which has no device file, is named "COM" and its number. Empty when none is
/// listed.
std::string findZVControlDevicePort();

} // namespace zv::devices
