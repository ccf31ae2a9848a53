#pragma once

// The hardware autofocus's laser-spot settings; the field names are the keys of the microscope
// configuration that fills them.

#include <cstdint>

namespace zv::devices {

struct AutofocusLaserSettings
{
    std::int32_t nbShots = 6;
    double gaussianBlurSigmaX = 10.0;
    double gaussianBlurSigmaY = 10.0;
    std::int32_t minSpotDiameter = 120;
    std::int32_t minSpotIntensity = 140;
    std::int32_t maxIterations = 3;
    double minStageDisplacement = 0.2;
    double step = 10.0;
    double range = 120.0;
    std::int32_t maxSpotOffsetX = 300;
    std::int32_t maxSpotOffsetY = 440;
    std::int32_t minDetectedSpots = 10;
    double maxAvgResidual = 50.0;
    double maxSensitivityVariation = 0.07;

    bool operator==(const AutofocusLaserSettings&) const = default;
};

} // namespace zv::devices
