#pragma once

// What a frame holds: its frame types, its fluorescence channels and whether its reconstruction
// failed or warned. Validated only; nothing converts it into a record.

#include "storage/vol_files/mds/metadatasets/SchemaKeys.h"
#include "storage/vol_files/mds/metadatasets/ValidatedMetaDataSet.h"

#include <string>
#include <vector>

namespace zv::storage::mds {

class FrameDescriptionMetaDataSet : public ValidatedMetaDataSet<FrameDescriptionMetaDataSet, std::vector<std::string>,
                                                                std::vector<std::string>, bool, bool>
{
public:
    using ValidatedMetaDataSet::ValidatedMetaDataSet;
    using ValidatedMetaDataSet::operator=;

    static constexpr auto KEYS = schema_keys::FRAME_DESCRIPTION;
};

} // namespace zv::storage::mds
