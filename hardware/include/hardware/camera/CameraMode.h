#pragma once

#include <definitions/CameraSettings.h>

#include <cstdint>

namespace zv::devices {

/// The camera's modes; the value keys the mode table and goes to the binding as a plain integer.
enum class CameraMode : int
{
    WhiteLight = 0,
    Fluorescence = 1,
    Calibration = 2,
    Acquisition = 3,
    HardwareAutofocus = 4,
};

/// The sensor window of a mode; height and width count pixels after binning.
struct CameraImageFormat
{
    std::int32_t binningVertical = 0;
    std::int32_t binningHorizontal = 0;
    std::int32_t height = 0;
    std::int32_t width = 0;
};

/// One entry of the mode table.
struct CameraModeSettings
{
    zv::CameraSettings settings;
    CameraImageFormat format;
};

} // namespace zv::devices
