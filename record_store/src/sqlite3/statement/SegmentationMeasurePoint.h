#pragma once

// The statement group of measure points: one row per (location, cycle) pair, which every image of
// the file points to instead of repeating the location and the cycle.
//
// Threads: a group belongs to the one transaction that created it; calls must not overlap.

#include "sqlite3/statement/Sqlite3Statement.h"

#include <record_store/Ids.h>

#include <definitions/CycleId.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;

namespace zv::storage::statement {

class SegmentationMeasurePoint
{
public:
    /// Prepares the statements; a failure to prepare propagates.
    explicit SegmentationMeasurePoint(sqlite3* db);
    SegmentationMeasurePoint(const SegmentationMeasurePoint&) = delete;
    SegmentationMeasurePoint& operator=(const SegmentationMeasurePoint&) = delete;

    /// The new row id. zv::RuntimeError "Failed to insert new measure point." for a pair already
    /// stored or a location without a row.
    std::int64_t insert(LocationId location, CycleId cycle);
    /// zv::RuntimeError "Failed to retrieve measure point with loc: <id> and cycle: <cycle>", logged
    /// at debug level only: a miss is the normal first step of a get-or-create.
    std::int64_t find(LocationId location, CycleId cycle);
    /// The measure point of the pair, or nothing when it has none (or the step fails), without a
    /// log line: existence questions ask for many pairs that have none.
    std::optional<std::int64_t> lookup(LocationId location, CycleId cycle);
    /// zv::RuntimeError "Failed to retrieve measure point with id: <id>" (debug level).
    std::pair<LocationId, CycleId> locate(std::int64_t measurePointId);
    /// The distinct stored cycles from first to last (both included), ascending: as many as the
    /// file holds, whatever the span of the range. A failing step ends the list (logged).
    std::vector<std::int64_t> cyclesBetween(std::int64_t first, std::int64_t last);
    /// How many measure points the file holds (SQLite counts the rows without reading them); 0
    /// when the step fails (logged).
    std::int64_t count();

private:
    Sqlite3Statement m_insert;
    Sqlite3Statement m_find;
    Sqlite3Statement m_locate;
    Sqlite3Statement m_cycles;
    Sqlite3Statement m_count;
};

} // namespace zv::storage::statement
