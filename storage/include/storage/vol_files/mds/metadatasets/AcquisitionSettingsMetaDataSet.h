#pragma once

// The eleven acquisition annotations of an acquisition index, and the settings record they make.

#include "storage/vol_files/mds/metadatasets/SchemaKeys.h"
#include "storage/vol_files/mds/metadatasets/ValidatedMetaDataSet.h"

#include <definitions/acquisition/AcquisitionSettings.h>

#include <string>
#include <vector>

namespace zv::storage::mds {

class AcquisitionSettingsMetaDataSet
    : public ValidatedMetaDataSet<AcquisitionSettingsMetaDataSet, int, int, int, std::string, double, bool,
                                  std::vector<std::string>, std::vector<int>, std::vector<int>, std::vector<int>,
                                  std::vector<int>>
{
public:
    using ValidatedMetaDataSet::ValidatedMetaDataSet;
    using ValidatedMetaDataSet::operator=;

    static constexpr auto KEYS = schema_keys::ACQUISITION_SETTINGS;

    /// Periods and exposures from milliseconds to seconds; one fluorescence channel per entry of
    /// "fluoChannels", the other fluorescence arrays at least as long; save path "unknown".
    AcquisitionSettings toAcquisitionSettings() const;
};

} // namespace zv::storage::mds
