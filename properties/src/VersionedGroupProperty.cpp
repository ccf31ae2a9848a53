/*
 * Makes a group that carries its version as one more child, appended after the caller's children.
 * Because the version is an ordinary child, versionOf() can read it from any GroupProperty,
 * whatever its class. A group without that child counts as version 0, which is why the constructor
 * refuses 0.
 */
#include "properties/VersionedGroupProperty.h"

#include "PropertiesLog.h"

#include <stdexcept>
#include <typeinfo>

namespace zv {

namespace {

const std::string VERSION_KEY = "version";

} // namespace

GroupProperty::Children VersionedGroupProperty::withVersionChild(size_t version, const Children& children)
{
    // Runs before the base is built. A caller's own "version" child would make the lookup by name
    // ambiguous.
    for (const auto& child : children) {
        if (child->name() == VERSION_KEY) {
            const std::string message = "Version child must be appended by VersionedGroupProperty alone";
            properties::logAndThrow<std::logic_error>(logger::located(ZV_HERE, message), message);
        }
    }
    // Copies the list, so the caller's stays without the version child.
    Children all = children;
    all.push_back(std::make_shared<NumericProperty<int>>(static_cast<int>(version), VERSION_KEY, "Version", 0,
                                                         NumericProperty<int>::MAXIMUM_POSSIBLE_VALUE));
    return all;
}

VersionedGroupProperty::VersionedGroupProperty(size_t version, const Children& children, const std::string& name,
                                               const std::string& displayName)
    : GroupProperty(withVersionChild(version, children), name, displayName)
{
    // The base already holds a version child of 0 at this point; its lower bound of 0 permits
    // that, so this message is the one reported.
    if (version == 0) {
        const std::string message = "Version 0 is reserved for unversioned group properties";
        properties::logAndThrow<std::logic_error>(logger::located(ZV_HERE, message), message);
    }
}

VersionedGroupProperty::VersionedGroupProperty(const VersionedGroupProperty& other) = default;

// The named parameter is an lvalue, so the base is copied, and the source keeps the version child
// that version() looks up.
VersionedGroupProperty::VersionedGroupProperty(VersionedGroupProperty&& other) : GroupProperty(other) {}

VersionedGroupProperty::~VersionedGroupProperty() = default;

NumericProperty<int>& VersionedGroupProperty::version()
{
    return dynamic_cast<NumericProperty<int>&>(*at(VERSION_KEY));
}

const NumericProperty<int>& VersionedGroupProperty::version() const
{
    return dynamic_cast<const NumericProperty<int>&>(*at(VERSION_KEY));
}

size_t VersionedGroupProperty::versionOf(const GroupProperty& group)
{
    if (!group.hasChild(VERSION_KEY))
        return 0;
    try {
        return static_cast<size_t>(dynamic_cast<const NumericProperty<int>&>(*group.at(VERSION_KEY)).value());
    } catch (const std::bad_cast& e) {
        // The child exists but isn't an int property; callers get a ValidationError that names the
        // group instead of a bare std::bad_cast.
        const std::string message =
            "version in property " + group.name() + " doesn't match expected type Int: " + e.what();
        properties::logAndThrow<ValidationError>(logger::located(ZV_HERE, message), message);
    }
}

} // namespace zv
