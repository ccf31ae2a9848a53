#pragma once

#include <propstore/InMemoryStore.h>
#include <propstore/JsonStore.h>

#include <json/value.h>

#include <set>
#include <string>

namespace zv::property::test {

inline const VersionNumber STORE_VERSION(1, 7, 1, 0);

/// Member keys of a node, for checking what a property wrote.
inline std::set<std::string> keysOf(const zv::detail::GroupItem& node)
{
    std::set<std::string> keys;
    for (const auto& member : node.members)
        keys.insert(member.first);
    return keys;
}

inline std::set<std::string> keysOf(const Json::Value& node)
{
    std::set<std::string> keys;
    for (const auto& name : node.getMemberNames())
        keys.insert(name);
    return keys;
}

} // namespace zv::property::test
