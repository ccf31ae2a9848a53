#pragma once

// A camera without hardware, for the tests of the layers above the camera device: plain fields a
// test sets and reads. It obeys the camera device's contract (the conformance suite runs it beside
// the camera device on the emulated camera): configure fills the mode table (the hologram window
// for white light, calibration and acquisition, the sensor for autofocus) and takes the
// acquisition settings; a mode without entry throws LogicError "Mode <n> not supported" from the
// mode getters; setMode takes the mode's entry, updateModeSettings and setModeGain change the
// entry only; the gain is clamped to [0, 1]. While not ready the setters, setMode and setCapture
// change nothing, the model name is empty, and latestImage and waitForImage throw Disconnection
// (module Camera); waitForImage also throws while not capturing. A frame is image, or, while
// image is empty, a black plane of the current mode's size; events() signals nothing by itself.
//
// Threads: called on one thread.

#include <hardware/camera/ICameraDevice.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zv::devices::testing {

class CameraStub : public ICameraDevice
{
public:
    struct Entry
    {
        CameraSettings settings;
        /// (height, width).
        std::pair<std::int32_t, std::int32_t> size;
    };

    /// Whether the camera takes settings and gives frames.
    bool ready = true;
    std::string model = "Camera stub";
    ReconstructionData::CameraPixelSize pixels{Distance(5.86e-6), Distance(5.86e-6)};
    /// (height, width) of holograms, of the sensor and of fluorescence frames.
    std::pair<std::int32_t, std::int32_t> hologram{1024, 1024};
    std::pair<std::int32_t, std::int32_t> sensor{1216, 1936};
    std::pair<std::int32_t, std::int32_t> fluorescence{512, 512};
    std::map<CameraMode, Entry> modes;
    /// The mode last set (white light until one is).
    CameraMode mode = CameraMode::WhiteLight;
    FluoChannel channel = FluoChannel::INVALID;
    double gain = 0.0;
    double exposure = 21.0; // microseconds
    bool capturing = false;
    /// The frame latestImage and waitForImage give; empty: a black plane of the mode's size.
    PlaneData<unsigned char> image;

    bool isReady() const override { return ready; }
    CameraDeviceEvents& events() override { return m_events; }
    ReconstructionData::CameraPixelSize pixelSize() const override { return pixels; }
    void configure(const CameraSettings& whiteLight, const CameraSettings& calibration,
                   const CameraSettings& acquisition, const CameraSettings& autofocus) override;
    void setFluoParameters(const FluoParameters& parameters) override;
    void setMode(CameraMode mode) override;
    void updateModeSettings(CameraMode which, const double& exposureMicroseconds, double value) override;
    bool isCapturing() const override { return ready && capturing; }
    void setCapture(bool on) override;
    double currentGain() const override { return gain; }
    void setGain(double fraction) override;
    double modeGain(CameraMode mode) const override;
    void setModeGain(CameraMode which, double value) override;
    std::pair<std::int32_t, std::int32_t> modeImageSize(CameraMode mode) const override;
    double modeExposure(CameraMode mode) const override;
    void setExposure(double microseconds) override;
    double currentExposure() const override { return exposure; }
    PlaneData<unsigned char> latestImage() override;
    PlaneData<unsigned char> waitForImage() override;
    std::pair<std::int32_t, std::int32_t> hologramSize() const override { return hologram; }
    std::string modelName() const override { return ready ? model : std::string(); }

private:
    const Entry& entry(CameraMode mode) const;
    PlaneData<unsigned char> frame() const;

    CameraDeviceEvents m_events;
};

} // namespace zv::devices::testing
