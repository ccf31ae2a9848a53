#include "sqlite3/statement/SegmentationMetrics.h"

#include "record_store/detail/RaiseError.h"
#include "sqlite3/statement/SegmentationSchema.h"
#include "sqlite3/statement/TransactionStatements.h"

#include <foundation/Features.h>

#include <sqlite3.h>

#include <set>
#include <string>

namespace zv::storage::statement {

namespace {

const std::string METRIC_COLUMNS =
    "metric.id, metric.name, unit, ascii_unit, mean_name, sum_name, group_name, description, metric_type FROM metric ";

// Row 1 holds the current state; a snapshot keeps the time of the state it copies (see the
// schema's metadata query).
const std::string VERSION = "SELECT metrics_version, metrics_version_minor FROM schema_version ORDER BY modified "
                            "DESC, ROWID = 1 DESC, ROWID DESC;";

const std::string UPSERT =
    "INSERT INTO metric (id, name, unit, ascii_unit, mean_name, sum_name, group_name, description, metric_type) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (id) DO UPDATE SET name       = excluded.name, "
    "unit       = excluded.unit, ascii_unit = excluded.ascii_unit, mean_name  = excluded.mean_name, sum_name   = "
    "excluded.sum_name, group_name = excluded.group_name, description = excluded.description, metric_type = "
    "excluded.metric_type;";

const std::string METRIC_BY_ID = "SELECT " + METRIC_COLUMNS + "WHERE metric.id = ?1;";

const std::string METRICS_OF_RESULT = "SELECT DISTINCT " + METRIC_COLUMNS
                                      + "INNER JOIN metric_value ON metric_value.metric_id = metric.id WHERE "
                                        "metric_value.result_id = ?1 AND metric_value.population_id = ?2;";

std::string nameOrEmpty(const Sqlite3Statement& row, int column)
{
    return row.isNull(column) ? std::string() : row.columnText(column);
}

void bindNameOrNull(Sqlite3Statement& statement, int index, const std::string& name)
{
    if (name.empty())
        statement.bindNull(index);
    else
        statement.bind(index, name);
}

} // namespace

MetricEntry readMetricEntry(const Sqlite3Statement& row)
{
    MetricEntry entry;
    entry.id = MetricId(row.columnInt64(0));
    entry.name = row.columnText(1);
    entry.unit = row.columnText(2);
    entry.unitAscii = row.columnText(3);
    entry.meanName = nameOrEmpty(row, 4);
    entry.sumName = nameOrEmpty(row, 5);
    entry.group = row.columnText(6);
    entry.description = row.columnText(7);
    entry.type = MetricType(row.columnText(8));
    return entry;
}

void Sqlite3ResultMetricProvider::bind(Sqlite3Statement& statement)
{
    statement.bind(1, resultId);
    statement.bind(2, populationId);
}

bool Sqlite3ResultMetricProvider::read(Sqlite3Statement& statement)
{
    entry = readMetricEntry(statement);
    return true;
}

SegmentationMetrics::SegmentationMetrics(sqlite3* db)
    : m_db(db), m_version(db, VERSION, StatementKind::Persistent), m_upsert(db, UPSERT, StatementKind::Persistent),
      m_metricsOfResult(std::make_unique<Sqlite3ValueProvider<Sqlite3ResultMetricProvider>>(db, METRICS_OF_RESULT)),
      m_metricById(db, METRIC_BY_ID, StatementKind::Persistent)
{
}

SegmentationMetrics::~SegmentationMetrics() = default;

VersionNumber SegmentationMetrics::version()
{
    m_version.reset();
    if (!m_version.nextRow())
        detail::raiseRuntimeError(ZV_HERE, "Failed to retrieve metrics database version");
    VersionNumber result(0, 0, 0, 0);
    if (!m_version.isNull(0))
        result = VersionNumber(static_cast<std::uint64_t>(m_version.columnInt64(0)),
                               static_cast<std::uint64_t>(m_version.columnInt64(1)), 0, 0);
    // Releases the read the pending row holds.
    m_version.reset();
    return result;
}

void SegmentationMetrics::update(const std::vector<MetricEntry>& entries, const VersionNumber& version,
                                 SegmentationSchema& schema)
{
    const VersionNumber current = this->version();
    const bool write = current < version || (Features::SMAProtocol && current == version);
    if (!write) {
        if (version <= VersionNumber(0, 0, 0, 0))
            detail::raiseLogicError(ZV_HERE, "Unexpected non-positive version " + version.str(false));
        return;
    }
    // Inside a caller's transaction the caller decides what stays; otherwise a failure halfway
    // must not leave the file claiming the new version with part of its definitions.
    if (sqlite3_get_autocommit(m_db) == 0) {
        writeEntries(entries, version, schema);
        return;
    }
    TransactionStatements transaction(m_db);
    if (!transaction.begin())
        detail::raiseRuntimeError(ZV_HERE, "Failed to update metrics version to " + version.str(false));
    try {
        writeEntries(entries, version, schema);
    } catch (...) {
        transaction.rollback();
        throw;
    }
    if (!transaction.commit()) {
        transaction.rollback();
        detail::raiseRuntimeError(ZV_HERE, "Failed to update metrics version to " + version.str(false));
    }
}

void SegmentationMetrics::writeEntries(const std::vector<MetricEntry>& entries, const VersionNumber& version,
                                       SegmentationSchema& schema)
{
    if (!schema.setMetricsVersion(version))
        detail::raiseRuntimeError(ZV_HERE, "Failed to update metrics version to " + version.str(false));
    std::set<std::int64_t> seen;
    for (const MetricEntry& entry : entries) {
        const std::int64_t id = entry.id.value();
        if (!seen.insert(id).second)
            detail::raiseRuntimeError(ZV_HERE, "Duplicate Metric Id " + std::to_string(id));
        m_upsert.reset();
        m_upsert.bindInt64(1, id);
        m_upsert.bind(2, entry.name);
        m_upsert.bind(3, entry.unit);
        m_upsert.bind(4, entry.unitAscii);
        bindNameOrNull(m_upsert, 5, entry.meanName);
        bindNameOrNull(m_upsert, 6, entry.sumName);
        m_upsert.bind(7, entry.group);
        m_upsert.bind(8, entry.description);
        m_upsert.bind(9, entry.type.asString());
        if (!m_upsert.execute())
            detail::raiseRuntimeError(ZV_HERE, "Failed to insert new Metric " + std::to_string(id));
    }
}

MetricEntry SegmentationMetrics::metric(MetricId id)
{
    m_metricById.reset();
    m_metricById.bind(1, id);
    try {
        return m_metricById.stepUnique([](Sqlite3Statement& row) { return readMetricEntry(row); });
    } catch (const std::exception&) {
        m_metricById.reset();
        detail::raiseRuntimeError(ZV_HERE, "Cannot find metric entry with id " + std::to_string(id.value()));
    }
}

Sqlite3ValueProvider<Sqlite3ResultMetricProvider>* SegmentationMetrics::metricsOfResult(ResultId resultId,
                                                                                        PopulationId populationId)
{
    auto& provider = m_metricsOfResult->rowProvider();
    provider.resultId = resultId;
    provider.populationId = populationId;
    return m_metricsOfResult.get();
}

} // namespace zv::storage::statement
