#pragma once

// The annotations of a stored hologram stack: its band-pass and its time point.

#include "storage/vol_files/mds/metadatasets/SchemaKeys.h"
#include "storage/vol_files/mds/metadatasets/ValidatedMetaDataSet.h"

#include <framestore/annotations/HoloStack.h>

#include <string>
#include <vector>

namespace zv::storage::mds {

class HoloStackMetaDataSet : public ValidatedMetaDataSet<HoloStackMetaDataSet, std::vector<double>, std::string>
{
public:
    using ValidatedMetaDataSet::ValidatedMetaDataSet;
    using ValidatedMetaDataSet::operator=;

    static constexpr auto KEYS = schema_keys::HOLO_STACK;

    /// "bandPass" is (i, j, radius), at least three elements, named "BandPass"; "setMsec" is the
    /// time point in milliseconds as decimal text.
    annotations::HoloStack toHoloStack() const;
};

} // namespace zv::storage::mds
