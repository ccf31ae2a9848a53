#pragma once

// Helpers shared by the records of this library.

#include <properties/GroupProperty.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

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

/// "<source>:<line> <message>", the head that every logged failure of this library carries.
inline std::string located(std::string_view source, int line, const std::string& message)
{
    return fmt::format("{}:{} {}", source, line, message);
}

} // namespace zv::definitions::detail
