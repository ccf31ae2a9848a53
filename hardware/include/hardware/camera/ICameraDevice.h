#pragma once

// The camera as the microscope layer drives it: the settings of every camera mode, switching
// between them, capture, and frames. Frames and capture events come as signals of events().

#include <hardware/DeviceEvents.h>
#include <hardware/camera/CameraMode.h>

#include <definitions/CameraSettings.h>
#include <definitions/algorithm/ReconstructionData.h>
#include <definitions/fluo/FluoParameters.h>
#include <planedata/PlaneData.h>

#include <cstdint>
#include <string>
#include <utility>

class QThread;

namespace zv::devices {

class ICameraDevice
{
public:
    virtual ~ICameraDevice() = default;

    virtual bool isReady() const = 0;
    virtual CameraDeviceEvents& events() = 0;
    virtual ReconstructionData::CameraPixelSize pixelSize() const = 0;
    /// Fills the mode table (hologram window for the first three, the sensor for autofocus) and
    /// applies the acquisition settings.
    virtual void configure(const CameraSettings& whiteLight, const CameraSettings& calibration,
                           const CameraSettings& acquisition, const CameraSettings& autofocus) = 0;
    virtual void setFluoParameters(const FluoParameters& parameters) = 0;
    virtual void setMode(CameraMode mode) = 0;
    /// Changes a mode's entry only; it reaches the camera at the next setMode.
    virtual void updateModeSettings(CameraMode mode, const double& exposureMicroseconds, double gain) = 0;
    virtual bool isCapturing() const = 0;
    virtual void setCapture(bool on) = 0;
    virtual double currentGain() const = 0;
    /// Clamped to [0, 1].
    virtual void setGain(double fraction) = 0;
    /// The next four throw LogicError "Mode <n> not supported" for a mode without entry.
    virtual double modeGain(CameraMode mode) const = 0;
    virtual void setModeGain(CameraMode mode, double gain) = 0;
    /// (height, width).
    virtual std::pair<std::int32_t, std::int32_t> modeImageSize(CameraMode mode) const = 0;
    virtual double modeExposure(CameraMode mode) const = 0;
    virtual void setExposure(double microseconds) = 0;
    virtual double currentExposure() const = 0;
    virtual PlaneData<unsigned char> latestImage() = 0;
    /// The next frame within 5 s; Disconnection (Camera) when not ready, not grabbing or late.
    virtual PlaneData<unsigned char> waitForImage() = 0;
    /// (height, width) of holograms.
    virtual std::pair<std::int32_t, std::int32_t> hologramSize() const = 0;
    virtual std::string modelName() const = 0;
    /// Moves the device's own Qt objects (its events object, its serial device or binding) to
    /// thread, for an owner that built the device on one thread and drives it from another. Call it
    /// on the thread they live on, before the device is used from thread. Does nothing by default.
    virtual void moveToThread(QThread* thread) { (void)thread; }
};

} // namespace zv::devices
