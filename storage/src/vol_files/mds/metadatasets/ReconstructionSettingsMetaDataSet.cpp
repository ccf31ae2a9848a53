#include "storage/vol_files/mds/metadatasets/ReconstructionSettingsMetaDataSet.h"

namespace zv::storage::mds {

ReconstructionSettings ReconstructionSettingsMetaDataSet::toReconstructionSettings() const
{
    const auto targetDims = array<int>("targetDims", 3);
    const double apodization = get<double>("apodization");
    const int maxWrappedPixels = get<int>("maxWrappedPixels");
    const ReconstructionSettings::TargetDimensions dims(targetDims[2], targetDims[1], targetDims[0]);
    const Distance voxelDepth(get<double>("deltaZ"));
    const int minUnwrapped = get<int>("minUnwrappedHologramsInSet");
    const double lowFringeQuality = get<double>("lowFringeQualityThreshold");
    const double outlierMAD = get<double>("outlierMADMultiplicator");
    const double fqMinimum = get<double>("fqMinimumDeviation");
    const double resMinimum = get<double>("resMinimumDeviation");
    const double discMinimum = get<double>("discMinimumDeviation");
    return ReconstructionSettings(apodization, maxWrappedPixels, dims, voxelDepth, minUnwrapped, lowFringeQuality,
                                  outlierMAD, fqMinimum, resMinimum, discMinimum,
                                  ReconstructionSettings::originalRytovDimensions);
}

} // namespace zv::storage::mds
