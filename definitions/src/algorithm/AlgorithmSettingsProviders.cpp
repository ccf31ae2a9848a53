#include "definitions/algorithm/AlgorithmSettingsProviders.h"

#include "RecordUtils.h"
#include "definitions/sarnik/appsettings.h"
#include "definitions/sarnik/zv_paths.h"

namespace zv {

namespace {

const std::string BANDPASS_DISPLAY_NAME = "BandPass";

std::unique_ptr<AlgorithmSettings> makeDefaultBundle()
{
    return std::make_unique<AlgorithmSettings>(makeDefaultReconstructionData(), makeDefaultReconstructionSettings(),
                                               makeDefaultRegularizationSettings(), MipSettings());
}

void setRytov(AlgorithmSettings& settings, const Dim2DProperty& dimensions)
{
    // Only the values: the child keeps its own name.
    settings.reconstructionSettings.rytovDimensions().setValue(definitions::detail::cloneChildren(dimensions.value()));
}

BandPass1024 makeBandpass(const std::array<double, 3>& values)
{
    return BandPass1024(values[0], values[1], values[2], BANDPASS_DISPLAY_NAME);
}

void applyConfiguration(AlgorithmSettings& settings, const appConfig::AppConfig& config)
{
    auto& data = settings.reconstructionData;
    data.hologramDimensions().x().setValue(config.acquisition.holoDimX);
    data.hologramDimensions().y().setValue(config.acquisition.holoDimY);

    const auto& reconstruction = config.reconstruction;
    auto& rs = settings.reconstructionSettings;
    rs.apodization().setValue(reconstruction.apodization);
    rs.maxWrappedPixels().setValue(reconstruction.maxWrappedPixels);
    rs.targetDims().x().setValue(reconstruction.targetM);
    rs.targetDims().y().setValue(reconstruction.targetN);
    rs.targetDims().z().setValue(reconstruction.targetL);
    rs.voxelDepth().setValue(Distance(reconstruction.deltaZ));
    rs.lowFringeQualityThreshold().setValue(reconstruction.lowFringeQualityThreshold);
    rs.outlierMADMultiplicator().setValue(reconstruction.outlierMADMultiplicator);
    rs.fqMinimumDeviation().setValue(reconstruction.fqMinimumDeviation);
    rs.resMinimumDeviation().setValue(reconstruction.resMinimumDeviation);
    rs.discMinimumDeviation().setValue(reconstruction.discMinimumDeviation);

    const auto& regularization = config.regularization;
    auto& reg = settings.regularizationSettings;
    reg.enabled().setValue(regularization.enableOn);
    reg.riDiffConvergenceThreshold().setValue(regularization.riDiffConvergenceThreshold);
    reg.unconvergedPixelsCountConvergenceThreshold().setValue(
        regularization.unconvergedPixelsCountConvergenceThreshold);
    reg.maximumIterations().setValue(regularization.maximumIterations);
    reg.fourierWindowRadius().setValue(regularization.fourierWindowRadius);
    reg.fourierWindowBottom().setValue(regularization.fourierWindowBottom);
    reg.fourierWindowTop().setValue(regularization.fourierWindowTop);
    reg.fourierWindowRadialApod().setValue(regularization.fourierWindowRadialApod);
    reg.fourierWindowAxialApod().setValue(regularization.fourierWindowAxialApod);
    reg.nonPositivityOn().setValue(regularization.nonPositivityOn);

    settings.mipSettings.lowerBound().setValue(config.mip.lowerBound);
    settings.mipSettings.upperBound().setValue(config.mip.upperBound);

    // The Rytov grid cannot exceed the holograms it is computed from: per axis, it is at most the
    // configured hologram size.
    auto& rytov = rs.rytovDimensions();
    if (config.acquisition.holoDimX > 0 && rytov.x().value() > config.acquisition.holoDimX)
        rytov.x().setValue(config.acquisition.holoDimX);
    if (config.acquisition.holoDimY > 0 && rytov.y().value() > config.acquisition.holoDimY)
        rytov.y().setValue(config.acquisition.holoDimY);
}

} // namespace

IAlgorithmSettings::~IAlgorithmSettings() = default;

std::unique_ptr<IAlgorithmSettings> createAlgorithmSettings(AlgorithmSettingsType type)
{
    switch (type) {
    case AlgorithmSettingsType::FromFiles:
        return std::make_unique<AlgorithmSettingsFromFiles>();
    case AlgorithmSettingsType::Defaults:
        return std::make_unique<AlgorithmSettingsDefaults>();
    case AlgorithmSettingsType::Testing:
        return std::make_unique<AlgorithmSettingsTesting>();
    }
    return nullptr;
}

// --- Defaults

AlgorithmSettingsDefaults::AlgorithmSettingsDefaults() : m_settings(makeDefaultBundle()) {}

AlgorithmSettingsDefaults::~AlgorithmSettingsDefaults() = default;

const AlgorithmSettings& AlgorithmSettingsDefaults::settings() const
{
    return *m_settings;
}

void AlgorithmSettingsDefaults::setRytovDimensions(const Dim2DProperty& dimensions)
{
    setRytov(*m_settings, dimensions);
}

void AlgorithmSettingsDefaults::setMorvaneValues(const std::array<double, 3>&, double, double, double,
                                                 const std::array<double, 3>&, const std::array<double, 2>&)
{
}

void AlgorithmSettingsDefaults::setBandpass(const std::array<double, 3>&) {}

void AlgorithmSettingsDefaults::setMountingMedium(const RIType&, const std::string&) {}

AlgorithmSettings& AlgorithmSettingsDefaults::bundle()
{
    return *m_settings;
}

// --- Testing

AlgorithmSettingsTesting::AlgorithmSettingsTesting()
{
    bundle().reconstructionSettings.apodization().setValue(0.0);
}

AlgorithmSettingsTesting::~AlgorithmSettingsTesting() = default;

// --- FromFiles

AlgorithmSettingsFromFiles::AlgorithmSettingsFromFiles() : m_settings(makeDefaultBundle())
{
    applyConfiguration(*m_settings, appConfig::AppConfig(getAppConfigPath()));
}

AlgorithmSettingsFromFiles::~AlgorithmSettingsFromFiles() = default;

const AlgorithmSettings& AlgorithmSettingsFromFiles::settings() const
{
    return *m_settings;
}

void AlgorithmSettingsFromFiles::setRytovDimensions(const Dim2DProperty& dimensions)
{
    setRytov(*m_settings, dimensions);
}

void AlgorithmSettingsFromFiles::setMorvaneValues(const std::array<double, 3>& fourierFilter,
                                                  double fourierFilterApodization, double magnification,
                                                  double wavelength, const std::array<double, 3>& bandpass,
                                                  const std::array<double, 2>& cameraPixelSize)
{
    // Built first: a refused band-pass leaves the settings untouched.
    const BandPass1024 newBandpass = makeBandpass(bandpass);
    auto& data = m_settings->reconstructionData;
    data.fourierFilter().x().setValue(fourierFilter[0]);
    data.fourierFilter().y().setValue(fourierFilter[1]);
    data.fourierFilter().radius().setValue(fourierFilter[2]);
    data.fourierFilterApod().setValue(fourierFilterApodization);
    data.magnification().setValue(magnification);
    data.wavelength().setValue(Distance(wavelength));
    data.bandpass() = newBandpass;
    data.cameraPixelSize().width().setValue(Distance(cameraPixelSize[0]));
    data.cameraPixelSize().height().setValue(Distance(cameraPixelSize[1]));
}

void AlgorithmSettingsFromFiles::setBandpass(const std::array<double, 3>& bandpass)
{
    m_settings->reconstructionData.bandpass() = makeBandpass(bandpass);
}

void AlgorithmSettingsFromFiles::setMountingMedium(const RIType& refractiveIndex, const std::string& name)
{
    m_settings->reconstructionData.mountingMediumRI().setValue(refractiveIndex);
    m_settings->reconstructionData.mountingMediumName().setValue(name);
    m_settings->regularizationSettings.riBackground().setValue(refractiveIndex);
}

} // namespace zv
