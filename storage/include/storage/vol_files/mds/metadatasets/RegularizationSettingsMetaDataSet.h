#pragma once

// The twelve annotations of the iterative regularization that may follow a reconstruction.

#include "storage/vol_files/mds/metadatasets/SchemaKeys.h"
#include "storage/vol_files/mds/metadatasets/ValidatedMetaDataSet.h"

#include <definitions/algorithm/RegularizationSettings.h>

namespace zv::storage::mds {

class RegularizationSettingsMetaDataSet
    : public ValidatedMetaDataSet<RegularizationSettingsMetaDataSet, bool, double, double, int, int, double, int, int,
                                  double, double, bool, bool>
{
public:
    using ValidatedMetaDataSet::ValidatedMetaDataSet;
    using ValidatedMetaDataSet::operator=;

    static constexpr auto KEYS = schema_keys::REGULARIZATION_SETTINGS;

    /// Every value unchanged, "mountingMediumRI" as the background index; "realPartOnlyOn" is
    /// validated but has no place in the record.
    RegularizationSettings toRegularizationSettings() const;
};

} // namespace zv::storage::mds
