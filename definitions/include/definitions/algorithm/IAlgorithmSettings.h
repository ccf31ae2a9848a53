#pragma once

#include "definitions/algorithm/AlgorithmSettings.h"

#include <properties/RIType.h>
#include <properties/composite_types/Dim2DProperty.h>

#include <array>
#include <memory>
#include <string>

namespace zv {

/// Owns the current algorithm settings and lets the instrument side adjust them. The reference
/// that settings() returns lives as long as the provider; setters change it in place. Not
/// locked: a caller on another thread takes a copy of the bundle.
class IAlgorithmSettings
{
public:
    virtual ~IAlgorithmSettings();

    virtual const AlgorithmSettings& settings() const = 0;
    virtual void setRytovDimensions(const Dim2DProperty& dimensions) = 0;
    /// Fourier filter (x, y, radius), its apodization, magnification, wavelength (m), band-pass
    /// (i, j, radius) and camera pixel size (width, height; m).
    virtual void setMorvaneValues(const std::array<double, 3>& fourierFilter, double fourierFilterApodization,
                                  double magnification, double wavelength, const std::array<double, 3>& bandpass,
                                  const std::array<double, 2>& cameraPixelSize) = 0;
    /// Band-pass (i, j, radius).
    virtual void setBandpass(const std::array<double, 3>& bandpass) = 0;
    virtual void setMountingMedium(const RIType& refractiveIndex, const std::string& name) = 0;
};

enum class AlgorithmSettingsType : int
{
    FromFiles = 0,
    Defaults = 1,
    Testing = 2,
};

/// A new provider of that type; an empty pointer for any other value.
std::unique_ptr<IAlgorithmSettings> createAlgorithmSettings(AlgorithmSettingsType type);

} // namespace zv
