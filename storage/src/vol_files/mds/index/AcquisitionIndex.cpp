#include "storage/vol_files/mds/index/AcquisitionIndex.h"

#include "../JsonMembers.h"

#include <logging/Logger.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace zv::storage::mds {

namespace {

AbstractIndex::PredefinedTable makePredefined()
{
    // Declared in the order of the settings they describe; the map orders them by key.
    return {
        {"creator", {"fixed", "string", "Creator"}},
        {"owner", {"fixed", "string", "Owner"}},
        {"sarnikVersion", {"fixed", "string", "Sarnik version"}},
        {"creationDate", {"fixed", "date", "Creation date"}},
        {"acquisitionDate", {"fixed", "date", "Acquisition date"}},
        {"voxelSize", {"fixed", "array<float>", "Voxel size"}},
        {"accessRight", {"user", "string", "Access rights"}},
        {"sharedWith", {"user", "array<string>", "Shared with"}},
        {"acquisitionName", {"user", "string", "Acquisition name"}},
        {"model", {"fixed", "string", "Microscope model"}},
        {"serialNumber", {"fixed", "string", "Microscope S/N"}},
        {"firmwareVersion", {"fixed", "string", "Firmware version"}},
        {"electronicsRevision", {"fixed", "int", "Electronics revision"}},
        {"measPeriod", {"fixed", "int", "Acquisition duration"}},
        {"measNumber", {"fixed", "int", "Number of frames"}},
        {"riFireEach", {"fixed", "int", "RI fire each"}},
        {"forceCalibration", {"hidden", "bool", "Calibration enforced"}},
        {"fluoChannels", {"fixed", "array<string>", "Fluo channels"}},
        {"fluoFireEach", {"fixed", "array<int>", "Fluo fire each"}},
        {"fluoExposures", {"fixed", "array<int>", "Fluo exposures"}},
        {"fluoGains", {"fixed", "array<int>", "Fluo gains"}},
        {"fluoIntensities", {"fixed", "array<int>", "Fluo intensities"}},
        {"fluoPixelSize", {"hidden", "array<float>", "Fluo pixel size"}},
        {"hologramsPerSet", {"hidden", "int", "Holograms per set"}},
        {"armTurnTimeMsec", {"hidden", "int", "Arm turn time in ms"}},
        {"capturePeriodMsec", {"hidden", "int", "Capture time in ms"}},
        {"recalibrationTimeIntervalMsec", {"hidden", "int", "Time interval between recalibration."}},
        {"holoDims", {"hidden", "array<int>", "Holograms dimensions"}},
        {"fourierFilter", {"hidden", "array<float>", "Fourier filter"}},
        {"fourierFilterApod", {"hidden", "float", "Fourier filter apodization"}},
        {"mountingMediumRI", {"fixed", "float", "Mounting medium refractive index"}},
        {"mountingMediumName", {"fixed", "string", "Mounting medium"}},
        {"magnification", {"hidden", "float", "Magnification"}},
        {"wavelength", {"hidden", "float", "Wavelength"}},
        {"cameraPixelSize", {"hidden", "array<float>", "Camera pixel size"}},
        {"bandPass", {"hidden", "array<float>", "Bandpass"}},
        {"apodization", {"hidden", "float", "apodization"}},
        {"maxWrappedPixels", {"hidden", "int", "Maximum acceptable wrapped pixels"}},
        {"targetDims", {"hidden", "array<int>", "Target dimensions"}},
        {"deltaZ", {"hidden", "float", "Z resolution"}},
        {"minUnwrappedHologramsInSet", {"hidden", "int", "Minimum acceptable successfully unwrapped holograms in set"}},
        {"lowFringeQualityThreshold", {"hidden", "float", "Low fringe quality threshold"}},
        {"outlierMADMultiplicator",
         {"hidden", "float", "Hologram outlier detection multiplicator of residues standard deviation"}},
        {"fqMinimumDeviation",
         {"hidden", "float",
          "In hologram outlier detection, use the max of the fringe quality MAD and of this value."}},
        {"resMinimumDeviation",
         {"hidden", "float", "In hologram outlier detection, use the max of the residues MAD and of this value."}},
        {"discMinimumDeviation",
         {"hidden", "float",
          "In hologram outlier detection, use the max of the discontinuity length MAD and of this value."}},
        {"enableOn", {"hidden", "bool", "Regularization enabled"}},
        {"riDiffConvergenceThreshold", {"hidden", "float", "RI difference convergence threshold"}},
        {"unconvergedPixelsCountConvergenceThreshold",
         {"hidden", "int", "Number of unconverged pixels convergence threshold"}},
        {"maximumIterations", {"hidden", "int", "Maximum number of iterations"}},
        {"fourierWindowRadius", {"hidden", "float", "Regularization spectral window radius"}},
        {"fourierWindowBottom", {"hidden", "int", "Regularization spectral window lower z bound"}},
        {"fourierWindowTop", {"hidden", "int", "Regularization spectral window upper z bound"}},
        {"fourierWindowRadialApod", {"hidden", "float", "Regularization spectral window radial apodization"}},
        {"fourierWindowAxialApod", {"hidden", "float", "Regularization spectral window axial apodization"}},
        {"nonPositivityOn", {"hidden", "bool", "Non-positivity instead of non-negativity"}},
        {"realPartOnlyOn", {"hidden", "bool", "Regularization of real RI only"}},
    };
}

AbstractIndex::DefaultsTable makeDefaults()
{
    return {
        {"riFireEach", 0},
        {"fluoChannels", std::vector<std::string>()},
        {"lowFringeQualityThreshold", 0.0},
        {"outlierMADMultiplicator", 3.0},
        {"fqMinimumDeviation", 0.05},
        {"resMinimumDeviation", 100.0},
        {"discMinimumDeviation", 1000.0},
        {"enableOn", false},
        {"riDiffConvergenceThreshold", 0.0001},
        {"unconvergedPixelsCountConvergenceThreshold", 0},
        {"maximumIterations", 500},
        {"fourierWindowRadius", std::sqrt(2.0) * 256.0},
        {"fourierWindowBottom", -17},
        {"fourierWindowTop", 8},
        {"fourierWindowRadialApod", 0.125},
        {"fourierWindowAxialApod", 0.125},
        {"nonPositivityOn", false},
        {"realPartOnlyOn", false},
        {"recalibrationTimeIntervalMsec", 30 * 60 * 1000},
    };
}

template <class Schema>
Schema extract(const AbstractIndex& index)
{
    MetaDataSet set;
    for (const std::string_view key : Schema::KEYS)
        index.copyAnnotation(set, std::string(key));
    return Schema(set);
}

} // namespace

