/*
 * Lets a record with a fixed set of differently typed children be compared, assigned and indexed
 * through one untyped interface. GroupPropertyInterface calls that interface, while the template
 * below keeps a tuple of typed pointers and folds over it, so each child is handled by its own
 * class's operators. clone() stays abstract here because only the owning derived class can create
 * new children and point at them.
 */
#pragma once

// The typed storage behind a record: pointers to the child objects, which the record's own
// implementation class owns, plus the record's version.

#include <propstore/LogAndThrow.h>
#include <propstore/Property.h>

#include <zvtools/Exception.h>

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <typeinfo>

namespace zv::property {

class GroupPropertyBaseImpl
{
public:
    virtual ~GroupPropertyBaseImpl() = default;
    /// A new implementation object holding copies of the children and the version.
    virtual std::unique_ptr<GroupPropertyBaseImpl> clone() const = 0;
    virtual bool equals(const GroupPropertyBaseImpl& other) const = 0;
    /// Copies the children's values and the version; std::bad_cast for another record type.
    virtual void assign(const GroupPropertyBaseImpl& other) = 0;
    virtual const Property& at(std::size_t index) const = 0;
    virtual Property& at(std::size_t index) = 0;
    virtual std::size_t size() const = 0;
    virtual std::int64_t& versionRef() = 0;
    virtual std::int64_t version() const = 0;

protected:
    GroupPropertyBaseImpl() = default;
    GroupPropertyBaseImpl(const GroupPropertyBaseImpl&) = default;
    GroupPropertyBaseImpl& operator=(const GroupPropertyBaseImpl&) = default;
};

template <class... Children>
class GroupPropertyImpl : public GroupPropertyBaseImpl
{
public:
    // Only stores the addresses, so a derived class may pass pointers to its own members before
    // they are constructed. None may be null, and their order fixes the child indexes.
    explicit GroupPropertyImpl(Children*... children) : m_children(children...) {}

    std::size_t size() const override { return sizeof...(Children); }

    const Property& at(std::size_t index) const override { return *child(index); }
    Property& at(std::size_t index) override { return *child(index); }

    bool equals(const GroupPropertyBaseImpl& other) const override
    {
        const auto* same = dynamic_cast<const GroupPropertyImpl*>(&other);
        // Another record type compares unequal, where assign() throws instead.
        if (same == nullptr)
            return false;
        return std::apply(
            [same](const auto*... mine) {
                // Pairs children by position and stops at the first difference; a record without
                // children equals any other of its type.
                return std::apply([&](const auto*... theirs) { return ((*mine == *theirs) && ...); }, same->m_children);
            },
            m_children);
    }

    void assign(const GroupPropertyBaseImpl& other) override
    {
        // The reference cast throws before any child has been changed.
        const auto& same = dynamic_cast<const GroupPropertyImpl&>(other);
        std::apply(
            [&same](auto*... mine) {
                // Assigns from left to right into the existing child objects, so references to
                // them stay valid.
                std::apply([&](const auto*... theirs) { ((*mine = *theirs), ...); }, same.m_children);
            },
            m_children);
        m_version = same.m_version;
    }

    std::int64_t& versionRef() override { return m_version; }
    std::int64_t version() const override { return m_version; }

protected:
    // A memberwise copy would share the source's children, so clone() has to go through the
    // pointer constructor.
    GroupPropertyImpl(const GroupPropertyImpl&) = delete;
    GroupPropertyImpl& operator=(const GroupPropertyImpl&) = delete;

private:
    Property* child(std::size_t index) const
    {
        // Without this check found would stay null and at() would dereference it. The index equal
        // to the child count is already refused.
        if (index >= sizeof...(Children)) {
            const std::string message = "Invalid index";
            logAndThrow<zv::OutOfRange>(logger::located(ZV_HERE, message), message, spdlog::level::err);
        }
        Property* found = nullptr;
        std::size_t position = 0;
        // The fold visits every child: with three children and index 1, position runs 0, 1, 2 and
        // only the second sets found. The trailing 0 gives both branches the type int.
        std::apply([&](auto*... children) { ((position++ == index ? (found = children, 0) : 0), ...); }, m_children);
        return found;
    }

    std::tuple<Children*...> m_children;
    // Not a constructor argument, so clone() must carry it over separately.
    std::int64_t m_version = 0;
};

} // namespace zv::property
