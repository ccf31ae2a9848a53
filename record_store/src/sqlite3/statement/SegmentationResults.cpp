/*
 * Keeps six SQL texts over the segmentation_result table and runs them through statements that are
 * prepared once per object and used again on each call. Data passes between a ResultEntry and a
 * row by position alone, so the SELECT list, the INSERT list, readResultEntry() and insert() have
 * to change together. Each call resets its statement before use, because an earlier call may have
 * left it on a row. Failures of these calls surface as runtime errors, some with the result's id
 * in the text.
 */
#include "sqlite3/statement/SegmentationResults.h"

#include "record_store/detail/RaiseError.h"

#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <foundation/DateTime.h>

#include <exception>

namespace zv::storage::statement {

namespace {

// The order is a contract with readResultEntry(), which reads columns 0 to 18 by number. Since id
// is column 0 and the INSERT leaves it out, a field has the same number on both sides: cycle_first
// is column 9 here and parameter ?9 there.
const std::string SELECT_RESULTS =
    "SELECT id, name, protocol, protocol_name, protocol_version, protocol_version_minor, "
    "segmentation_group_param_name, segmentation_param_name, segmentation_param_value, cycle_first, cycle_last, "
    "cycle_stride, date, software_name, software_version, build_number, parent_id, segmentation_specific_params, "
    "protocol_type FROM segmentation_result";

const std::string INSERT =
    "INSERT INTO segmentation_result (name, protocol, protocol_name, protocol_version, protocol_version_minor, "
    "segmentation_group_param_name, segmentation_param_name, segmentation_param_value, cycle_first, cycle_last, "
    "cycle_stride, date, software_name, software_version, build_number, parent_id, segmentation_specific_params, "
    "protocol_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18);";

// Built from SELECT_RESULTS during static initialisation, which runs in order of definition within
// a source file; moved above it, this would read a string not yet constructed.
const std::string SINGLE = SELECT_RESULTS + " WHERE id = ?1;";
const std::string LATEST_ID = "SELECT MAX(id) FROM segmentation_result;";
const std::string PARENT = "SELECT parent_id FROM segmentation_result WHERE id = ?1;";
const std::string DELETE = "DELETE FROM segmentation_result WHERE id = ?1;";
const std::string ALL = SELECT_RESULTS + ";";

} // namespace

ResultEntry readResultEntry(const Sqlite3Statement& row)
{
    ResultEntry entry;
    entry.id = ResultId(row.columnInt64(0));
    entry.name = row.columnText(1);
    entry.protocol.uuid = row.columnUuid(2);
    entry.protocol.name = row.columnText(3);
    entry.protocol.versionMajor = ProtocolVersion(row.columnInt64(4));
    // NULL and 0 stay distinct: a missing minor version gives no value, a stored 0 gives version
    // 0. The parent id and the specific parameters are read in the same way.
    entry.protocol.versionMinor =
        row.isNull(5) ? std::nullopt : std::optional<ProtocolVersion>(ProtocolVersion(row.columnInt64(5)));
    entry.protocol.groupParamName = row.columnText(6);
    entry.protocol.paramName = row.columnText(7);
    entry.protocol.paramValue = row.columnText(8);
    entry.cycleRange.first = row.columnInt64(9);
    entry.cycleRange.last = row.columnInt64(10);
    entry.cycleRange.stride = row.columnInt64(11);
    entry.date = row.columnDateTime(12);
    entry.softwareName = row.columnText(13);
    entry.softwareVersion = VersionNumber::fromFullString(row.columnText(14));
    entry.protocol.buildNumber = BuildNumber(row.columnInt64(15));
    entry.parentId = row.isNull(16) ? std::nullopt : std::optional<ResultId>(ResultId(row.columnInt64(16)));
    entry.specificParams = row.isNull(17) ? std::nullopt : std::optional<std::string>(row.columnText(17));
    entry.protocol.protocolType = typeFromString(row.columnText(18));
    return entry;
}

// Only the date is set here; the other fields keep what ResultEntry itself gives them until read()
// replaces the whole entry.
Sqlite3ResultProvider::Sqlite3ResultProvider()
{
    entry.date = currentDateTime();
}

bool Sqlite3ResultProvider::read(Sqlite3Statement& statement)
{
    // The row is converted completely before the assignment, so a conversion that throws leaves
    // the previous entry unchanged.
    entry = readResultEntry(statement);
    return true;
}

SegmentationResults::SegmentationResults(sqlite3* db)
    : m_insert(db, INSERT, StatementKind::Persistent), m_single(db, SINGLE, StatementKind::Persistent),
      m_latestId(db, LATEST_ID, StatementKind::Persistent), m_parent(db, PARENT, StatementKind::Persistent),
      m_delete(db, DELETE, StatementKind::Persistent),
      m_all(std::make_unique<Sqlite3ValueProvider<Sqlite3ResultProvider>>(db, ALL))
{
}

SegmentationResults::~SegmentationResults() = default;

ResultId SegmentationResults::insert(const std::string& name, const ResultEntry::Protocol& protocol,
                                     const CycleRange& cycleRange, const boost::local_time::local_date_time& date,
                                     const std::string& softwareName, const VersionNumber& softwareVersion,
                                     const std::optional<ResultId>& parentId,
                                     const std::optional<std::string>& specificParams)
{
    // SQLite refuses to bind values to a statement that is in the middle of a run, so the reset
    // has to come first.
    m_insert.reset();
    m_insert.bind(1, name);
    m_insert.bind(2, protocol.uuid);
    m_insert.bind(3, protocol.name);
    m_insert.bind(4, protocol.versionMajor);
    m_insert.bind(5, protocol.versionMinor);
    m_insert.bind(6, protocol.groupParamName);
    m_insert.bind(7, protocol.paramName);
    m_insert.bind(8, protocol.paramValue);
    m_insert.bind(9, cycleRange.first);
    m_insert.bind(10, cycleRange.last);
    m_insert.bind(11, cycleRange.stride);
    m_insert.bind(12, date);
    m_insert.bind(13, softwareName);
    m_insert.bind(14, softwareVersion.str(false));
    m_insert.bind(15, protocol.buildNumber);
    m_insert.bind(16, parentId);
    m_insert.bind(17, specificParams);
    m_insert.bind(18, toString(protocol.protocolType));
    if (!m_insert.execute())
        detail::raiseRuntimeError(ZV_HERE, "Failed to insert new segmentation result");
    // SQLite keeps the last row id per connection, so it is read before another insert on the same
    // connection can change it.
    return ResultId(m_insert.lastInsertRowId());
}

ResultEntry SegmentationResults::get(ResultId id)
{
    m_single.reset();
    m_single.bind(1, id);
    try {
        // The row is converted inside the callback, while the statement still stands on it. A
        // failed step and a failed conversion both end in the catch below and give the caller the
        // same message.
        return m_single.stepUnique([](Sqlite3Statement& row) { return readResultEntry(row); });
    } catch (const std::exception&) {
        // A failure may leave the statement on its row, which would keep a read open on the
        // database.
        m_single.reset();
        detail::raiseRuntimeError(ZV_HERE, "Failed to load result with id " + std::to_string(id.value()));
    }
}

// Latest means the highest id, not the newest date: with ids 3, 7 and 9 it is 9, and 7 once 9 is
// deleted.
ResultId SegmentationResults::latestId()
{
    m_latestId.reset();
    try {
        // MAX always gives one row, NULL for an empty table.
        if (!m_latestId.nextRow())
            throw std::runtime_error("Step unique failed");
        // Raised inside the try, so the catch below replaces it and the caller sees the general
        // message.
        if (m_latestId.isNull(0))
            detail::raiseRuntimeError(ZV_HERE, "No result stored");
        // The value has to be taken before execute() moves the statement off the row.
        const ResultId latest(m_latestId.columnInt64(0));
        if (!m_latestId.execute())
            throw std::runtime_error("Step unique failed");
        return latest;
    } catch (const std::exception&) {
        m_latestId.reset();
        detail::raiseRuntimeError(ZV_HERE, "Failed to select the latest id");
    }
}

// Two kinds of absence are kept apart. With result 5 stored under parent 2 and result 2 stored
// with a NULL parent, asking for 5 gives 2, asking for 2 gives no value, and asking for an unknown
// 99 throws.
std::optional<ResultId> SegmentationResults::parentId(ResultId id)
{
    m_parent.reset();
    m_parent.bind(1, id);
    if (!m_parent.nextRow()) {
        m_parent.reset();
        detail::raiseRuntimeError(ZV_HERE, "Failed to fetch parent resultId for result " + std::to_string(id.value()));
    }
    const std::optional<ResultId> parent =
        m_parent.isNull(0) ? std::nullopt : std::optional<ResultId>(ResultId(m_parent.columnInt64(0)));
    // Releases the read the pending row holds.
    m_parent.reset();
    return parent;
}

// Each normal return gives true; a failure leaves by exception.
bool SegmentationResults::remove(ResultId id)
{
    m_delete.reset();
    m_delete.bind(1, id);
    if (!m_delete.execute())
        detail::raiseRuntimeError(ZV_HERE, "Failed to delete result with id " + std::to_string(id.value()));
    return true;
}

// Hands out the same provider on each call, valid while this object lives, so two callers would
// share its current entry.
Sqlite3ValueProvider<Sqlite3ResultProvider>* SegmentationResults::all()
{
    return m_all.get();
}

} // namespace zv::storage::statement
