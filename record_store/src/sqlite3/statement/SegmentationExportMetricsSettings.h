#pragma once

// The statement group of the metrics export settings of populations: inserting one row and the
// rows of one result and population.
//
// Threads: a group belongs to the one transaction that created it.

#include "sqlite3/ProviderImpl.h"
#include "sqlite3/Sqlite3SegmentationQueryIterator.h"
#include "sqlite3/statement/Sqlite3Statement.h"

#include <record_store/ExportSettingsEntries.h>
#include <record_store/Ids.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;

namespace zv::storage::statement {

/// Filtering is read only when both filtering ids are set; flags are true for any non-zero value.
class Sqlite3MetricsSettingsProvider : public ProviderImpl<MetricsExportSettingsEntry>
{
public:
    void bind(Sqlite3Statement& statement) override;
    bool read(Sqlite3Statement& statement) override;

    std::int64_t resultId = -1;
    std::int64_t populationId = -1;
};

/// The filtering of a settings row: present only when both ids are set.
ExportFiltering exportFilteringFromColumns(const Sqlite3Statement& row, int resultColumn, int populationColumn);

/// Binds ?3 and ?4 of a settings insert: both ids, or NULL in both when either is absent.
void bindFiltering(Sqlite3Statement& insert, std::optional<std::int64_t> filteringResultId,
                   std::optional<std::int64_t> filteringPopulationId);

class SegmentationExportMetricsSettings
{
public:
    explicit SegmentationExportMetricsSettings(sqlite3* db);
    SegmentationExportMetricsSettings(const SegmentationExportMetricsSettings&) = delete;
    SegmentationExportMetricsSettings& operator=(const SegmentationExportMetricsSettings&) = delete;
    ~SegmentationExportMetricsSettings();

    /// The filtering is stored only when both of its ids are given. The export name is made a valid Windows file name
    /// first (with a warning when that changes it). zv::RuntimeError "Failed to insert new Population Settings for
    /// result <r>".
    void insert(ResultId resultId, PopulationId populationId, std::optional<std::int64_t> filteringResultId,
                std::optional<std::int64_t> filteringPopulationId, const std::string& metricExportName,
                bool computeCount, bool exportSingleMetrics, bool exportFovMetrics);

    /// The prototype of this group (not owned), set to the result and population.
    Sqlite3ValueProvider<Sqlite3MetricsSettingsProvider>* query(ResultId resultId, PopulationId populationId);

private:
    Sqlite3Statement m_insert;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3MetricsSettingsProvider>> m_query;
};

} // namespace zv::storage::statement
