#pragma once

// The statement group of the metric definitions: the file's metrics version, bringing the
// definitions up to a metrics version, one definition by id, and the definitions that have values
// for a result and population.
//
// Threads: a group belongs to the open sequence of the storage or to the one transaction that
// created it; its statements keep per-call state, so calls must not overlap.

#include "sqlite3/ProviderImpl.h"
#include "sqlite3/Sqlite3SegmentationQueryIterator.h"
#include "sqlite3/statement/Sqlite3Statement.h"

#include <record_store/Definitions.h>
#include <record_store/Ids.h>

#include <foundation/VersionNumber.h>

#include <memory>
#include <vector>

struct sqlite3;

namespace zv::storage::statement {

class SegmentationSchema;

/// A MetricEntry from a row of the metric columns (id, name, unit, ascii_unit, mean_name,
/// sum_name, group_name, description, metric_type); NULL names read as empty.
MetricEntry readMetricEntry(const Sqlite3Statement& row);

/// The rows of the metrics that have values for one result and population.
class Sqlite3ResultMetricProvider : public ProviderImpl<MetricEntry>
{
public:
    void bind(Sqlite3Statement& statement) override;
    bool read(Sqlite3Statement& statement) override;

    ResultId resultId{-1};
    PopulationId populationId{-1};
};

class SegmentationMetrics
{
public:
    /// Prepares the statements and creates the provider; a failure to prepare propagates.
    explicit SegmentationMetrics(sqlite3* db);
    SegmentationMetrics(const SegmentationMetrics&) = delete;
    SegmentationMetrics& operator=(const SegmentationMetrics&) = delete;
    ~SegmentationMetrics();

    /// The metrics version of the newest schema_version row; 0.0.0.0 when it has none.
    /// zv::RuntimeError "Failed to retrieve metrics database version" without a row.
    VersionNumber version();

    /// Writes the entries and records the version when the file holds an older metrics version
    /// (or the same one while the SMAProtocol feature is on). Without a caller's SQL transaction
    /// the version row and the entries are written in one, so a failure changes nothing.
    void update(const std::vector<MetricEntry>& entries, const VersionNumber& version, SegmentationSchema& schema);

    /// zv::RuntimeError "Cannot find metric entry with id <id>".
    MetricEntry metric(MetricId id);

    /// The provider of this group (not owned), set to the result and population.
    Sqlite3ValueProvider<Sqlite3ResultMetricProvider>* metricsOfResult(ResultId resultId, PopulationId populationId);

private:
    void writeEntries(const std::vector<MetricEntry>& entries, const VersionNumber& version,
                      SegmentationSchema& schema);

    sqlite3* m_db;
    Sqlite3Statement m_version;
    Sqlite3Statement m_upsert;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3ResultMetricProvider>> m_metricsOfResult;
    Sqlite3Statement m_metricById;
};

} // namespace zv::storage::statement
