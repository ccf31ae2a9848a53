/*
 * Holds a camera's exposure in seconds and its gain as a fraction from 0 to 1, converting from
 * percent or from an acquisition configuration in microseconds.
 */
#include "definitions/CameraSettings.h"

#include <string>

namespace zv {

namespace {

using Seconds = CameraSettings::Seconds;

const std::string EXPOSURE_KEY = "exposure";
const std::string GAIN_KEY = "gain";
const Seconds MINIMUM_EXPOSURE(1e-6);
constexpr double MICROSECONDS_PER_SECOND = 1000000.0;
constexpr double PERCENT = 100.0;

} // namespace

// Gain arrives in percent and is stored as a fraction: 50 becomes 0.5. Only the values of the
// arguments are used; names and limits are set here.
CameraSettings::CameraSettings(const NumericProperty<Seconds>& exposure, const NumericProperty<int>& gainPercent)
    : exposure(exposure.value(), EXPOSURE_KEY, "Exposure", MINIMUM_EXPOSURE,
               NumericProperty<Seconds>::MAXIMUM_POSSIBLE_VALUE),
      gain(static_cast<double>(gainPercent.value()) / PERCENT, GAIN_KEY, "Gain", 0.0, 1.0)
{
}

CameraSettings::CameraSettings()
    : CameraSettings(NumericProperty<Seconds>(MINIMUM_EXPOSURE, EXPOSURE_KEY, "Exposure"),
                     NumericProperty<int>(0, GAIN_KEY, "Gain"))
{
}

CameraSettings::CameraSettings(const CameraSettings& other) = default;

CameraSettings& CameraSettings::operator=(const CameraSettings& other)
{
    // Values are assigned one by one, so each property keeps its own name and limits.
    exposure.setValue(other.exposure.value());
    gain.setValue(other.gain.value());
    return *this;
}

CameraSettings::~CameraSettings() = default;

CameraSettings CameraSettings::fromConfiguration(const AcquisitionParams& params)
{
    CameraSettings settings;
    // An exposure of 20000 microseconds becomes 0.02 s. The gain below is passed on without the
    // percent conversion.
    settings.exposure.setValue(Seconds(static_cast<double>(params.exposure) / MICROSECONDS_PER_SECOND));
    settings.gain.setValue(params.gain);
    return settings;
}

} // namespace zv
