#pragma once

#include "definitions/AcquisitionParams.h"

#include <properties/NumericProperty.h>

#include <chrono>

namespace zv {

/// The exposure and gain that the microscope hands to the camera driver. Not a record: two typed
/// properties, "exposure" (s, at least 1 µs) and "gain" (fraction, 0 to 1).
class CameraSettings
{
public:
    using Seconds = std::chrono::duration<double>;

    /// Only the values are taken; the gain is given in percent.
    CameraSettings(const NumericProperty<Seconds>& exposure, const NumericProperty<int>& gainPercent);
    /// 1 µs, gain 0.
    CameraSettings();
    CameraSettings(const CameraSettings& other);
    /// Takes the other's values only; names, display names and limits stay.
    CameraSettings& operator=(const CameraSettings& other);
    ~CameraSettings();

    /// Exposure in µs and gain as a fraction, as the configuration holds them.
    static CameraSettings fromConfiguration(const AcquisitionParams& params);

    NumericProperty<Seconds> exposure;
    NumericProperty<double> gain;
};

} // namespace zv
