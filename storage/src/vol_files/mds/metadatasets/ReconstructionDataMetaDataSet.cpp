#include "storage/vol_files/mds/metadatasets/ReconstructionDataMetaDataSet.h"

#include <definitions/BandPass1024.h>

#include <properties/RIType.h>

namespace zv::storage::mds {

ReconstructionData ReconstructionDataMetaDataSet::toReconstructionData() const
{
    const auto holoDims = array<int>("holoDims", 2);
    const auto fourierFilter = array<double>("fourierFilter", 3);
    const auto cameraPixelSize = array<double>("cameraPixelSize", 2);
    const auto bandPass = array<double>("bandPass", 3);
    const ReconstructionData::HoloDimensions dimensions(holoDims[1], holoDims[0]);
    const ReconstructionData::FourierFilter filter(fourierFilter[0], fourierFilter[1], fourierFilter[2]);
    const double apodization = get<double>("fourierFilterApod");
    const RIType mountingMediumRI(get<double>("mountingMediumRI"));
    const std::string mountingMediumName = get<std::string>("mountingMediumName");
    const double magnification = get<double>("magnification");
    const Distance wavelength(get<double>("wavelength"));
    const ReconstructionData::CameraPixelSize pixelSize{Distance(cameraPixelSize[1]), Distance(cameraPixelSize[0])};
    const BandPass1024 bandpass(bandPass[0], bandPass[1], bandPass[2], "BandPass");
    return ReconstructionData(dimensions, filter, apodization, mountingMediumRI, mountingMediumName, magnification,
                              wavelength, pixelSize, bandpass);
}

} // namespace zv::storage::mds
