#pragma once

// Base template of every record: T derives from GroupPropertyInterface<T> and hands it an
// implementation object derived from GroupPropertyImpl<Children...> that owns the children.

#include <propstore/GroupProperty.h>
#include <propstore/detail/GroupPropertyImpl.h>

#include <memory>
#include <string>
#include <utility>

namespace zv::property {

template <class T>
class GroupPropertyInterface : public GroupProperty
{
public:
    /// A copy of another record's values under a new name.
    GroupPropertyInterface(const std::string& name, const T& other, const std::string& displayName)
        : GroupProperty(name, displayName), m_impl(other.GroupPropertyInterface::m_impl->clone())
    {
        enforceChildrenNamesAreUnique();
    }

    /// Same type and name and equal children; display names and versions are not compared.
    bool operator==(const T& other) const
    {
        return equivalent(other) && m_impl->equals(*other.GroupPropertyInterface::m_impl);
    }
    bool operator!=(const T& other) const { return !(*this == other); }

    const T& value() const { return static_cast<const T&>(*this); }
    T& value() { return static_cast<T&>(*this); }

    const_iterator begin() const override { return const_iterator(this, 0); }
    iterator begin() override { return iterator(this, 0); }
    const_iterator end() const override { return const_iterator(this, size()); }
    iterator end() override { return iterator(this, size()); }
    std::size_t size() const override { return m_impl->size(); }
    const Property& at(std::size_t index) const override { return std::as_const(*m_impl).at(index); }
    Property& at(std::size_t index) override { return m_impl->at(index); }
    std::int64_t version() const override { return m_impl->version(); }

protected:
    GroupPropertyInterface(std::unique_ptr<GroupPropertyBaseImpl>&& impl, const std::string& name,
                           const std::string& displayName)
        : GroupProperty(name, displayName), m_impl(std::move(impl))
    {
        enforceChildrenNamesAreUnique();
    }

    GroupPropertyInterface(const GroupPropertyInterface& other) : GroupProperty(other), m_impl(other.m_impl->clone())
    {
        enforceChildrenNamesAreUnique();
    }

    GroupPropertyInterface(GroupPropertyInterface&& other) noexcept(false)
        : GroupProperty(other), m_impl(std::move(other.m_impl))
    {
        enforceChildrenNamesAreUnique();
    }

    ~GroupPropertyInterface() override = default;

    /// Children's values and version; the target keeps its name and display name.
    GroupPropertyInterface& operator=(const GroupPropertyInterface& other)
    {
        m_impl->assign(*other.m_impl);
        return *this;
    }

    const std::int64_t& versionRef() const override { return const_cast<GroupPropertyBaseImpl&>(*m_impl).versionRef(); }
    std::int64_t& versionRef() override { return m_impl->versionRef(); }

private:
    std::unique_ptr<GroupPropertyBaseImpl> m_impl;
};

} // namespace zv::property
