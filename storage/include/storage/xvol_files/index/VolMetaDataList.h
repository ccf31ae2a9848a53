#pragma once

#include "storage/xvol_files/index/VolMetaData.h"

#include <properties/ListProperty.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::storage {

/// The .vol archives of an experiment, "vol_metadata_list"; element i is the i-th .vol of the
/// experiment (frame counts are updated by position). Copies and assignments are deep.
class VolMetaDataList : public ListProperty<VolMetaData>
{
public:
    VolMetaDataList();
    /// An empty key means "vol_metadata_list".
    VolMetaDataList(const std::vector<VolMetaData>& entries, const std::string& key);
    /// Every stored child read as a VolMetaData; the stored names are kept.
    explicit VolMetaDataList(const GroupProperty& group);
    VolMetaDataList(const VolMetaDataList& other);
    /// Replaces the elements by copies of the other's; this list keeps its key.
    VolMetaDataList& operator=(const VolMetaDataList& other);
    ~VolMetaDataList() override;

    static const std::string& prop_key();

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::storage
