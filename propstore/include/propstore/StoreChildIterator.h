#pragma once

// Walks the elements of a store's "value" list, one child store per element.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>

namespace zv {
class IKeyValueStore;
} // namespace zv

namespace zv::property {

/// Store is IKeyValueStore (write side) or const IKeyValueStore (read side). The size is taken
/// when the iterator is made, so a later resize of the list does not move its end.
template <class Store>
class BasicStoreChildIterator
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::remove_const_t<Store>;
    using difference_type = std::ptrdiff_t;
    using pointer = Store*;
    using reference = Store&;

    BasicStoreChildIterator() = default;
    BasicStoreChildIterator(Store* store, std::uint64_t size) : m_store(store), m_size(size) {}
    BasicStoreChildIterator(const BasicStoreChildIterator& other)
        : m_store(other.m_store), m_size(other.m_size), m_index(other.m_index)
    {
    }
    BasicStoreChildIterator(BasicStoreChildIterator&& other) noexcept = default;
    BasicStoreChildIterator& operator=(const BasicStoreChildIterator& other)
    {
        m_store = other.m_store;
        m_size = other.m_size;
        m_index = other.m_index;
        m_child.reset();
        return *this;
    }
    BasicStoreChildIterator& operator=(BasicStoreChildIterator&& other) noexcept = default;
    ~BasicStoreChildIterator() = default;

    Store& operator*();
    Store* operator->() { return &**this; }

    BasicStoreChildIterator& operator++()
    {
        ++m_index;
        m_child.reset();
        return *this;
    }

    bool operator==(const BasicStoreChildIterator& other) const
    {
        if (m_store == nullptr)
            return other.m_index >= other.m_size;
        if (other.m_store == nullptr)
            return m_index >= m_size;
        return m_store == other.m_store && m_index == other.m_index && m_size == other.m_size;
    }
    bool operator!=(const BasicStoreChildIterator& other) const { return !(*this == other); }

    std::uint64_t index() const { return m_index; }

private:
    Store* m_store = nullptr;
    std::uint64_t m_size = 0;
    std::uint64_t m_index = 0;
    std::unique_ptr<Store> m_child;
};

using StoreChildIterator = BasicStoreChildIterator<const IKeyValueStore>;
using MutableStoreChildIterator = BasicStoreChildIterator<IKeyValueStore>;

} // namespace zv::property
