#pragma once

// Helpers shared by the records of this library.

#include <properties/GroupProperty.h>

#include <string>

namespace zv::definitions::detail {

/// Deep copies of the children, in order.
inline GroupProperty::Children cloneChildren(const GroupProperty::Children& children)
{
    GroupProperty::Children clones;
    clones.reserve(children.size());
    for (const auto& child : children)
        clones.push_back(child->clone());
    return clones;
}

} // namespace zv::definitions::detail
