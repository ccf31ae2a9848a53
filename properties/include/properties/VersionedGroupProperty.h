#pragma once

#include "properties/GroupProperty.h"
#include "properties/NumericProperty.h"

namespace zv {

/// A group that carries the layout version of its record as its last child, the int "version",
/// so that readers of stored records can tell layouts apart. Version 0 stands for records stored
/// before they were versioned and cannot be given.
class VersionedGroupProperty : public GroupProperty
{
public:
    VersionedGroupProperty(size_t version, const Children& children, const std::string& name,
                           const std::string& displayName);
    VersionedGroupProperty(const VersionedGroupProperty& other);
    VersionedGroupProperty(VersionedGroupProperty&& other);
    VersionedGroupProperty& operator=(const VersionedGroupProperty& other) = default;
    ~VersionedGroupProperty() override;

    NumericProperty<int>& version();
    const NumericProperty<int>& version() const;

    /// The "version" child of any group, 0 when it has none; ValidationError when it is no int.
    static size_t versionOf(const GroupProperty& group);

private:
    static Children withVersionChild(size_t version, const Children& children);
};

} // namespace zv
