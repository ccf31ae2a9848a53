#pragma once

// The nine annotations that describe the hologram input of a refractive-index reconstruction.

#include "storage/vol_files/mds/metadatasets/SchemaKeys.h"
#include "storage/vol_files/mds/metadatasets/ValidatedMetaDataSet.h"

#include <definitions/algorithm/ReconstructionData.h>

#include <string>
#include <vector>

namespace zv::storage::mds {

class ReconstructionDataMetaDataSet
    : public ValidatedMetaDataSet<ReconstructionDataMetaDataSet, std::vector<int>, std::vector<double>, double, double,
                                  std::string, double, double, std::vector<double>, std::vector<double>>
{
public:
    using ValidatedMetaDataSet::ValidatedMetaDataSet;
    using ValidatedMetaDataSet::operator=;

    static constexpr auto KEYS = schema_keys::RECONSTRUCTION_DATA;

    /// "holoDims" (y, x) and "cameraPixelSize" (height, width, metres) are reversed; "fourierFilter"
    /// (x, y, radius) and "bandPass" (i, j, radius) are taken in their stored order; "wavelength"
    /// is in metres. Arrays shorter than that are refused.
    ReconstructionData toReconstructionData() const;
};

} // namespace zv::storage::mds
