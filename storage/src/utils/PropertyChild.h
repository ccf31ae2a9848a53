#pragma once

// A child of a property group as the type the record built it with (records build their
// children themselves, so the cast names a programming error, never outside input).

#include <properties/GroupProperty.h>

#include <string>

namespace zv::storage {

template <typename T>
T& childOf(GroupProperty& group, const std::string& key)
{
    return dynamic_cast<T&>(*group.at(key));
}

template <typename T>
const T& childOf(const GroupProperty& group, const std::string& key)
{
    return dynamic_cast<const T&>(*group.at(key));
}

} // namespace zv::storage
