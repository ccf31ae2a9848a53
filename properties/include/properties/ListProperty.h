#pragma once

#include "properties/ChildAccess.h"
#include "properties/GroupProperty.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace zv {

/// A typed, ordered list: a group whose children are all T (a record or a typed property),
/// addressed by position. The list never shares elements with its caller: everything given to
/// it is cloned, but for an element handed over whole (push_back of a unique_ptr). A failed change
/// (push_back included, which appends in place) leaves it intact.
template <typename T>
class ListProperty : public GroupProperty
{
public:
    class iterator
    {
    public:
        iterator(const ListProperty* list, size_t index) : m_list(list), m_index(index) {}

        const T& operator*() const { return (*m_list)[m_index]; }
        const T* operator->() const { return &(*m_list)[m_index]; }
        iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        iterator operator++(int)
        {
            iterator before = *this;
            ++m_index;
            return before;
        }
        bool operator==(const iterator& other) const { return m_list == other.m_list && m_index == other.m_index; }
        bool operator!=(const iterator& other) const { return !(*this == other); }

        size_t index() const { return m_index; }
        const ListProperty* list() const { return m_list; }

    private:
        const ListProperty* m_list;
        size_t m_index;
    };

    ListProperty(const std::vector<T>& items, const std::string& name, const std::string& displayName)
        : GroupProperty(mapConstructorParam(items), name, displayName)
    {
    }

    /// Rebuilds the elements from a stored group; its names become the list's.
    explicit ListProperty(const GroupProperty& group)
        : GroupProperty(fromGroupProp(group), group.name(), group.displayName())
    {
        setDisplayName(group.displayName());
    }

    ListProperty(const ListProperty& other) : GroupProperty(other) {}

    /// Clones the other list's elements; the names stay.
    ListProperty& operator=(const ListProperty& other)
    {
        if (this != &other)
            setValue(other.value());
        return *this;
    }

    ListProperty& operator=(const Children& children)
    {
        setValue(children);
        return *this;
    }

    ~ListProperty() override = default;

    T& operator[](size_t index) { return dynamic_cast<T&>(*element(index)); }
    const T& operator[](size_t index) const { return dynamic_cast<const T&>(*element(index)); }

    size_t size() const { return value().size(); }
    bool empty() const { return value().empty(); }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

    /// Removes the element at the iterator and returns an iterator at the same position.
    iterator erase(const iterator& position)
    {
        if (position.list() != this)
            throw std::logic_error("Unrelated iterator");
        if (position.index() >= size())
            return end();
        Children children = value();
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(position.index()));
        GroupProperty::setValue(children);
        return iterator(this, position.index());
    }

    /// Amortized constant time: a list grown element by element (the frames of an acquisition)
    /// never copies the elements already there.
    void push_back(const T& item) { appendChild(item.clone()); }
    /// Appends the item itself, which nobody else holds: no copy is made.
    void push_back(std::unique_ptr<T> item) { appendChild(std::shared_ptr<Property>(std::move(item))); }

    void pop_back()
    {
        if (empty())
            return;
        GroupProperty::setValue(Children(value().begin(), value().end() - 1));
    }

    void pop_front()
    {
        if (empty())
            return;
        GroupProperty::setValue(Children(value().begin() + 1, value().end()));
    }

    void clear() { GroupProperty::setValue(Children()); }

    /// Every child must be a T; the list then holds clones of them.
    void setValue(const Children& children) override
    {
        Children clones;
        clones.reserve(children.size());
        for (const auto& child : children) {
            if (dynamic_cast<const T*>(child.get()) == nullptr)
                throw ValidationError(
                    "You can't set value to a FluoParametersList of values that aren't exclusively FluoParameters");
            clones.push_back(child->clone());
        }
        GroupProperty::setValue(clones);
    }

    std::shared_ptr<Property> clone() const override { return std::make_shared<ListProperty>(*this); }

private:
    const std::shared_ptr<Property>& element(size_t index) const
    {
        if (index >= value().size())
            throw std::out_of_range("invalid vector subscript");
        return value()[index];
    }

    static Children mapConstructorParam(const std::vector<T>& items)
    {
        Children children;
        children.reserve(items.size());
        for (const auto& item : items)
            children.push_back(item.clone());
        return children;
    }

    static Children fromGroupProp(const GroupProperty& group)
    {
        Children children;
        children.reserve(group.value().size());
        try {
            for (const auto& child : group.value())
                children.push_back(std::make_shared<T>(detail::convertChild<T>(*child)));
        } catch (const std::bad_cast&) {
            throw ValidationError("Couldn't convert " + group.name());
        }
        return children;
    }
};

} // namespace zv
