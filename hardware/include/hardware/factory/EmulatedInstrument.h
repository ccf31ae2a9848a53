#pragma once

// Installs the emulated instrument where the device factories look for hardware: emulated serial
// ports with the serial-port enumerator (control unit 63, LED source 47, stage 99) and the
// emulated camera as the process-wide camera creator. Each emulated device is steered through the
// controller given here, which the installer keeps.
//
// Threads: any thread; the installations are process-wide.

#include <hardware/ModuleType.h>
#include <hardware/camera/CameraImageSource.h>

#include <definitions/ZvModel.h>

#include <functional>
#include <memory>

namespace zv::devices {

class MockCameraController;
class MockSerialPortController;
class MockStagePortController;

/// Makes the pictures of each emulated camera; empty serves the mock test data.
using CameraImageSourceFactory = std::function<std::unique_ptr<ICameraImageSource>()>;

/// Installs the emulated camera steered by controller as the camera creator.
void registerCameraDeviceMock(const std::shared_ptr<MockCameraController>& controller,
                              const CameraImageSourceFactory& images = nullptr);

/// Installs the emulated camera and the emulated control unit of model, coupled: while its arm
/// rotates the unit triggers the images grabbed in calibration or acquisition mode, stamps each with
/// its place in the turn and reports a full turn once every hologramCount of them has reached the
/// host (MockConnectedCameraAndControl). Replaces (and destroys) the coupling installed before.
void registerConnectedCameraControlMock(const std::shared_ptr<MockSerialPortController>& serialController,
                                        const std::shared_ptr<MockCameraController>& cameraController, ZvModel model,
                                        const CameraImageSourceFactory& images = nullptr);

/// Registers the emulated LED light source on port 47 ("CoolLED USB Virtual Serial Port A").
void registerFluoDeviceSerialMock(const std::shared_ptr<MockSerialPortController>& controller);

/// Registers the emulated stage controller on port 99 ("USB Serial Port").
void registerMotorisedStageSerialMock(const std::shared_ptr<MockStagePortController>& controller);

/// The controller of the emulated stage registered last, which an optical bench may follow; null
/// when none is registered.
std::shared_ptr<MockStagePortController> emulatedStageController();

/// Removes the emulated port of module (the control unit's, the LED source's or the stage's; the
/// camera has none) registered so far, so that a later registration takes its place; ports already
/// created stay alive with their devices.
void unregisterSerialMock(ModuleType module);

/// Removes every emulated port and remembered disconnection function, empties the camera creator,
/// destroys the coupling and puts the reconnection delay back to 3000 ms.
void unregisterAllSerialMocks();

} // namespace zv::devices
