/*
 * Stores and looks up the rows of measure_point, which give a (location, cycle) pair one row id.
 * Each method resets its own prepared statement, binds its arguments and steps it. insert, find
 * and locate raise an error on failure, while lookup, cyclesBetween and count answer with no
 * value, a shorter list or 0.
 */
#include "sqlite3/statement/SegmentationMeasurePoint.h"

#include "record_store/detail/RaiseError.h"

#include <exception>
#include <string>

namespace zv::storage::statement {

namespace {

const std::string INSERT = "INSERT INTO measure_point (loc_id, cycle) VALUES (?1, ?2);";
const std::string FIND = "SELECT id FROM measure_point WHERE loc_id = ?1 AND cycle = ?2;";
const std::string LOCATE = "SELECT loc_id, cycle FROM measure_point WHERE id = ?1;";
// Several locations can share a cycle, hence DISTINCT: rows (1, 3), (2, 3) and (1, 5) queried from
// 3 to 5 give 3 and 5. With first above last, BETWEEN matches nothing and the list is empty.
const std::string CYCLES = "SELECT DISTINCT cycle FROM measure_point WHERE cycle BETWEEN ?1 AND ?2 ORDER BY cycle;";
const std::string COUNT = "SELECT count(*) FROM measure_point;";

} // namespace

SegmentationMeasurePoint::SegmentationMeasurePoint(sqlite3* db)
    : m_insert(db, INSERT, StatementKind::Persistent), m_find(db, FIND, StatementKind::Persistent),
      m_locate(db, LOCATE, StatementKind::Persistent), m_cycles(db, CYCLES, StatementKind::Persistent),
      m_count(db, COUNT, StatementKind::Persistent)
{
}

std::int64_t SegmentationMeasurePoint::insert(LocationId location, CycleId cycle)
{
    // SQLite refuses to bind to a statement that has been stepped but not reset, so the reset has
    // to come before the binds.
    m_insert.reset();
    m_insert.bind(1, location);
    m_insert.bind(2, cycle.unsignedValue());
    if (!m_insert.execute())
        detail::raiseRuntimeError(ZV_HERE, "Failed to insert new measure point.");
    return m_insert.lastInsertRowId();
}

std::int64_t SegmentationMeasurePoint::find(LocationId location, CycleId cycle)
{
    m_find.reset();
    m_find.bind(1, location);
    m_find.bind(2, cycle.unsignedValue());
    try {
        // The row is read inside the callback, and any exception from the step is replaced by the
        // error below, so a caller sees one message for a missing pair and for a failed read.
        return m_find.stepUnique([](Sqlite3Statement& row) { return row.columnInt64(0); });
    } catch (const std::exception&) {
        detail::raiseRuntimeError(ZV_HERE,
                                  "Failed to retrieve measure point with loc: " + std::to_string(location.value())
                                      + " and cycle: " + std::to_string(cycle.unsignedValue()),
                                  spdlog::level::debug);
    }
}

std::optional<std::int64_t> SegmentationMeasurePoint::lookup(LocationId location, CycleId cycle)
{
    // Uses the same statement as find(), so neither may run while the other has a row pending.
    m_find.reset();
    m_find.bind(1, location);
    m_find.bind(2, cycle.unsignedValue());
    std::optional<std::int64_t> id;
    if (m_find.nextRow())
        id = m_find.columnInt64(0);
    // Releases the read the pending row holds.
    m_find.reset();
    return id;
}

std::pair<LocationId, CycleId> SegmentationMeasurePoint::locate(std::int64_t measurePointId)
{
    m_locate.reset();
    m_locate.bind(1, measurePointId);
    try {
        return m_locate.stepUnique([](Sqlite3Statement& row) {
            return std::pair{LocationId(row.columnInt64(0)), CycleId(static_cast<int>(row.columnInt64(1)))};
        });
    } catch (const std::exception&) {
        detail::raiseRuntimeError(ZV_HERE,
                                  "Failed to retrieve measure point with id: " + std::to_string(measurePointId),
                                  spdlog::level::debug);
    }
}

std::vector<std::int64_t> SegmentationMeasurePoint::cyclesBetween(std::int64_t first, std::int64_t last)
{
    m_cycles.reset();
    m_cycles.bindInt64(1, first);
    m_cycles.bindInt64(2, last);
    std::vector<std::int64_t> cycles;
    while (m_cycles.nextRow())
        cycles.push_back(m_cycles.columnInt64(0));
    m_cycles.reset();
    return cycles;
}

std::int64_t SegmentationMeasurePoint::count()
{
    m_count.reset();
    // count(*) yields one row even for an empty table, so the fallback 0 stands for a step that
    // gave no row.
    const std::int64_t rows = m_count.nextRow() ? m_count.columnInt64(0) : 0;
    m_count.reset();
    return rows;
}

} // namespace zv::storage::statement
