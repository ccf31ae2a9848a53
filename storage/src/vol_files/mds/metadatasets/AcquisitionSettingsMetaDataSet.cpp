#include "storage/vol_files/mds/metadatasets/AcquisitionSettingsMetaDataSet.h"

#include <definitions/fluo/FluoChannel.h>
#include <definitions/fluo/FluoParameters.h>

#include <properties/RIType.h>

namespace zv::storage::mds {

AcquisitionSettings AcquisitionSettingsMetaDataSet::toAcquisitionSettings() const
{
    using Seconds = AcquisitionSettings::Seconds;

    FluoParametersList fluoList;
    const auto channels = get<std::vector<std::string>>("fluoChannels");
    const auto count = channels.size();
    const auto fireEach = array<int>("fluoFireEach", count);
    const auto exposures = array<int>("fluoExposures", count);
    const auto gains = array<int>("fluoGains", count);
    const auto intensities = array<int>("fluoIntensities", count);
    for (std::size_t i = 0; i < count; ++i)
        fluoList.push_back(FluoParameters(fluoChannelFromString(channels[i]), fireEach[i],
                                          Seconds(exposures[i] / 1000.0), gains[i], intensities[i],
                                          DistanceMicrometres(0.0)));

    const int measNumber = get<int>("measNumber");
    const bool forceCalibration = get<bool>("forceCalibration");
    const RIType mountingMediumRI(get<double>("mountingMediumRI"));
    const std::string mountingMediumName = get<std::string>("mountingMediumName");
    const int riFireEach = get<int>("riFireEach");
    const int measPeriod = get<int>("measPeriod");

    return AcquisitionSettings(Seconds(measPeriod / 1000.0), measNumber, measNumber > 0 ? measNumber - 1 : -1,
                               riFireEach, mountingMediumName, mountingMediumRI, forceCalibration, fluoList,
                               boost::filesystem::path("unknown"));
}

} // namespace zv::storage::mds
