#pragma once

// The annotations of a stored refractive-index volume.

#include "storage/vol_files/mds/metadatasets/SchemaKeys.h"
#include "storage/vol_files/mds/metadatasets/ValidatedMetaDataSet.h"

#include <framestore/annotations/RIVol.h>

#include <string>
#include <vector>

namespace zv::storage::mds {

/// The medium's name is stored under "moutingMediumName" (sic): that spelling is the stored form.
class RIVolMetaDataSet : public ValidatedMetaDataSet<RIVolMetaDataSet, double, std::string, std::vector<double>,
                                                     std::vector<double>, bool, bool, int, std::string, double>
{
public:
    using ValidatedMetaDataSet::ValidatedMetaDataSet;
    using ValidatedMetaDataSet::operator=;

    static constexpr auto KEYS = schema_keys::RI_VOL;

    /// "voxelSize" is (z, y, x) in metres, at least three elements; "minMaxRIValues" (minimum,
    /// maximum), at least two; the depth is always 96; "setMsec" as for the hologram stack.
    annotations::RIVol toRIVol() const;
};

} // namespace zv::storage::mds
