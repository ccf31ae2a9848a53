#pragma once

// Typed access to a record's own children and the name check of nested records.

#include <properties/GroupProperty.h>
#include <properties/ValidationError.h>

#include <string>

namespace zv::definitions::detail {

/// The child of that key as T: std::out_of_range when missing, std::bad_cast when of another class.
template <typename T>
T& childCast(GroupProperty& group, const std::string& key)
{
    return dynamic_cast<T&>(*group.at(key));
}

template <typename T>
const T& childCast(const GroupProperty& group, const std::string& key)
{
    return dynamic_cast<const T&>(*group.at(key));
}

/// A nested record read from a group of another name would silently take the wrong values.
inline void requireName(const GroupProperty& group, const std::string& expected, const std::string& what = "name")
{
    if (group.name() != expected)
        throw ValidationError("Invalid " + what + " " + group.name() + " (expected " + expected + ")");
}

} // namespace zv::definitions::detail
