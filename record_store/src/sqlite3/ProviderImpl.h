#pragma once

#include "statement/Sqlite3Statement.h"

namespace zv::storage {

/// The base of the per-table row providers: binds a query's parameters and turns the current
/// row into an entry. Row providers are copied by value, entry and parameters together; their
/// parameters follow the entry as fields of the derived class.
template <class Entry>
class ProviderImpl
{
public:
    using EntryType = Entry;

    virtual ~ProviderImpl() = default;

    /// Binds the query's parameters; binds nothing by default.
    virtual void bind(statement::Sqlite3Statement& /*statement*/) {}
    /// Fills entry from the statement's current row; false ends the iteration.
    virtual bool read(statement::Sqlite3Statement& statement) = 0;

    /// The entry of the current row.
    Entry entry{};
};

} // namespace zv::storage
