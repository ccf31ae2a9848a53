#pragma once

// What a read operation returns for many rows: a lazy query. The query keeps a snapshot of the
// operation's SQL text and parameters taken when the operation returned it, so calling the same
// operation again with other parameters does not change the rows of a query returned earlier.
// Each begin prepares a statement and runs the query from its first row (that cost is why a
// second begin on one query is reported). A query must not be iterated after its transaction
// has been destroyed.

#include <record_store/SegmentationQueryIterator.h>
#include <record_store/ValueProvider.h>

#include <logging/Logger.h>

#include <cstdint>
#include <memory>

namespace zv::storage {

template <class T>
class SegmentationQuery
{
public:
    /// Snapshots the prototype as it stands now.
    explicit SegmentationQuery(const ValueProvider<T>& prototype) : m_snapshot(prototype.snapshot()) {}

    /// A new iteration from the first row. std::runtime_error when the SQL text does not compile.
    SegmentationQueryIterator<T> begin()
    {
        ++m_beginCount;
        if (m_beginCount > 1)
            logger::getLogger("Storage")->warn(
                "{}:{} Calling begin() is slow but has been done {} times, try calling it as few times as possible!",
                ZV_HERE, m_beginCount);
        return SegmentationQueryIterator<T>(m_snapshot->clone());
    }
    SegmentationQueryIterator<T> end() const { return {}; }

    /// How many times begin was called on this object (copies carry the count on).
    std::int64_t beginCount() const { return m_beginCount; }

private:
    std::shared_ptr<const ValueProvider<T>> m_snapshot;
    std::int64_t m_beginCount = 0;
};

} // namespace zv::storage