const AbstractIndex::PredefinedTable AcquisitionIndex::PREDEFINED = makePredefined();
const AbstractIndex::DefaultsTable AcquisitionIndex::DEFAULTS = makeDefaults();

AcquisitionIndex::AcquisitionIndex(const Json::Value& json)
    : AbstractIndex(PREDEFINED, DEFAULTS, json), m_version(version(json))
{
    const Json::Value& frames = member(json, "frames");
    if (!frames.isArray())
        throwBadJsonValue(ZV_HERE);
    for (const Json::Value& time : frames) {
        if (!time.isInt64())
            throwBadJsonValue(ZV_HERE);
        m_frames.insert(time.asInt64());
    }
}

AcquisitionIndex::AcquisitionIndex(const AcquisitionIndex& other)
    : AbstractIndex(other), m_version(other.m_version), m_frames(other.m_frames)
{
}

AcquisitionIndex::AcquisitionIndex(AcquisitionIndex&& other)
    : AbstractIndex(std::move(other)), m_version(other.m_version), m_frames(std::move(other.m_frames))
{
}

AcquisitionIndex& AcquisitionIndex::operator=(const AcquisitionIndex& other)
{
    copy_instance(other);
    return *this;
}

AcquisitionIndex::~AcquisitionIndex() = default;

int AcquisitionIndex::version(const Json::Value& json)
{
    const Json::Value& version = member(json, "version");
    if (!version.isInt())
        throwBadJsonValue(ZV_HERE);
    return version.asInt();
}

AcquisitionSettingsMetaDataSet AcquisitionIndex::acquisitionSettingsMetaData() const
{
    return extract<AcquisitionSettingsMetaDataSet>(*this);
}

MicroscopeDescriptionMetaDataSet AcquisitionIndex::microscopeDescriptionMetaData() const
{
    return extract<MicroscopeDescriptionMetaDataSet>(*this);
}

ReconstructionSettingsMetaDataSet AcquisitionIndex::reconstructionSettingsMetaData() const
{
    return extract<ReconstructionSettingsMetaDataSet>(*this);
}

ReconstructionDataMetaDataSet AcquisitionIndex::reconstructionDataMetaData() const
{
    return extract<ReconstructionDataMetaDataSet>(*this);
}

RegularizationSettingsMetaDataSet AcquisitionIndex::regularizationSettingsMetaData() const
{
    return extract<RegularizationSettingsMetaDataSet>(*this);
}

void AcquisitionIndex::copy_instance(const AcquisitionIndex& other)
{
    if (&other == this)
        return;
    AbstractIndex::copy_instance(other);
    m_version = other.m_version;
    m_frames = other.m_frames;
}

} // namespace zv::storage::mds
