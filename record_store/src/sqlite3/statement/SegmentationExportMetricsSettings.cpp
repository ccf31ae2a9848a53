/*
 * Writes and reads the metrics export settings of a population, and defines the two helpers that
 * carry the optional filtering to and from its columns for the image export settings as well.
 * insert first turns the export name into a valid file name and stores that form, so a read may
 * return another name than the caller gave. For a read, query sets the ids on the provider, bind
 * passes them on and read builds the entry.
 */
#include "sqlite3/statement/SegmentationExportMetricsSettings.h"

#include "record_store/detail/RaiseError.h"

#include <foundation/PathUtils.h>
#include <logging/Logger.h>

namespace zv::storage::statement {

namespace {

// bindFiltering has ?3 and ?4 built in, so the filtering ids cannot move to other places in this
// list.
const std::string INSERT = "INSERT INTO metrics_export_settings (result_id, pop_id, filtering_result_id, "
                           "filtering_pop_id, metric_export_name, compute_count, export_single_metrics, "
                           "export_fov_metrics) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);";

// read() relies on this column order, counting from 0: the filtering is at 1 and 2, the name at 3
// and the flags from 4 to 6.
const std::string QUERY = "SELECT pop_id, filtering_result_id, filtering_pop_id, metric_export_name, compute_count, "
                          "export_single_metrics, export_fov_metrics FROM metrics_export_settings WHERE result_id = ?1 "
                          "AND pop_id = ?2;";

} // namespace

// The result comes first in the pair: columns holding 7 and 3 give (7, 3), while 7 and NULL give
// no filtering. The column numbers are parameters because each settings query has its own column
// list.
ExportFiltering exportFilteringFromColumns(const Sqlite3Statement& row, int resultColumn, int populationColumn)
{
    if (row.isNull(resultColumn) || row.isNull(populationColumn))
        return std::nullopt;
    return std::make_pair(row.columnInt64(resultColumn), row.columnInt64(populationColumn));
}

void bindFiltering(Sqlite3Statement& insert, std::optional<std::int64_t> filteringResultId,
                   std::optional<std::int64_t> filteringPopulationId)
{
    // Half a pair would be read back as no filtering, and the foreign key does not check a pair
    // with a NULL in it: such a row would keep an id that nothing validated.
    if (filteringResultId && filteringPopulationId) {
        // The order matches the pair built by exportFilteringFromColumns, result first and
        // population second.
        insert.bindInt64(3, *filteringResultId);
        insert.bindInt64(4, *filteringPopulationId);
    } else {
        insert.bindNull(3);
        insert.bindNull(4);
    }
}

// Both ids are -1 until query() sets them.
void Sqlite3MetricsSettingsProvider::bind(Sqlite3Statement& statement)
{
    statement.bindInt64(1, resultId);
    statement.bindInt64(2, populationId);
}

bool Sqlite3MetricsSettingsProvider::read(Sqlite3Statement& statement)
{
    MetricsExportSettingsEntry row;
    row.filtering = exportFilteringFromColumns(statement, 1, 2);
    row.popId = statement.columnInt64(0);
    row.metricExportName = statement.columnText(3);
    row.computeCount = statement.columnBool(4);
    row.exportSingleMetrics = statement.columnBool(5);
    row.exportFovMetrics = statement.columnBool(6);
    // The entry is replaced in one step after all columns have been read.
    entry = std::move(row);
    return true;
}

SegmentationExportMetricsSettings::SegmentationExportMetricsSettings(sqlite3* db)
    : m_insert(db, INSERT, StatementKind::Persistent),
      m_query(std::make_unique<Sqlite3ValueProvider<Sqlite3MetricsSettingsProvider>>(db, QUERY))
{
}

SegmentationExportMetricsSettings::~SegmentationExportMetricsSettings()
{
    // The prototype goes before the insert statement.
    m_query.reset();
}

void SegmentationExportMetricsSettings::insert(ResultId resultId, PopulationId populationId,
                                               std::optional<std::int64_t> filteringResultId,
                                               std::optional<std::int64_t> filteringPopulationId,
                                               const std::string& metricExportName, bool computeCount,
                                               bool exportSingleMetrics, bool exportFovMetrics)
{
    // The name becomes part of exported file names.
    const std::string safeName = validWindowsFilename(metricExportName);
    // The name as given survives only in this warning; the row holds the replacement.
    if (safeName != metricExportName)
        logger::getLogger(detail::STORAGE_LOGGER)
            ->warn("{}:{} invalid metric export name detected {}. Automatically replaced by {}", ZV_HERE,
                   metricExportName, safeName);
    m_insert.reset();
    m_insert.bind(1, resultId);
    m_insert.bind(2, populationId);
    bindFiltering(m_insert, filteringResultId, filteringPopulationId);
    m_insert.bind(5, safeName);
    m_insert.bind(6, computeCount);
    m_insert.bind(7, exportSingleMetrics);
    m_insert.bind(8, exportFovMetrics);
    // The statement has no conflict clause, so a row that breaks a constraint of the table ends
    // here as an exception and does not replace an older one.
    if (!m_insert.execute())
        detail::raiseRuntimeError(ZV_HERE, "Failed to insert new Population Settings for result "
                                               + std::to_string(resultId.value()));
}

// Hands out the group's single provider, so the ids set here replace those of an earlier call,
// also for whoever still holds that pointer.
Sqlite3ValueProvider<Sqlite3MetricsSettingsProvider>* SegmentationExportMetricsSettings::query(
    ResultId resultId, PopulationId populationId)
{
    auto& provider = m_query->rowProvider();
    provider.resultId = resultId.value();
    provider.populationId = populationId.value();
    return m_query.get();
}

} // namespace zv::storage::statement
