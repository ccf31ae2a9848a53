#include "storage/vol_files/mds/metadatasets/RIVolMetaDataSet.h"

#include "SetMsec.h"

#include <properties/RIType.h>

namespace zv::storage::mds {

namespace {

constexpr int RI_VOLUME_DEPTH = 96;

} // namespace

annotations::RIVol RIVolMetaDataSet::toRIVol() const
{
    const auto voxelSize = array<double>("voxelSize", 3);
    const annotations::RIVol::VoxelSize voxel{Distance(voxelSize[2]), Distance(voxelSize[1]), Distance(voxelSize[0])};
    const std::string mountingMediumName = get<std::string>("moutingMediumName");
    const RIType mountingMediumRI(get<double>("mountingMediumRI"));
    const auto minMax = array<double>("minMaxRIValues", 2);
    const bool failed = get<bool>("failed");
    const bool warning = get<bool>("hasQualityWarning");
    const int unwrapped = get<int>("unwrappedHolograms");
    const double carrierRadius = get<double>("carrierWavesMeanRadius");
    const annotations::Annotations base = annotationsAtSetMsec(get<std::string>("setMsec"));
    return annotations::RIVol(voxel, RI_VOLUME_DEPTH, mountingMediumName, mountingMediumRI, RIType(minMax[0]),
                              RIType(minMax[1]), failed, warning, unwrapped, carrierRadius, base);
}

} // namespace zv::storage::mds
