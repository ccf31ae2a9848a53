#pragma once

// The statement group of the image export settings of populations: inserting one row and the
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

struct sqlite3;

namespace zv::storage::statement {

/// Filtering is read only when both filtering ids are set; flags are true for any non-zero value.
class Sqlite3ImagesSettingsProvider : public ProviderImpl<ImageExportSettingsEntry>
{
public:
    void bind(Sqlite3Statement& statement) override;
    bool read(Sqlite3Statement& statement) override;

    std::int64_t resultId = -1;
    std::int64_t populationId = -1;
};

class SegmentationExportImageSettings
{
public:
    explicit SegmentationExportImageSettings(sqlite3* db);
    SegmentationExportImageSettings(const SegmentationExportImageSettings&) = delete;
    SegmentationExportImageSettings& operator=(const SegmentationExportImageSettings&) = delete;
    ~SegmentationExportImageSettings();

    /// The filtering is stored only when both of its ids are given.
    /// True; zv::RuntimeError "Failed to insert new export images settings for result <r>".
    bool insert(ResultId resultId, PopulationId populationId, std::optional<std::int64_t> filteringResultId,
                std::optional<std::int64_t> filteringPopulationId, bool exportMips, bool exportMasks,
                bool exportOverlays);

    /// The prototype of this group (not owned), set to the result and population.
    Sqlite3ValueProvider<Sqlite3ImagesSettingsProvider>* query(ResultId resultId, PopulationId populationId);

private:
    Sqlite3Statement m_insert;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3ImagesSettingsProvider>> m_query;
};

} // namespace zv::storage::statement
