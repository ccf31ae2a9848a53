#pragma once

// The ten hidden annotations that parameterise the refractive-index reconstruction.

#include "storage/vol_files/mds/metadatasets/SchemaKeys.h"
#include "storage/vol_files/mds/metadatasets/ValidatedMetaDataSet.h"

#include <definitions/algorithm/ReconstructionSettings.h>

#include <vector>

namespace zv::storage::mds {

class ReconstructionSettingsMetaDataSet
    : public ValidatedMetaDataSet<ReconstructionSettingsMetaDataSet, double, int, std::vector<int>, double, int, double,
                                  double, double, double, double>
{
public:
    using ValidatedMetaDataSet::ValidatedMetaDataSet;
    using ValidatedMetaDataSet::operator=;

    static constexpr auto KEYS = schema_keys::RECONSTRUCTION_SETTINGS;

    /// "targetDims" is stored z, y, x (at least three entries); "deltaZ" is in metres; the Rytov
    /// dimensions are always the original ones.
    ReconstructionSettings toReconstructionSettings() const;
};

} // namespace zv::storage::mds
