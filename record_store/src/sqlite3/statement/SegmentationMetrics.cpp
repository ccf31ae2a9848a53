/*
 * Writes metric definitions, per-object values and per-well statistics to the database and reads
 * them back. Definitions carry a version: update() compares it with the stored one and writes
 * version and definitions as a unit. Single values and lists are read at once through prepared
 * statements, whereas metricsOfResult and the metricInfos methods only set the parameters of a
 * provider owned by this object, whose rows are fetched when the caller iterates it. A later call
 * to the same method overwrites those parameters.
 */
#include "sqlite3/statement/SegmentationMetrics.h"

#include "record_store/detail/RaiseError.h"
#include "sqlite3/statement/SegmentationSchema.h"
#include "sqlite3/statement/TransactionStatements.h"
#include "sqlite3/statement/Utils.h"

#include <foundation/Features.h>
#include <logging/Logger.h>

#include <sqlite3.h>

#include <cmath>
#include <set>
#include <string>

namespace zv::storage::statement {

namespace {

// readMetricEntry() reads these columns by position, 0 for the id up to 8 for the type, so a
// change of order here must be made there too. The text ends in the table name and a space so that
// a WHERE or JOIN can follow directly.
const std::string METRIC_COLUMNS =
    "metric.id, metric.name, unit, ascii_unit, mean_name, sum_name, group_name, description, metric_type FROM metric ";

// Row 1 holds the current state; a snapshot keeps the time of the state it copies (see the
// schema's metadata query).
const std::string VERSION = "SELECT metrics_version, metrics_version_minor FROM schema_version ORDER BY modified "
                            "DESC, ROWID = 1 DESC, ROWID DESC;";

// A known id is updated in place instead of being deleted and inserted again, so values that refer
// to the metric by id keep their row. excluded names the values the rejected insert carried.
// Metrics that are in the table but not in the new list stay as they are.
const std::string UPSERT =
    "INSERT INTO metric (id, name, unit, ascii_unit, mean_name, sum_name, group_name, description, metric_type) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (id) DO UPDATE SET name       = excluded.name, "
    "unit       = excluded.unit, ascii_unit = excluded.ascii_unit, mean_name  = excluded.mean_name, sum_name   = "
    "excluded.sum_name, group_name = excluded.group_name, description = excluded.description, metric_type = "
    "excluded.metric_type;";

const std::string METRIC_BY_ID = "SELECT " + METRIC_COLUMNS + "WHERE metric.id = ?1;";

// The join yields one row per stored value, so a metric measured on 500 objects would appear 500
// times without DISTINCT. There is no ORDER BY, so callers must not rely on the order of the
// metrics.
const std::string METRICS_OF_RESULT = "SELECT DISTINCT " + METRIC_COLUMNS
                                      + "INNER JOIN metric_value ON metric_value.metric_id = metric.id WHERE "
                                        "metric_value.result_id = ?1 AND metric_value.population_id = ?2;";

const std::string VALUE_INSERT = "INSERT INTO metric_value (result_id, mip_id, population_id, object_index, metric_id, "
                                 "value) VALUES (?1, ?2, ?3, ?4, ?5, ?6);";

const std::string PER_WELL_INSERT =
    "INSERT INTO metric_per_well_value (result_id, mip_id, population_id, object_count, metric_id, sum, mean, "
    "std_dev, var_coeff, quantile_2_5, quantile_25, quantile_75, quantile_97_5) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
    "?8, ?9, ?10, ?11, ?12, ?13);";

const std::string VALUES = "SELECT object_index, value\nFROM metric_value\nWHERE result_id = ?1\nAND mip_id = ?2\nAND "
                           "population_id = ?3\nAND metric_id = ?4\nORDER BY object_index ASC;";

const std::string PER_WELL_VALUE =
    "SELECT object_count, sum, mean, std_dev, var_coeff, quantile_2_5, quantile_25, quantile_75, quantile_97_5\nFROM "
    "metric_per_well_value\nWHERE result_id = ?1\nAND mip_id = ?2\nAND population_id = ?3\nAND metric_id = ?4\n;";

// Two results take part. ?1, ?3 and ?4 choose the values, and ?5 and ?6 choose the recorded
// objects whose indexes may pass; ?2 ties both sides to the same MIP. With values for objects 1, 2
// and 3 and recorded objects 2, 3 and 7, the rows for 2 and 3 remain. The subquery tests the
// result of the mask_object row and not that of the mask, so objects recorded on another result's
// mask count as well.
const std::string FILTERED_VALUES =
    "SELECT object_index, value FROM metric_value\nINNER JOIN metric on metric.id = metric_value.metric_id\nINNER "
    "JOIN mip on mip.id = metric_value.mip_id\nINNER JOIN population on\n(population.id = metric_value.population_id "
    "AND population.result_id = metric_value.result_id)\nWHERE metric_value.result_id=?1 AND mip.id=?2 and "
    "population.id=?3 and metric.id=?4 AND object_index IN\n (\n   SELECT mask_object.object_index\n   FROM "
    "population\n   INNER JOIN mask_object\n   ON (mask_object.result_id = population.result_id AND "
    "mask_object.population_id = population.id)\n   INNER JOIN mask on mask.id = mask_object.mask_id\n   INNER JOIN "
    "mip on mip.id = mask.mip_id\n   WHERE population.result_id=?5 AND population.id=?6 AND mip.id=?2\n)\nORDER BY "
    "object_index ASC;";

// The location is joined before the measure point it is reached through; SQLite takes an inner
// join's ON term as a plain condition, so the order does not matter to it.
std::string metricInfoSql(const std::string& filter)
{
    // Sqlite3MetricInfoProvider::read() takes these nine columns by position. DISTINCT reduces the
    // value rows to one per MIP: 200 objects with 5 metrics each on one MIP are 1000 value rows
    // but a single info. The filter is pasted between the joins and the ORDER BY, so it must begin
    // with WHERE and end in white space; ids belong in numbered parameters, not in the text.
    return std::string("SELECT DISTINCT ")
           + "location.id, location.well_address_x, location.well_address_y, location.offset_x, location.offset_y, "
             "location.index_in_well, cycle "
           + ", mip.elapsed, mip.id \n" + "FROM metric_value \nINNER JOIN mip ON mip.id = metric_value.mip_id \n"
           + "INNER JOIN location ON measure_point.loc_id = location.id\n"
           + "INNER JOIN measure_point ON measure_point.id = mip.measure_point_id\n" + filter
           + "ORDER BY well_address_x ASC,\nwell_address_y ASC,\nindex_in_well ASC,\ncycle ASC\n" + ";";
}

const std::string INFOS_OF_POPULATION = metricInfoSql("WHERE result_id = ?1 \nAND population_id = ?2\n");
// Here ?2 is the location and the population moves to ?3, whereas in the query above ?2 is the
// population. The methods that fill the parameters follow the numbering of their own query.
const std::string INFOS_AT_LOCATION =
    metricInfoSql("WHERE result_id = ?1\nAND location.id = ?2\nAND population_id = ?3\n");
const std::string INFOS_OF_METRIC = metricInfoSql(std::string("WHERE result_id = ?1\nAND location.id = ?2\nAND "
                                                              "population_id = ?3\n")
                                                  + "AND metric_id = ?4\n");

// parameterCount must equal the highest parameter number in sql. The vector gets its full size
// here, so every parameter is bound to a number even if the provider is iterated before its ids
// are set.
std::unique_ptr<Sqlite3ValueProvider<Sqlite3MetricInfoProvider>> metricInfoProvider(sqlite3* db, const std::string& sql,
                                                                                    std::size_t parameterCount)
{
    auto provider = std::make_unique<Sqlite3ValueProvider<Sqlite3MetricInfoProvider>>(db, sql);
    provider->rowProvider().parameters.assign(parameterCount, -1);
    return provider;
}

// Counterpart of bindNameOrNull(): an empty name is stored as NULL and comes back as an empty
// string, so the round trip keeps it.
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

// Shared by metric() and Sqlite3ResultMetricProvider, whose queries both start with
// METRIC_COLUMNS. The row must be the statement's current one. Only the mean and sum names are
// tested for NULL, as only these two are written as NULL by writeEntries().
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

void Sqlite3MetricInfoProvider::bind(Sqlite3Statement& statement)
{
    // SQLite numbers parameters from 1, so parameters[0] goes to ?1. The loop knows nothing of
    // what the ids mean; their order in the vector alone decides which column each is compared
    // with.
    for (std::size_t i = 0; i < parameters.size(); ++i)
        statement.bindInt64(static_cast<int>(i + 1), parameters[i]);
}

bool Sqlite3MetricInfoProvider::read(Sqlite3Statement& statement)
{
    MetricInfo info;
    info.location = locationInfoFromColumns(statement.columnInt64(0), static_cast<int>(statement.columnInt64(1)),
                                            static_cast<int>(statement.columnInt64(2)), statement.columnDouble(3),
                                            statement.columnDouble(4), static_cast<int>(statement.columnInt64(5)))
                        .location;
    info.cycle = CycleId(static_cast<int>(statement.columnInt64(6)));
    // The column holds whole thousandths of the unit used in the info: 2500 becomes 2.5. Dividing
    // by 1000.0 keeps the fraction that an integer division would drop.
    info.elapsed = static_cast<double>(statement.columnInt64(7)) / 1000.0;
    info.mipId = statement.columnInt64(8);
    entry = info;
    return true;
}

// The counts 2, 3 and 4 match the parameters of the three info queries. The connection is also
// kept in m_db, because update() has to ask it whether a transaction is open and may have to start
// one.
SegmentationMetrics::SegmentationMetrics(sqlite3* db)
    : m_db(db), m_version(db, VERSION, StatementKind::Persistent), m_upsert(db, UPSERT, StatementKind::Persistent),
      m_metricsOfResult(std::make_unique<Sqlite3ValueProvider<Sqlite3ResultMetricProvider>>(db, METRICS_OF_RESULT)),
      m_infosOfPopulation(metricInfoProvider(db, INFOS_OF_POPULATION, 2)),
      m_infosAtLocation(metricInfoProvider(db, INFOS_AT_LOCATION, 3)),
      m_infosOfMetric(metricInfoProvider(db, INFOS_OF_METRIC, 4)),
      m_metricById(db, METRIC_BY_ID, StatementKind::Persistent),
      m_filteredValues(db, FILTERED_VALUES, StatementKind::Persistent),
      m_valueInsert(db, VALUE_INSERT, StatementKind::Persistent),
      m_perWellInsert(db, PER_WELL_INSERT, StatementKind::Persistent), m_values(db, VALUES, StatementKind::Persistent),
      m_perWellValue(db, PER_WELL_VALUE, StatementKind::Persistent)
{
}

SegmentationMetrics::~SegmentationMetrics() = default;

VersionNumber SegmentationMetrics::version()
{
    // Only the first row is used, so the ORDER BY of the query picks the state. Among rows with
    // the same modified time, the term ROWID = 1 is 1 for the first row and 0 for the others,
    // which puts row 1 ahead.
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
    // With 3.1 stored, 3.2 is written, 3.0 is not, and 3.1 is written again only when the
    // SMAProtocol feature is on, which refreshes the definitions under an unchanged version.
    const bool write = current < version || (Features::SMAProtocol && current == version);
    if (!write) {
        if (version <= VersionNumber(0, 0, 0, 0))
            detail::raiseLogicError(ZV_HERE, "Unexpected non-positive version " + version.str(false));
        return;
    }
    // Inside a caller's transaction the caller decides what stays; otherwise a failure halfway
    // must not leave the file claiming the new version with part of its definitions.
    if (sqlite3_get_autocommit(m_db) == 0) {
        // SQLite does not nest transactions, so a BEGIN here would fail. If an entry fails, the
        // exception leaves with the earlier rows still pending in the caller's transaction, and
        // the caller has to roll back to be rid of them.
        writeEntries(entries, version, schema);
        return;
    }
    TransactionStatements transaction(m_db);
    if (!transaction.begin())
        detail::raiseRuntimeError(ZV_HERE, "Failed to update metrics version to " + version.str(false));
    try {
        writeEntries(entries, version, schema);
    } catch (...) {
        // Takes back the version and every definition written so far, then passes the original
        // exception on, so the caller still learns which metric failed.
        transaction.rollback();
        throw;
    }
    if (!transaction.commit()) {
        // A COMMIT that fails, for instance because the database is busy, can leave the
        // transaction open. Without the rollback, later statements on this connection would run
        // inside it.
        transaction.rollback();
        detail::raiseRuntimeError(ZV_HERE, "Failed to update metrics version to " + version.str(false));
    }
}

void SegmentationMetrics::writeEntries(const std::vector<MetricEntry>& entries, const VersionNumber& version,
                                       SegmentationSchema& schema)
{
    // The version is written before the definitions it describes, so this method relies on the
    // transaction around it: only a rollback takes the version back when a later entry fails.
    if (!schema.setMetricsVersion(version))
        detail::raiseRuntimeError(ZV_HERE, "Failed to update metrics version to " + version.str(false));
    // The upsert would accept a repeated id and let the later entry silently replace the earlier
    // one. The set turns that into an error: for ids 4, 7, 4 the first two are written and the
    // third raises.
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
        // The entry is built inside the callback, while the row is still current, and holds its
        // own values once the method returns.
        return m_metricById.stepUnique([](Sqlite3Statement& row) { return readMetricEntry(row); });
    } catch (const std::exception&) {
        // Ends the unfinished read before the error is raised, so the statement does not keep the
        // database in a read until the next call.
        m_metricById.reset();
        detail::raiseRuntimeError(ZV_HERE, "Cannot find metric entry with id " + std::to_string(id.value()));
    }
}

Sqlite3ValueProvider<Sqlite3ResultMetricProvider>* SegmentationMetrics::metricsOfResult(ResultId resultId,
                                                                                        PopulationId populationId)
{
    // No query runs here. The ids are taken up by the provider's bind() as ?1 and ?2, so they must
    // be set before the iteration starts.
    auto& provider = m_metricsOfResult->rowProvider();
    provider.resultId = resultId;
    provider.populationId = populationId;
    return m_metricsOfResult.get();
}

void SegmentationMetrics::insertValues(const std::vector<MetricValueEntry>& entries)
{
    // One prepared statement serves the whole list and is reset before each entry, since SQLite
    // takes new bindings only then. The method opens no transaction: when an entry fails, those
    // before it have been inserted already, and whether they stay depends on the caller's
    // transaction. An empty list writes nothing.
    for (const MetricValueEntry& entry : entries) {
        m_valueInsert.reset();
        m_valueInsert.bind(1, entry.resultId);
        m_valueInsert.bindInt64(2, entry.mipId);
        m_valueInsert.bind(3, entry.populationId);
        m_valueInsert.bind(4, entry.objectIndex);
        m_valueInsert.bind(5, entry.metricId);
        m_valueInsert.bind(6, entry.value);
        if (!m_valueInsert.execute())
            detail::raiseRuntimeError(
                ZV_HERE, "Failed to insert metric value " + std::to_string(entry.resultId.value()) + ", "
                             + std::to_string(entry.mipId) + ", " + std::to_string(entry.populationId.value()) + ", "
                             + std::to_string(entry.objectIndex.value()) + ", " + std::to_string(entry.metricId.value())
                             + ", " + std::to_string(entry.value));
    }
}

void SegmentationMetrics::insertPerWellValues(const std::vector<MetricPerWellEntry>& entries)
{
    // Works like insertValues(), with one row of statistics per entry and the same partial result
    // when an entry fails.
    for (const MetricPerWellEntry& entry : entries) {
        const stats::Stats& stats = entry.stats;
        m_perWellInsert.reset();
        m_perWellInsert.bind(1, entry.resultId);
        m_perWellInsert.bindInt64(2, entry.mipId);
        m_perWellInsert.bind(3, entry.populationId);
        // The count is ?4 and the metric id ?5, so the metric does not directly follow the
        // population as it does in the queries that read these rows. SQLite integers are signed
        // 64-bit, hence the cast.
        m_perWellInsert.bindInt64(4, static_cast<std::int64_t>(stats.count));
        m_perWellInsert.bind(5, entry.metricId);
        m_perWellInsert.bind(6, stats.sum);
        m_perWellInsert.bind(7, stats.mean);
        m_perWellInsert.bind(8, stats.stdDev);
        m_perWellInsert.bind(9, stats.varCoeff);
        m_perWellInsert.bind(10, stats.quantile2_5);
        m_perWellInsert.bind(11, stats.quantile25);
        m_perWellInsert.bind(12, stats.quantile75);
        m_perWellInsert.bind(13, stats.quantile97_5);
        if (!m_perWellInsert.execute())
            detail::raiseRuntimeError(
                ZV_HERE, "Failed to insert metric per well value " + std::to_string(entry.resultId.value()) + ", "
                             + std::to_string(entry.mipId) + ", " + std::to_string(entry.populationId.value()));
    }
}

// Expects a statement that is already bound and selects the object index as column 0 and the value
// as column 1, as VALUES and FILTERED_VALUES both do. The list keeps the row order, ascending by
// object index in both queries, and is empty when nothing matches.
MetricValueList SegmentationMetrics::readValues(Sqlite3Statement& statement)
{
    MetricValueList list;
    while (statement.nextRow())
        list.emplace_back(CellIndex(statement.columnInt64(0)), statement.columnDouble(1));
    // Releases the read a statement stopped early by a failed step would keep.
    statement.reset();
    return list;
}

MetricValueList SegmentationMetrics::values(ResultId resultId, std::int64_t mipId, PopulationId populationId,
                                            MetricId metricId)
{
    m_values.reset();
    m_values.bind(1, resultId);
    m_values.bindInt64(2, mipId);
    m_values.bind(3, populationId);
    m_values.bind(4, metricId);
    return readValues(m_values);
}

MetricValueList SegmentationMetrics::filteredValues(ResultId parentResultId, ResultId resultId,
                                                    PopulationId aiPopulationId, PopulationId bioPopulationId,
                                                    std::int64_t mipId, MetricId metricId)
{
    // The arguments form two pairs: the parent result goes with the AI population as ?1 and ?3 and
    // selects the values, while the other result goes with the bio population as ?5 and ?6 and
    // selects the objects. All of them are plain integers to SQLite, so a mix-up would raise no
    // error and just return other rows or none.
    m_filteredValues.reset();
    m_filteredValues.bind(1, parentResultId);
    m_filteredValues.bindInt64(2, mipId);
    m_filteredValues.bind(3, aiPopulationId);
    m_filteredValues.bind(4, metricId);
    m_filteredValues.bind(5, resultId);
    m_filteredValues.bind(6, bioPopulationId);
    logger::getLogger("Storage")->info("{}:{} parentResId: {}, resId: {}, aiPopId: {}, bioPopId: {}, metricId: {}, "
                                       "mipId: {}",
                                       ZV_HERE, parentResultId, resultId, aiPopulationId, bioPopulationId, metricId,
                                       mipId);
    return readValues(m_filteredValues);
}

std::optional<stats::Stats> SegmentationMetrics::perWellValue(ResultId resultId, std::int64_t mipId,
                                                              PopulationId populationId, MetricId metricId)
{
    m_perWellValue.reset();
    m_perWellValue.bind(1, resultId);
    m_perWellValue.bindInt64(2, mipId);
    m_perWellValue.bind(3, populationId);
    m_perWellValue.bind(4, metricId);
    // A std::runtime_error from the step becomes an empty result, so a caller can ask for
    // statistics that may not exist. Exceptions of other types pass through.
    try {
        return m_perWellValue.stepUnique([](Sqlite3Statement& row) {
            stats::Stats stats{};
            // Written as an integer but read as a double and converted back: 1200 arrives as
            // 1200.0 and ends as 1200. Doubles hold whole numbers exactly up to 2^53.
            stats.count = static_cast<std::uint64_t>(row.columnDouble(0));
            stats.sum = row.columnDouble(1);
            stats.mean = row.columnDouble(2);
            stats.stdDev = row.columnDouble(3);
            stats.varCoeff = row.columnDouble(4);
            stats.quantile2_5 = row.columnDouble(5);
            stats.quantile25 = row.columnDouble(6);
            stats.quantile75 = row.columnDouble(7);
            stats.quantile97_5 = row.columnDouble(8);
            return stats;
        });
    } catch (const std::runtime_error&) {
        m_perWellValue.reset();
        return std::nullopt;
    }
}

Sqlite3ValueProvider<Sqlite3MetricInfoProvider>* SegmentationMetrics::metricInfos(ResultId resultId,
                                                                                  PopulationId populationId)
{
    // The order is that of INFOS_OF_POPULATION: result, then population. The assignment replaces
    // the whole vector, so its length must stay equal to the number of parameters in the query.
    m_infosOfPopulation->rowProvider().parameters = {resultId.value(), populationId.value()};
    return m_infosOfPopulation.get();
}

Sqlite3ValueProvider<Sqlite3MetricInfoProvider>* SegmentationMetrics::metricInfosAtLocation(ResultId resultId,
                                                                                            LocationId locationId,
                                                                                            PopulationId populationId)
{
    // The location comes second here, as ?2 of INFOS_AT_LOCATION, although the population is ?2 in
    // the query without a location.
    m_infosAtLocation->rowProvider().parameters = {resultId.value(), locationId.value(), populationId.value()};
    return m_infosAtLocation.get();
}

Sqlite3ValueProvider<Sqlite3MetricInfoProvider>* SegmentationMetrics::metricInfosOfMetric(ResultId resultId,
                                                                                          LocationId locationId,
                                                                                          PopulationId populationId,
                                                                                          MetricId metricId)
{
    // The same order as for a location, with the metric added as ?4. The infos then cover only
    // MIPs with at least one value of that metric.
    m_infosOfMetric->rowProvider().parameters = {resultId.value(), locationId.value(), populationId.value(),
                                                 metricId.value()};
    return m_infosOfMetric.get();
}

} // namespace zv::storage::statement
