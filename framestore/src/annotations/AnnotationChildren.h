#pragma once

// Keys and child factories shared by the annotation records.

#include "framestore/annotations/Annotations.h"

#include <properties/ChildAccess.h>

#include <memory>
#include <string>

namespace zv::annotations::detail {

inline const std::string ANNOTATIONS_KEY = "annotations";
inline const std::string TIMEPOINT_KEY = "timepoint";
inline const std::string LOCATION_KEY = "location";
inline const std::string GRIDSCAN_INDEX_KEY = "gridscan_index";
inline const std::string CYCLE_NUMBER_KEY = "cycle_number";
inline const std::string VOXEL_SIZE_KEY = "voxel_size";
inline const std::string DEPTH_KEY = "depth";
inline const std::string MIN_RI_VALUE_KEY = "min_ri_value";
inline const std::string MAX_RI_VALUE_KEY = "max_ri_value";
inline const std::string MIN_RI_GRAD_KEY = "min_ri_grad";
inline const std::string MAX_RI_GRAD_KEY = "max_ri_grad";
inline const std::string Z_KEY = "z";
inline const std::string INDEX_KEY = "index";

/// A new child with an empty display name (the property model would derive one from the key).
template <typename P, typename V>
std::shared_ptr<P> newChild(const V& value, const std::string& key)
{
    auto created = std::make_shared<P>(value, key, std::string());
    created->setDisplayName(std::string());
    return created;
}

/// A new int child with limits and a display name (an empty one stays empty).
inline std::shared_ptr<IntProperty> newInt(int value, const std::string& key, int min, int max,
                                           const std::string& displayName = std::string())
{
    auto created = std::make_shared<IntProperty>(value, key, displayName, min, max);
    created->setDisplayName(displayName);
    return created;
}

/// A copy of a required child of a stored group: stored value, names, limits and hint.
template <typename P>
std::shared_ptr<P> copyChild(const GroupProperty& group, const std::string& key)
{
    return std::make_shared<P>(childAs<P>(group, key));
}

/// The child that a reader has already carried over from the stored group must exist
/// (std::out_of_range) and be a P (std::bad_cast).
template <typename P>
void requireCarried(const GroupProperty& record, const std::string& key)
{
    static_cast<void>(dynamic_cast<const P&>(*record.at(key)));
}

} // namespace zv::annotations::detail

/// The const and non-const accessor pair of one child of a record.
#define ZV_ANNOTATION_ACCESSORS(Record, Type, accessor, key)                                                           \
    Type& Record::accessor()                                                                                           \
    {                                                                                                                  \
        return child<Type>(key);                                                                                       \
    }                                                                                                                  \
    const Type& Record::accessor() const                                                                               \
    {                                                                                                                  \
        return child<Type>(key);                                                                                       \
    }
