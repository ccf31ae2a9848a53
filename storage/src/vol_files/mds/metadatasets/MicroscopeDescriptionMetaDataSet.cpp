#include "storage/vol_files/mds/metadatasets/MicroscopeDescriptionMetaDataSet.h"

namespace zv::storage::mds {

MicroscopeDescription MicroscopeDescriptionMetaDataSet::toMicroscopeDescription() const
{
    const auto& model = get<std::string>("model");
    const auto& serial = get<std::string>("serialNumber");
    const auto& firmware = get<std::string>("firmwareVersion");
    const int revision = get<int>("electronicsRevision");
    return MicroscopeDescription(model, serial, firmware, revision);
}

} // namespace zv::storage::mds
