#include "storage/vol_files/mds/metadatasets/RegularizationSettingsMetaDataSet.h"

#include <properties/RIType.h>

namespace zv::storage::mds {

RegularizationSettings RegularizationSettingsMetaDataSet::toRegularizationSettings() const
{
    const bool nonPositivity = get<bool>("nonPositivityOn");
    const double axialApod = get<double>("fourierWindowAxialApod");
    const double radialApod = get<double>("fourierWindowRadialApod");
    const int top = get<int>("fourierWindowTop");
    const int bottom = get<int>("fourierWindowBottom");
    const double radius = get<double>("fourierWindowRadius");
    const int maximumIterations = get<int>("maximumIterations");
    const int unconvergedPixels = get<int>("unconvergedPixelsCountConvergenceThreshold");
    const double riDiffThreshold = get<double>("riDiffConvergenceThreshold");
    const RIType background(get<double>("mountingMediumRI"));
    const bool enabled = get<bool>("enableOn");
    return RegularizationSettings(enabled, background, riDiffThreshold, unconvergedPixels, maximumIterations, radius,
                                  bottom, top, radialApod, axialApod, nonPositivity);
}

} // namespace zv::storage::mds
