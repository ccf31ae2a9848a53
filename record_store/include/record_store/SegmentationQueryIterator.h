#pragma once

// The input iterator of a query: it owns the provider clone (and with it the prepared
// statement) of one iteration and fetches one row per increment. Used on the thread that holds
// the read transaction, and only while that transaction lives.

#include <record_store/ValueProvider.h>
#include <record_store/detail/RaiseError.h>

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>

namespace zv::storage {

template <class T>
class SegmentationQueryIterator
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    /// The end iterator.
    SegmentationQueryIterator() = default;
    /// Stands on the first row of the clone, or equals the end iterator when there is none.
    explicit SegmentationQueryIterator(std::unique_ptr<ValueProvider<T>> provider) : m_provider(std::move(provider))
    {
        m_valid = m_provider->next();
    }
    SegmentationQueryIterator(SegmentationQueryIterator&&) noexcept = default;
    SegmentationQueryIterator& operator=(SegmentationQueryIterator&&) noexcept = default;
    SegmentationQueryIterator(const SegmentationQueryIterator&) = delete;
    SegmentationQueryIterator& operator=(const SegmentationQueryIterator&) = delete;

    /// Valid until the iterator is advanced or destroyed. zv::LogicError "Invalid iteration" when
    /// the iterator stands on no row.
    const T& operator*() const
    {
        if (!m_valid || !m_provider)
            detail::raiseLogicError(ZV_HERE, "Invalid iteration");
        return m_provider->current();
    }
    const T* operator->() const { return &**this; }

    /// Nothing happens past the end. A row that cannot be read throws and leaves the iterator as it was.
    SegmentationQueryIterator& operator++()
    {
        if (m_valid)
            m_valid = m_provider->next();
        return *this;
    }

    /// Iterators past the end are all equal; one on a row equals only itself.
    bool operator==(const SegmentationQueryIterator& other) const
    {
        if (!m_valid)
            return !other.m_valid;
        return other.m_valid && m_provider == other.m_provider;
    }
    bool operator!=(const SegmentationQueryIterator& other) const { return !(*this == other); }

private:
    std::unique_ptr<ValueProvider<T>> m_provider;
    bool m_valid = false;
};

} // namespace zv::storage
