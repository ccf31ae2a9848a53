#pragma once

// The statement group of the metrics: the file's metrics version, bringing the definitions up to a
// metrics version, one definition by id, the definitions that have values for a result and
// population; the per-object values, their per-well statistics and the MIPs that have values.
//
// Threads: a group belongs to the open sequence of the storage or to the one transaction that
// created it; its statements keep per-call state, so calls must not overlap.

#include "sqlite3/ProviderImpl.h"
#include "sqlite3/Sqlite3SegmentationQueryIterator.h"
#include "sqlite3/statement/Sqlite3Statement.h"

#include <record_store/Definitions.h>
#include <record_store/Ids.h>
#include <record_store/MetricValues.h>

#include <foundation/VersionNumber.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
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

/// The MIPs (location, cycle, elapsed time) that have values; its parameters are bound as ?1 to ?N
/// in order, N being 2, 3 or 4 as the form of the query.
class Sqlite3MetricInfoProvider : public ProviderImpl<MetricInfo>
{
public:
    void bind(Sqlite3Statement& statement) override;
    bool read(Sqlite3Statement& statement) override;

    std::vector<std::int64_t> parameters;
};

/// Object index and value (NaN for NULL), one pair per row.
using MetricValueList = std::vector<std::pair<CellIndex, double>>;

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

    /// One reset, bind and step per entry on one prepared statement. Stops at the first failure
    /// with zv::RuntimeError "Failed to insert metric value <result>, <mip>, <population>,
    /// <object>, <metric>, <value>"; the entries before it stay in the caller's transaction.
    void insertValues(const std::vector<MetricValueEntry>& entries);
    /// zv::RuntimeError "Failed to insert metric per well value <result>, <mip>, <population>".
    void insertPerWellValues(const std::vector<MetricPerWellEntry>& entries);

    /// The values of one metric on one MIP, by ascending object index.
    MetricValueList values(ResultId resultId, std::int64_t mipId, PopulationId populationId, MetricId metricId);
    /// The parent result's values for the AI population, kept to the objects that the result's bio
    /// population holds on a mask of the same MIP; by ascending object index.
    MetricValueList filteredValues(ResultId parentResultId, ResultId resultId, PopulationId aiPopulationId,
                                   PopulationId bioPopulationId, std::int64_t mipId, MetricId metricId);
    /// Empty without exactly one statistics row.
    std::optional<stats::Stats> perWellValue(ResultId resultId, std::int64_t mipId, PopulationId populationId,
                                             MetricId metricId);

    /// The providers of this group (not owned), with their parameters set; rows ordered by well x,
    /// well y, number within well and cycle.
    Sqlite3ValueProvider<Sqlite3MetricInfoProvider>* metricInfos(ResultId resultId, PopulationId populationId);
    Sqlite3ValueProvider<Sqlite3MetricInfoProvider>* metricInfosAtLocation(ResultId resultId, LocationId locationId,
                                                                           PopulationId populationId);
    Sqlite3ValueProvider<Sqlite3MetricInfoProvider>* metricInfosOfMetric(ResultId resultId, LocationId locationId,
                                                                         PopulationId populationId, MetricId metricId);

private:
    MetricValueList readValues(Sqlite3Statement& statement);
    void writeEntries(const std::vector<MetricEntry>& entries, const VersionNumber& version,
                      SegmentationSchema& schema);

    sqlite3* m_db;
    Sqlite3Statement m_version;
    Sqlite3Statement m_upsert;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3ResultMetricProvider>> m_metricsOfResult;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3MetricInfoProvider>> m_infosOfPopulation;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3MetricInfoProvider>> m_infosAtLocation;
    std::unique_ptr<Sqlite3ValueProvider<Sqlite3MetricInfoProvider>> m_infosOfMetric;
    Sqlite3Statement m_metricById;
    Sqlite3Statement m_filteredValues;
    Sqlite3Statement m_valueInsert;
    Sqlite3Statement m_perWellInsert;
    Sqlite3Statement m_values;
    Sqlite3Statement m_perWellValue;
};

} // namespace zv::storage::statement
