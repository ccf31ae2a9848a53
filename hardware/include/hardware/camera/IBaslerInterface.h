#pragma once

// A camera binding: the maker's SDK, or the emulator. It runs through the device life cycle of
// GenericDevice and adds the camera operations the camera device calls.
//
// Threads: lives on the device thread, where every operation is called; frames and grab events
// reach the camera's events object from the binding's own threads.

#include <hardware/GenericDevice.h>
#include <hardware/camera/CameraMode.h>

#include <definitions/CameraSettings.h>
#include <definitions/algorithm/ReconstructionData.h>
#include <definitions/fluo/FluoChannel.h>
#include <planedata/PlaneData.h>

#include <cstdint>
#include <string>

namespace zv::devices {

class IBaslerInterface : public GenericDevice
{
    Q_OBJECT
public:
    using GenericDevice::GenericDevice;

    virtual ReconstructionData::CameraPixelSize pixelSize() const = 0;
    virtual std::string modelName() const = 0;
    virtual bool isGrabbing() const = 0;
    /// Records that a configuration exists and emits configurationFound.
    virtual void markConfigured() = 0;
    /// fraction of the camera's gain range.
    virtual void setGain(double fraction) = 0;
    virtual void setExposure(double microseconds) = 0;
    virtual void setCapture(bool on) = 0;
    /// The last frame; an empty plane before the first.
    virtual PlaneData<unsigned char> latestImage() = 0;
    /// The next frame taken after the call; throws Disconnection when none arrives within timeoutMs.
    virtual PlaneData<unsigned char> waitForImage(std::int64_t timeoutMs) = 0;
    virtual void applyModeSettings(const CameraSettings& settings, const CameraImageFormat& format) = 0;
    /// The full sensor window with binning 1.
    virtual CameraImageFormat sensorFormat() const = 0;
    virtual void setMode(int mode, const FluoChannel& channel) = 0;
    virtual int mode() const = 0;
};

} // namespace zv::devices
