#pragma once

#include <memory>

namespace zv::storage {

/// The source of the entries behind a query. A statement group owns one prototype per listing
/// query; queries keep snapshots of it and every iteration runs on a clone of its own.
template <class Entry>
class ValueProvider
{
public:
    virtual ~ValueProvider() = default;

    /// A provider ready to iterate from the first row (it prepares its own statement).
    virtual std::unique_ptr<ValueProvider> clone() const = 0;
    /// Advances to the next row; true when it stands on one.
    virtual bool next() = 0;
    /// The entry of the row it stands on.
    virtual const Entry& current() const = 0;
    /// A copy of the query text and parameters as they are now, prepared nothing: what a query
    /// keeps, so that a later call of the same read operation cannot change its rows.
    virtual std::unique_ptr<ValueProvider> snapshot() const = 0;
};

} // namespace zv::storage
