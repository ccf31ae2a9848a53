/*
 * Keeps a group pointer and a position, and asks the group for the child only on dereference, so
 * the group must outlive the iterator.
 */
#pragma once

#include <cstddef>
#include <iterator>

namespace zv::property {

/// Walks the children of a group by index; G is GroupProperty or const GroupProperty.
template <class G, class P>
class GroupPropertyIterator
{
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = P;
    using difference_type = std::ptrdiff_t;

    GroupPropertyIterator() = default;
    GroupPropertyIterator(G* group, std::size_t index) : m_group(group), m_index(index) {}

    // Passes on the reference that at() returns, where plain auto would try to copy the child.
    decltype(auto) operator*() const { return m_group->at(m_index); }
    auto* operator->() const { return &m_group->at(m_index); }
    GroupPropertyIterator& operator++()
    {
        ++m_index;
        return *this;
    }
    GroupPropertyIterator operator++(int)
    {
        GroupPropertyIterator previous = *this;
        ++m_index;
        return previous;
    }
    // Ignores the group, so only iterators over the same group may be compared.
    bool operator==(const GroupPropertyIterator& other) const { return m_index == other.m_index; }
    bool operator!=(const GroupPropertyIterator& other) const { return m_index != other.m_index; }

private:
    G* m_group = nullptr;
    std::size_t m_index = 0;
};

} // namespace zv::property
