#pragma once

#include "definitions/algorithm/IAlgorithmSettings.h"

#include <memory>

namespace zv {

/// The built-in defaults. Only the Rytov grid can be changed; the instrument's values are ignored.
class AlgorithmSettingsDefaults : public IAlgorithmSettings
{
public:
    AlgorithmSettingsDefaults();
    ~AlgorithmSettingsDefaults() override;

    const AlgorithmSettings& settings() const override;
    void setRytovDimensions(const Dim2DProperty& dimensions) override;
    void setMorvaneValues(const std::array<double, 3>& fourierFilter, double fourierFilterApodization,
                          double magnification, double wavelength, const std::array<double, 3>& bandpass,
                          const std::array<double, 2>& cameraPixelSize) override;
    void setBandpass(const std::array<double, 3>& bandpass) override;
    void setMountingMedium(const RIType& refractiveIndex, const std::string& name) override;

protected:
    AlgorithmSettings& bundle();

private:
    std::unique_ptr<AlgorithmSettings> m_settings;
};

/// The built-in defaults without reconstruction apodization.
class AlgorithmSettingsTesting : public AlgorithmSettingsDefaults
{
public:
    AlgorithmSettingsTesting();
    ~AlgorithmSettingsTesting() override;
};

/// The built-in defaults overlaid, once at construction, with the values of the application
/// configuration file (a missing or outdated file is replaced by the configuration defaults); the
/// built-in Rytov grid is capped, per axis, to the configured hologram size. Every setter applies
/// (an explicit Rytov grid is taken as given).
class AlgorithmSettingsFromFiles : public IAlgorithmSettings
{
public:
    AlgorithmSettingsFromFiles();
    ~AlgorithmSettingsFromFiles() override;

    const AlgorithmSettings& settings() const override;
    void setRytovDimensions(const Dim2DProperty& dimensions) override;
    void setMorvaneValues(const std::array<double, 3>& fourierFilter, double fourierFilterApodization,
                          double magnification, double wavelength, const std::array<double, 3>& bandpass,
                          const std::array<double, 2>& cameraPixelSize) override;
    void setBandpass(const std::array<double, 3>& bandpass) override;
    void setMountingMedium(const RIType& refractiveIndex, const std::string& name) override;

private:
    std::unique_ptr<AlgorithmSettings> m_settings;
};

} // namespace zv
