#pragma once

// The statement group of the segmentation results: insert, read one, the latest id, the parent of
// a result, delete (the schema's cascades remove everything that hangs on the result) and the
// listing of all results.
//
// Threads: a group belongs to the one transaction that created it; calls must not overlap.

// Relative to this header, so that the fuzzing harness reaches them through "src/...".
#include "../ProviderImpl.h"
#include "../Sqlite3SegmentationQueryIterator.h"
#include "Sqlite3Statement.h"

#include <record_store/Ids.h>
#include <record_store/ResultEntry.h>

#include <foundation/VersionNumber.h>

#include <boost/date_time/local_time/local_time_types.hpp>

#include <memory>
#include <optional>
#include <string>

struct sqlite3;

namespace zv::storage::statement {

/// A ResultEntry from a row of the result columns; a conversion that fails throws.
ResultEntry readResultEntry(const Sqlite3Statement& row);

/// The rows of every result; binds nothing.
class Sqlite3ResultProvider : public ProviderImpl<ResultEntry>
{
public:
    /// The placeholder entry held before the first row.
    Sqlite3ResultProvider();

    bool read(Sqlite3Statement& statement) override;
};

class SegmentationResults
{
public:
    /// Prepares the statements and creates the provider; a failure to prepare propagates.
    explicit SegmentationResults(sqlite3* db);
    SegmentationResults(const SegmentationResults&) = delete;
    SegmentationResults& operator=(const SegmentationResults&) = delete;
    ~SegmentationResults();

    /// The new result's id. zv::RuntimeError "Failed to insert new segmentation result" (a name
    /// already used, an unknown parent, a write error).
    ResultId insert(const std::string& name, const ResultEntry::Protocol& protocol, const CycleRange& cycleRange,
                    const boost::local_time::local_date_time& date, const std::string& softwareName,
                    const VersionNumber& softwareVersion, const std::optional<ResultId>& parentId,
                    const std::optional<std::string>& specificParams);

    /// zv::RuntimeError "Failed to load result with id <id>".
    ResultEntry get(ResultId id);

    /// zv::RuntimeError "Failed to select the latest id" (an empty table logs "No result stored" first).
    ResultId latestId();

    /// No value for a result without parent. zv::RuntimeError "Failed to fetch parent resultId for
    /// result <id>" for an unknown result.
    std::optional<ResultId> parentId(ResultId id);

    /// Deleting an unknown id deletes nothing and succeeds. zv::RuntimeError "Failed to delete
    /// result with id <id>".
    bool remove(ResultId id);

    /// The provider of this group (not owned), rows in the database's order.
    Sqlite3ValueProvider<Sqlite3ResultProvider>* all();

private:
    Sqlite3Statement m_insert;
    Sqlite3Statement m_single;
    Sqlite3Statement m_latestId;
    Sqlite3Statement m_parent;
    Sqlite3Statement m_delete;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3ResultProvider>> m_all;
};

} // namespace zv::storage::statement
