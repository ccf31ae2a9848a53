/*
 * Writes and reads the image export flags of a population, together with an optional filtering
 * made of a result id and a population id. The filtering goes through bindFiltering and
 * exportFilteringFromColumns, which the metrics export settings share, so both kinds of settings
 * treat half a pair alike. For a read, query puts the ids into the provider, bind passes them to
 * the statement and read fills the entry from a row.
 */
#include "sqlite3/statement/SegmentationExportImageSettings.h"

#include "record_store/detail/RaiseError.h"
#include "sqlite3/statement/SegmentationExportMetricsSettings.h"

#include <string>

namespace zv::storage::statement {

namespace {

// The filtering ids have to stay at ?3 and ?4, because bindFiltering binds those numbers.
const std::string INSERT = "INSERT INTO images_export_settings (result_id, pop_id, filtering_result_id, "
                           "filtering_pop_id, export_mips, export_masks, export_overlays) VALUES (?1, ?2, ?3, ?4, ?5, "
                           "?6, ?7);";

const std::string QUERY = "SELECT pop_id, filtering_result_id, filtering_pop_id, export_mips, export_masks, "
                          "export_overlays FROM images_export_settings WHERE result_id = ?1 AND pop_id = ?2;";

} // namespace

void Sqlite3ImagesSettingsProvider::bind(Sqlite3Statement& statement)
{
    statement.bindInt64(1, resultId);
    statement.bindInt64(2, populationId);
}

bool Sqlite3ImagesSettingsProvider::read(Sqlite3Statement& statement)
{
    ImageExportSettingsEntry row;
    // Columns count from 0 while parameters count from 1: columns 1 and 2 of QUERY are the
    // filtering's result and population.
    row.filtering = exportFilteringFromColumns(statement, 1, 2);
    row.popId = statement.columnInt64(0);
    row.exportMips = statement.columnBool(3);
    row.exportMasks = statement.columnBool(4);
    row.exportOverlays = statement.columnBool(5);
    entry = row;
    return true;
}

SegmentationExportImageSettings::SegmentationExportImageSettings(sqlite3* db)
    : m_insert(db, INSERT, StatementKind::Persistent),
      m_query(std::make_unique<Sqlite3ValueProvider<Sqlite3ImagesSettingsProvider>>(db, QUERY))
{
}

SegmentationExportImageSettings::~SegmentationExportImageSettings()
{
    // The prototype goes before the insert statement.
    m_query.reset();
}

bool SegmentationExportImageSettings::insert(ResultId resultId, PopulationId populationId,
                                             std::optional<std::int64_t> filteringResultId,
                                             std::optional<std::int64_t> filteringPopulationId, bool exportMips,
                                             bool exportMasks, bool exportOverlays)
{
    m_insert.reset();
    m_insert.bind(1, resultId);
    m_insert.bind(2, populationId);
    bindFiltering(m_insert, filteringResultId, filteringPopulationId);
    m_insert.bind(5, exportMips);
    m_insert.bind(6, exportMasks);
    m_insert.bind(7, exportOverlays);
    // A failed insert leaves by exception, so the return value never tells a caller about one.
    if (!m_insert.execute())
        detail::raiseRuntimeError(ZV_HERE, "Failed to insert new export images settings for result "
                                               + std::to_string(resultId.value()));
    return true;
}

// The provider keeps its ids between calls, so both are set each time. A pointer from an earlier
// call is the same object and sees the new ids.
Sqlite3ValueProvider<Sqlite3ImagesSettingsProvider>* SegmentationExportImageSettings::query(ResultId resultId,
                                                                                            PopulationId populationId)
{
    auto& provider = m_query->rowProvider();
    provider.resultId = resultId.value();
    provider.populationId = populationId.value();
    return m_query.get();
}

} // namespace zv::storage::statement
