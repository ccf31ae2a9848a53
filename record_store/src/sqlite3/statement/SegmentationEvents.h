#pragma once

// The statement group of the events of a result: inserting a list and the listing query.
//
// Threads: a group belongs to the one transaction that created it.

#include "sqlite3/ProviderImpl.h"
#include "sqlite3/Sqlite3SegmentationQueryIterator.h"
#include "sqlite3/statement/Sqlite3Statement.h"

#include <record_store/EventEntry.h>
#include <record_store/Ids.h>

#include <memory>
#include <vector>

struct sqlite3;

namespace zv::storage::statement {

/// The events of one result, by location id, then occurrence.
class Sqlite3EventProvider : public ProviderImpl<EventEntry>
{
public:
    void bind(Sqlite3Statement& statement) override;
    /// zv::RuntimeError "Failed to retrieve event due to inconsistency <elapsed> / <color>" (1 or 0
    /// each) when only one of the two timing columns is set.
    bool read(Sqlite3Statement& statement) override;

    std::int64_t resultId = -1;
};

class SegmentationEvents
{
public:
    explicit SegmentationEvents(sqlite3* db);
    SegmentationEvents(const SegmentationEvents&) = delete;
    SegmentationEvents& operator=(const SegmentationEvents&) = delete;
    ~SegmentationEvents();

    /// In list order; elapsed times are rounded to whole milliseconds, halves away from zero.
    /// Stops at the first failure with zv::RuntimeError "Failed to insert new Event <occurrence>
    /// for result <r>, location <l>, population <p>"; the entries before it stay inserted.
    void insert(const std::vector<EventEntry>& entries);

    /// The prototype of this group (not owned), set to the result.
    Sqlite3ValueProvider<Sqlite3EventProvider>* query(ResultId resultId);

private:
    Sqlite3Statement m_insert;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3EventProvider>> m_query;
};

} // namespace zv::storage::statement
