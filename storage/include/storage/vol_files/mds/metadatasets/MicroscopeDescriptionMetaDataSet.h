#pragma once

// The four annotations that identify the instrument of an acquisition.

#include "storage/vol_files/mds/metadatasets/SchemaKeys.h"
#include "storage/vol_files/mds/metadatasets/ValidatedMetaDataSet.h"

#include <definitions/MicroscopeDescription.h>

#include <string>

namespace zv::storage::mds {

class MicroscopeDescriptionMetaDataSet
    : public ValidatedMetaDataSet<MicroscopeDescriptionMetaDataSet, std::string, std::string, std::string, int>
{
public:
    using ValidatedMetaDataSet::ValidatedMetaDataSet;
    using ValidatedMetaDataSet::operator=;

    static constexpr auto KEYS = schema_keys::MICROSCOPE_DESCRIPTION;

    /// The values unchanged: model, serial number, firmware version, electronics revision.
    MicroscopeDescription toMicroscopeDescription() const;
};

} // namespace zv::storage::mds
