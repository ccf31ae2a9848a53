#pragma once

// The camera device over a camera binding (the SDK or the emulator), which a creator builds with
// the device's events object. Keeps the mode table and the values last sent to the camera.
//
// Threads: every operation on the device thread; the binding's frames and grab events reach
// events() from its own threads.

#include <hardware/camera/IBaslerInterface.h>
#include <hardware/camera/ICameraDevice.h>

#include <definitions/sarnik/appsettings.h>
#include <zvtools/TState.h>

#include <functional>
#include <memory>

namespace zv::devices {

using CameraInterfaceCreator = std::function<std::unique_ptr<IBaslerInterface>(CameraDeviceEvents&)>;
/// Given the parent state of the camera's life cycle, gives the creator of its binding.
using CameraCreator = std::function<CameraInterfaceCreator(TraceableState&)>;

/// The process-wide camera creator slot: empty unless the emulation set-up filled it. Any thread.
CameraCreator cameraCreatorSlot();
void setCameraCreatorSlot(CameraCreator creator);

class CameraBasler : public ICameraDevice
{
public:
    /// Whatever the creator throws leaves the constructor; an empty creator throws
    /// std::bad_function_call.
    CameraBasler(const CameraInterfaceCreator& creator, const appConfig::AcquisitionConfig& config);
    ~CameraBasler() override;

    bool isReady() const override;
    CameraDeviceEvents& events() override;
    ReconstructionData::CameraPixelSize pixelSize() const override;
    void configure(const CameraSettings& whiteLight, const CameraSettings& calibration,
                   const CameraSettings& acquisition, const CameraSettings& autofocus) override;
    void setFluoParameters(const FluoParameters& parameters) override;
    /// A mode without entry is logged and refused.
    void setMode(CameraMode mode) override;
    void updateModeSettings(CameraMode mode, const double& exposureMicroseconds, double gain) override;
    bool isCapturing() const override;
    void setCapture(bool on) override;
    double currentGain() const override;
    void setGain(double fraction) override;
    double modeGain(CameraMode mode) const override;
    void setModeGain(CameraMode mode, double gain) override;
    std::pair<std::int32_t, std::int32_t> modeImageSize(CameraMode mode) const override;
    double modeExposure(CameraMode mode) const override;
    void setExposure(double microseconds) override;
    double currentExposure() const override;
    PlaneData<unsigned char> latestImage() override;
    PlaneData<unsigned char> waitForImage() override;
    std::pair<std::int32_t, std::int32_t> hologramSize() const override;
    std::string modelName() const override;
    void moveToThread(QThread* thread) override;

    /// The binding, for the factory that attaches its life cycle.
    IBaslerInterface& binding();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv::devices
