#pragma once

// Where the emulated camera takes its pictures from. The default serves the mock test data
// (white light, fluorescence per channel, holograms, autofocus).
//
// Threads: called on the emulated camera's device thread, under its lock.

#include <hardware/camera/CameraMode.h>

#include <definitions/fluo/FluoChannel.h>
#include <planedata/PlaneData.h>

#include <cstddef>
#include <vector>

namespace zv::devices {

class ICameraImageSource
{
public:
    virtual ~ICameraImageSource() = default;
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
