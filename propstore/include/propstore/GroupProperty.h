#pragma once

// A record of the second generation: named child properties written as the elements of the
// "value" list, child i into element i, and an optional version. Records derive from
// GroupPropertyInterface<T> (propstore/detail/GroupPropertyInterface.h).

#include <propstore/Property.h>
#include <propstore/detail/GroupPropertyIterator.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::property {

class GroupProperty : public Property
{
public:
    using iterator = GroupPropertyIterator<GroupProperty, Property>;
    using const_iterator = GroupPropertyIterator<const GroupProperty, Property>;

    GroupProperty(const std::string& name, const std::string& displayName);
    GroupProperty(GroupProperty&& other) noexcept;
    ~GroupProperty() override;

    const std::string& type() const override;
    std::ostream& str(std::ostream& os) const override;
    using Property::str;
    bool deserialise(const IKeyValueStore& store) override;
    bool serialise(IKeyValueStore& store) const override;

    virtual const_iterator begin() const = 0;
    virtual iterator begin() = 0;
    virtual const_iterator end() const = 0;
    virtual iterator end() = 0;
    virtual std::size_t size() const = 0;
    virtual const Property& at(std::size_t index) const = 0;
    virtual Property& at(std::size_t index) = 0;
    /// 0 for an unversioned record.
    virtual std::int64_t version() const = 0;

protected:
    GroupProperty(const GroupProperty& other);

    virtual const std::int64_t& versionRef() const = 0;
    virtual std::int64_t& versionRef() = 0;

    /// Throws zv::RuntimeError naming the first child name met twice.
    void enforceChildrenNamesAreUnique() const;
};

} // namespace zv::property
