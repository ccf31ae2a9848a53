/*
 * Gives the list of VolMetaData records its default key and its own type, while ListProperty holds
 * and reads the elements.
 */
#include "storage/xvol_files/index/VolMetaDataList.h"

namespace zv::storage {

namespace {

const std::string LIST_KEY = "vol_metadata_list";

} // namespace

VolMetaDataList::VolMetaDataList() : ListProperty<VolMetaData>({}, LIST_KEY, "") {}

// An empty key selects "vol_metadata_list". A list stored under another key is not found by a
// lookup with prop_key().
VolMetaDataList::VolMetaDataList(const std::vector<VolMetaData>& entries, const std::string& key)
    : ListProperty<VolMetaData>(entries, key.empty() ? LIST_KEY : key, "")
{
}

VolMetaDataList::VolMetaDataList(const GroupProperty& group) : ListProperty<VolMetaData>(group) {}

VolMetaDataList::VolMetaDataList(const VolMetaDataList& other) = default;

VolMetaDataList& VolMetaDataList::operator=(const VolMetaDataList& other) = default;

VolMetaDataList::~VolMetaDataList() = default;

const std::string& VolMetaDataList::prop_key()
{
    return LIST_KEY;
}

std::shared_ptr<Property> VolMetaDataList::clone() const
{
    return std::make_shared<VolMetaDataList>(*this);
}

} // namespace zv::storage
