#pragma once

// The annotations of a Rytov field. They can be validated; nothing converts them into a record.

#include "storage/vol_files/mds/metadatasets/SchemaKeys.h"
#include "storage/vol_files/mds/metadatasets/ValidatedMetaDataSet.h"

#include <string>
#include <vector>

namespace zv::storage::mds {

class RytovFieldMetaDataSet : public ValidatedMetaDataSet<RytovFieldMetaDataSet, std::vector<double>,
                                                          std::vector<double>, std::string, double, int, int>
{
public:
    using ValidatedMetaDataSet::ValidatedMetaDataSet;
    using ValidatedMetaDataSet::operator=;

    static constexpr auto KEYS = schema_keys::RYTOV_FIELD;
};

} // namespace zv::storage::mds
