#pragma once

// The engine's metrics on the open segmentation database: storing the metrics and events of a
// segmentation result, and the metric requests of the user interface (the metric list, the time
// plots of groups and wells, the plots filtered by biological populations, the plate-view values).
//
// The requests read the per-image statistics of a metric from the file's cache table, compute the
// missing ones from the per-object values and write them back at the end, in one write
// transaction after their own read transaction has ended.
//
// Threads: the requests run on pool threads, several at a time, each with its own transactions;
// the metric list that the filtered requests read is guarded by a lock of its own.

#include "kelvo_analytics/protocols/EventResults.h"
#include "metrics/PerWellValues.h"
#include "kelvo_analytics/protocols/MetricResults.h"
#include "kelvo_analytics/protocols/Population.h"

#include <record_store/GroupLocationEntry.h>
#include <record_store/Ids.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <definitions/stage/WellAddress.h>

#include <QJsonArray>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv {
class MetricDatabase;
}

namespace zv::storage {
class RecordStore;
class SegmentationReadTransaction;
struct CycleLocation;
} // namespace zv::storage

namespace zv::kelvo_analytics {

class MetricsManager_P;

class MetricsManager
{
public:
    explicit MetricsManager(storage::RecordStore& recordStore);
    MetricsManager(const MetricsManager&) = delete;
    MetricsManager& operator=(const MetricsManager&) = delete;
    virtual ~MetricsManager();

    /// Stores, in the caller's open write transaction, the metric definitions of the database, the
    /// values of each population's metric table in metricsFolder ("cell_metrics.csv" for a single
    /// population, "cell_metrics<id>.csv" for each of several; no populations read as the default
    /// one) and the events of eventsFolder/"events.json" (none when it is missing), then commits.
    /// Returns (the result id's low 32 bits, true) once committed; (-1, false) after any failure,
    /// the empty transaction ("Not a valid transaction") and a refused commit included: the
    /// transaction is then rolled back, so nothing of it stays in the file and its lock is free.
    /// Never throws on a storage or parsing failure; the transaction is neither kept nor released.
    /// An event of a population that is not one of populations ("The protocol's event <n> names
    /// population <p>, which is not one of its populations (<ids>)") or of a location that is not
    /// in the map fails as well. failure, when given, receives the reason of a failure.
    /// Uses nothing of a manager's state.
    static std::pair<std::int32_t, bool> storeMetrics(
        const std::shared_ptr<storage::SegmentationWriteTransaction>& transaction, const MetricDatabase& metricDatabase,
        const boost::filesystem::path& metricsFolder, const boost::filesystem::path& eventsFolder,
        std::vector<protocols::Population> populations, storage::ResultId resultId,
        const protocols::MipsByName& mipsByName, const protocols::LocationIdsByQuickId& locationIdsByQuickId,
        std::string* failure = nullptr);

    /// The metrics of the result's populations (the parent's first), each mean and sum variant
    /// under its label, with the "Count" entry of the counting populations; by id, then name.
    /// Kept for the filtered requests. Errors are passed on.
    QJsonArray listMetrics(storage::ResultId result);
    /// The time plots of each group (the per-well plots when each group is one well). Any error
    /// gives an empty array (logged); the statistics computed so far are stored all the same, and
    /// a statistics row that cannot be stored (other than one stored meanwhile) fails the request.
    QJsonArray computeGroupMetrics(storage::ResultId result, std::vector<storage::GroupLocationEntry> groups);
    /// The plots of the listed metric (by label) per well, restricted to the objects of the
    /// biological populations; an empty array on any error (logged).
    QJsonArray computePerWellFilteredMetrics(storage::ResultId result, const std::string& label,
                                             storage::PopulationId sourcePopulation,
                                             const std::vector<WellAddress>& wells,
                                             const std::vector<storage::PopulationId>& bioPopulations);
    /// The same plots' values per well; {"", {}} without biological population or when the
    /// statistics could not be stored. Errors of the
    /// plots (an unlisted label: std::out_of_range) are passed on.
    PerWellValues perWellFilteredValues(storage::ResultId result, const std::string& label,
                                        storage::PopulationId sourcePopulation, const std::vector<WellAddress>& wells,
                                        const std::vector<storage::PopulationId>& bioPopulations);
    /// The stored per-image statistics of the metric under label for the population: per well,
    /// one value per cycle of the result in cycle order, NaN where no statistics are stored.
    /// Empty when none of them is stored. zv::RuntimeError "No metrics stored under <label> for
    /// result <r> and population <p>" for a label the population has no metric under.
    std::optional<PerWellValues> getMetricPerWellValuesForLocation(storage::ResultId result,
                                                                   storage::PopulationId population,
                                                                   const std::vector<WellAddress>& wells,
                                                                   const std::string& label);

private:
    /// The (cycle, location) pairs of the result's masks, else its parent's.
    static std::vector<storage::CycleLocation> loadCyclesAndLocations(storage::SegmentationReadTransaction& read,
                                                                      storage::ResultId result);

    std::unique_ptr<MetricsManager_P> m_p;
};

} // namespace zv::kelvo_analytics
