/*
 * Saves, loads and prints a named set of child properties by recursing into them. The group
 * handles its own fields first, then pairs its children with the list elements of its store by
 * index. Children are therefore matched by position on reading, not by name.
 */
#include "propstore/GroupProperty.h"

#include "propstore/IKeyValueStore.h"
#include "ChildStores.h"
#include "propstore/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <fmt/format.h>

#include <set>

namespace zv::property {

GroupProperty::GroupProperty(const std::string& name, const std::string& displayName) : Property(name, displayName) {}

GroupProperty::GroupProperty(const GroupProperty& other) = default;
GroupProperty::GroupProperty(GroupProperty&& other) noexcept = default;
GroupProperty::~GroupProperty() = default;

const std::string& GroupProperty::type() const
{
    static const std::string name = "group";
    return name;
}

std::ostream& GroupProperty::str(std::ostream& os) const
{
    Property::str(os) << "=" << type() << "[";
    for (std::size_t i = 0; i < size(); ++i) {
        if (i != 0)
            os << ",";
        at(i).str(os);
    }
    return os << "]";
}

bool GroupProperty::serialise(IKeyValueStore& store) const
{
    bool result = Property::serialise(store);
    // Version 0 is left out of the store; deserialise gets it back through the default of
    // getInt64Or.
    if (version() != 0 && result)
        result = store.setInt64("version", versionRef());
    if (size() == 0)
        return result;
    // The list needs its full size before the walk, which gives false as soon as the elements run
    // out.
    store.resizeList(size());
    return detail::forEachChildStore(*this, store, "group", result,
                                     [](auto& child, auto& element) { return child.serialise(element); });
}

bool GroupProperty::deserialise(const IKeyValueStore& store)
{
    bool result = Property::deserialise(store);
    if (result)
        store.getInt64Or("version", versionRef(), 0);
    if (size() == 0)
        return result;
    // Surplus elements are ignored: with 2 children and 3 stored elements, the third is not
    // visited.
    return detail::forEachChildStore(*this, store, "group", result,
                                     [](auto& child, auto& element) { return child.deserialise(element); });
}

void GroupProperty::enforceChildrenNamesAreUnique() const
{
    std::set<std::string> names;
    for (auto child = begin(); child != end(); ++child) {
        // The second member of the result is false for a name already in the set: with a, b, a the
        // third child throws.
        if (!names.insert((*child).name()).second) {
            const std::string message =
                "Children names are not unique in group " + name() + ": duplicated " + (*child).name() + " found";
            logAndThrow<zv::RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
        }
    }
}

} // namespace zv::property
