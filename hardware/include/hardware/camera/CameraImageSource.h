#pragma once

// Where the emulated camera takes its pictures from. The default serves the mock test data
// (white light, fluorescence per channel, holograms, autofocus).
//
// Threads: images and sensorFormat are called on the emulated camera's device thread, under its
// lock; frame on its worker thread, without the lock.

#include <hardware/camera/CameraMode.h>

#include <definitions/fluo/FluoChannel.h>
#include <planedata/PlaneData.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace zv::devices {

/// What the emulated camera is set to when a frame is due.
struct CameraFrameRequest
{
    CameraMode mode = CameraMode::WhiteLight;
    FluoChannel channel = FluoChannel::INVALID;
    /// Frames produced since the mode was set, the first being 0.
    std::size_t index = 0;
    std::size_t hologramCount = 1;
    double gain = 0.0;
    double exposureMicroseconds = 0.0;
    CameraImageFormat window;
    /// Where the turning arm stood at this frame's exposure, 0 to hologramCount - 1, as the control
    /// unit that triggers the camera counts it; empty when no unit triggers the camera's frames.
    std::optional<std::size_t> turnPosition;
};

class ICameraImageSource
{
public:
    virtual ~ICameraImageSource() = default;
    /// A source that makes every frame from the instrument's state answers here; an empty plane (as
    /// by default) serves the stored images of the mode.
    virtual PlaneData<unsigned char> frame(const CameraFrameRequest& request);
    /// The images of one of the five camera modes; hologramCount for calibration and acquisition.
    virtual std::vector<PlaneData<unsigned char>> images(CameraMode mode, FluoChannel channel,
                                                         std::size_t hologramCount) = 0;
    /// The full sensor with binning 1.
    virtual CameraImageFormat sensorFormat() = 0;
};

/// The mock test data: a fluorescence channel without image (none, for instance) throws.
class TestDataImageSource : public ICameraImageSource
{
public:
    std::vector<PlaneData<unsigned char>> images(CameraMode mode, FluoChannel channel,
                                                 std::size_t hologramCount) override;
    CameraImageFormat sensorFormat() override;
};

} // namespace zv::devices
