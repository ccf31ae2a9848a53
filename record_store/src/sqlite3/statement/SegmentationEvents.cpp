/*
 * Writes the events of a result and lists them back. An event's elapsed time and colour belong
 * together: insert writes both or NULL in both, and read refuses a row that has just one. For a
 * listing, query puts the result id into the provider, bind passes it to the statement and read
 * turns a row into an entry. query returns the same object on each call, so a later call also
 * changes the result id seen through a pointer handed out earlier.
 */
#include "sqlite3/statement/SegmentationEvents.h"

#include "record_store/detail/RaiseError.h"

#include <cmath>
#include <string>

namespace zv::storage::statement {

namespace {

const std::string INSERT = "INSERT INTO event (result_id, loc_id, population_id, occurrence, text, elapsed, color) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);";

// read() addresses these columns by position, counted from 0, so a change to the list has to be
// made there too.
const std::string QUERY =
    "SELECT result_id, loc_id, population_id, occurrence, text, elapsed, color\nFROM event\nWHERE "
    "result_id = ?1\nORDER BY loc_id, occurrence;";

// Beyond this many milliseconds (about 292 million years) the rounded time leaves the 64-bit range.
constexpr double MAX_MILLISECONDS = 9.2e18;

} // namespace

void Sqlite3EventProvider::bind(Sqlite3Statement& statement)
{
    statement.bindInt64(1, resultId);
}

bool Sqlite3EventProvider::read(Sqlite3Statement& statement)
{
    const bool hasElapsed = !statement.isNull(5);
    const bool hasColor = !statement.isNull(6);
    // An elapsed time of 1500 with a NULL colour, for instance, raises the error ending in "1 /
    // 0".
    if (hasElapsed != hasColor)
        detail::raiseRuntimeError(ZV_HERE, "Failed to retrieve event due to inconsistency "
                                               + std::to_string(hasElapsed ? 1 : 0) + " / "
                                               + std::to_string(hasColor ? 1 : 0));
    EventEntry row;
    row.resultId = ResultId(statement.columnInt64(0));
    row.locationId = LocationId(statement.columnInt64(1));
    row.populationId = PopulationId(statement.columnInt64(2));
    row.occurrence = statement.columnInt64(3);
    row.text = statement.columnText(4);
    // Milliseconds become seconds again, 1500 giving 1.5. With both columns NULL the timing stays
    // unset.
    if (hasElapsed)
        row.timing = EventTiming{static_cast<double>(statement.columnInt64(5)) / 1000.0, statement.columnText(6)};
    // The row is built apart and moved in last, so an exception above leaves the previous entry as
    // it was.
    entry = std::move(row);
    return true;
}

SegmentationEvents::SegmentationEvents(sqlite3* db)
    : m_insert(db, INSERT, StatementKind::Persistent),
      m_query(std::make_unique<Sqlite3ValueProvider<Sqlite3EventProvider>>(db, QUERY))
{
}

SegmentationEvents::~SegmentationEvents()
{
    // The prototype goes before the insert statement.
    m_query.reset();
}

void SegmentationEvents::insert(const std::vector<EventEntry>& entries)
{
    for (const EventEntry& entry : entries) {
        const auto failed = [&entry] {
            detail::raiseRuntimeError(ZV_HERE, "Failed to insert new Event " + std::to_string(entry.occurrence)
                                                   + " for result " + std::to_string(entry.resultId.value())
                                                   + ", location " + std::to_string(entry.locationId.value())
                                                   + ", population " + std::to_string(entry.populationId.value()));
        };
        // A time that has no whole number of milliseconds (NaN, infinite, out of range) is refused
        // rather than stored as whatever the rounding makes of it.
        const double milliseconds = entry.timing ? entry.timing->elapsed * 1000.0 : 0.0;
        // The comparison is negated because NaN compares false with everything: written as >=, it
        // would let NaN through to the rounding. An event without timing has 0.0 here and passes.
        if (!(std::fabs(milliseconds) < MAX_MILLISECONDS))
            failed();
        m_insert.reset();
        m_insert.bind(1, entry.resultId);
        m_insert.bind(2, entry.locationId);
        m_insert.bind(3, entry.populationId);
        m_insert.bindInt64(4, entry.occurrence);
        m_insert.bind(5, entry.text);
        if (entry.timing) {
            // 1.2346 seconds is 1234.6 milliseconds, is stored as 1235 and reads back as 1.235.
            m_insert.bindInt64(6, std::llround(milliseconds));
            m_insert.bind(7, entry.timing->color);
        } else {
            // SQLite keeps bound values across a reset, so without these NULLs an event could take
            // over the time and colour of the one before it.
            m_insert.bindNull(6);
            m_insert.bindNull(7);
        }
        if (!m_insert.execute())
            failed();
    }
}

Sqlite3ValueProvider<Sqlite3EventProvider>* SegmentationEvents::query(ResultId resultId)
{
    m_query->rowProvider().resultId = resultId.value();
    return m_query.get();
}

} // namespace zv::storage::statement
