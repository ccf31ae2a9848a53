#include "storage/vol_files/mds/metadatasets/FluoParametersMetaDataSet.h"

#include <definitions/fluo/FluoChannel.h>

namespace zv::storage::mds {

FluoParameters FluoParametersMetaDataSet::toFluoParameters() const
{
    // The cadence a fluorescence file of an archive is given too.
    constexpr int FIRE_EACH = 1;
    const int intensity = get<int>("intensity");
    const int gain = get<int>("gain");
    const int exposure = get<int>("exposure");
    const std::string& channel = get<std::string>("channel");
    return FluoParameters(fluoChannelFromString(channel), FIRE_EACH, FluoParameters::Seconds(exposure / 1000.0), gain,
                          intensity, DistanceMicrometres(0.0));
}

} // namespace zv::storage::mds
