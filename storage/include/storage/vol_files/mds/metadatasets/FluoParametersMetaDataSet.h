#pragma once

// The acquisition parameters of one fluorescence channel.

#include "storage/vol_files/mds/metadatasets/SchemaKeys.h"
#include "storage/vol_files/mds/metadatasets/ValidatedMetaDataSet.h"

#include <definitions/fluo/FluoParameters.h>

#include <string>

namespace zv::storage::mds {

class FluoParametersMetaDataSet : public ValidatedMetaDataSet<FluoParametersMetaDataSet, std::string, int, int, int>
{
public:
    using ValidatedMetaDataSet::ValidatedMetaDataSet;
    using ValidatedMetaDataSet::operator=;

    static constexpr auto KEYS = schema_keys::FLUO_PARAMETERS;

    /// "exposure" from milliseconds to seconds; fired on every cycle (the schema stores no
    /// cadence); the record's own limits apply.
    FluoParameters toFluoParameters() const;
};

} // namespace zv::storage::mds
