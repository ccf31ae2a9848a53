#pragma once

// The camera binding over the camera maker's SDK: finds and opens the first camera, checks its
// model, sets up the hardware trigger on Line3 and the exposure-active output on Line2, writes
// each mode's window, exposure and gain, and publishes every grabbed buffer as newImage on the
// camera's events object.
//
// Threads: lives on the device thread. Frames arrive on the SDK's grab thread, the removal on a
// thread of the SDK's own; the removed flag they set is atomic.

#include <hardware/DeviceEvents.h>
#include <hardware/camera/IBaslerInterface.h>
#include <hardware/camera/sdk/ICameraSdk.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace zv::devices {

/// The accepted camera models (exact SDK model names) and their pixel size (x, y) in metres.
const std::map<std::string, std::pair<double, double>>& cameraPixelSizes();

class GenicamInterface : public IBaslerInterface
{
    Q_OBJECT
public:
    /// Initialises the SDK and creates the first camera. Throws CameraConnectionError ("No Camera
    /// detected.", "Camera initialization failed: <SDK text>") or CameraUSB2Error ("Camera
    /// plugged into USB2.").
    GenicamInterface(CameraDeviceEvents& events, std::shared_ptr<sdk::ICameraSdk> sdk);
    ~GenicamInterface() override;

    void start() override;
    void initialise() override;
    void checkConfiguration() override;
    void configure() override;
    void disconnectDevice() override;
    void stop() override;
    void setReadyCheck(std::function<bool()> readyCheck) override;
    bool isReady() const override;

    ReconstructionData::CameraPixelSize pixelSize() const override;
    std::string modelName() const override;
    bool isGrabbing() const override;
    void markConfigured() override;
    void setGain(double fraction) override;
    void setExposure(double microseconds) override;
    void setCapture(bool on) override;
    PlaneData<unsigned char> latestImage() override;
    PlaneData<unsigned char> waitForImage(std::int64_t timeoutMs) override;
    void applyModeSettings(const CameraSettings& settings, const CameraImageFormat& format) override;
    CameraImageFormat sensorFormat() const override;
    void setMode(int mode, const FluoChannel& channel) override;
    int mode() const override;

private:
    struct Private;
    sdk::ISdkCamera& camera() const;
    [[noreturn]] void lost(const std::exception& error) const;
    void closeCamera();
    void startGrabbing();
    std::unique_ptr<Private> d;
};

} // namespace zv::devices
