#pragma once

// The metrics manager's state and the steps its requests share: the record store whose current
// segmentation it reads, the metric list of the last listing (guarded: requests run on several
// pool threads), the queue of per-image statistics a request computed, and the builder of the
// filtered plots.

#include "metrics/MetricListEntry.h"
#include "metrics/SingleMetric.h"

#include <record_store/Definitions.h>
#include <record_store/Ids.h>
#include <record_store/MetricValues.h>

#include <definitions/stage/WellAddress.h>
#include <zvmath/Statistics.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zv::storage {
class RecordStore;
class SegmentationReadTransaction;
class SegmentationStorage;
} // namespace zv::storage

namespace zv::kelvo_analytics {

/// A request's read transaction, ended on every path before the request writes (a write waits
/// for every reader, its own request's included).
class ReadHold
{
public:
    explicit ReadHold(storage::SegmentationStorage& storage);
    ~ReadHold();
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;

    storage::SegmentationReadTransaction& operator*() const { return *m_read; }
    storage::SegmentationReadTransaction* operator->() const { return m_read.get(); }
    void release();

private:
    std::shared_ptr<storage::SegmentationReadTransaction> m_read;
};

/// The per-image statistics one request computed, once per (result, MIP, population, metric):
/// an image shared by two groups, or asked for by two plots, is queued once.
class PerWellQueue
{
public:
    /// The statistics queued under the four ids, if any.
    std::optional<stats::Stats> find(storage::ResultId result, std::int64_t mip, storage::PopulationId population,
                                     storage::MetricId metric) const;
    void add(const storage::MetricPerWellEntry& entry);
    const std::vector<storage::MetricPerWellEntry>& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }

private:
    using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
    std::vector<storage::MetricPerWellEntry> m_entries;
    std::map<Key, std::size_t> m_index;
};

class MetricsManager_P
{
public:
    explicit MetricsManager_P(storage::RecordStore& recordStore) : m_recordStore(recordStore) {}

    storage::RecordStore& recordStore() const { return m_recordStore; }

    /// Replaces the metric list.
    void setMetricList(std::map<std::string, MetricListEntry> list);
    /// A copy of the entry under label; std::out_of_range for an unlisted label.
    MetricListEntry listedMetric(const std::string& label) const;

    /// The stored statistics of the four ids, else those queued by this request, else computed
    /// from the object values (NaN values left out) and queued.
    static stats::Stats perWellStats(storage::SegmentationReadTransaction& read, storage::ResultId result,
                                     std::int64_t mip, storage::PopulationId population, storage::MetricId metric,
                                     PerWellQueue& queue);
    /// Writes the queue in one write transaction; rows another request stored meanwhile are left
    /// as they are. Any other row that cannot be inserted rolls the whole batch back: false, logged
    /// at error level, never thrown.
    [[nodiscard]] static bool storePerWellEntries(storage::SegmentationStorage& storage, const PerWellQueue& queue);
    /// The images of the location with values of the population's metric in the result, else in
    /// its parent.
    static std::vector<storage::MetricInfo> metricRowsOf(storage::SegmentationReadTransaction& read,
                                                         storage::ResultId result, storage::LocationId location,
                                                         storage::PopulationId population, storage::MetricId metric);
    /// The builder of the filtered plots, as far as it got; none without biological population,
    /// after a database error before it existed, or when its statistics could not be stored.
    std::unique_ptr<SingleMetric> filteredPerWellMetrics(storage::ResultId result, const std::string& label,
                                                         storage::PopulationId sourcePopulation,
                                                         const std::vector<WellAddress>& wells,
                                                         const std::vector<storage::PopulationId>& bioPopulations);

private:
    storage::RecordStore& m_recordStore;
    mutable std::mutex m_metricListMutex;
    std::map<std::string, MetricListEntry> m_metricList;
};

/// The built-in Count metric: id 1, sum name "Count", group "Population".
const storage::MetricEntry& countMetricEntry();

/// The metric whose object values the filtered Count metric counts, and the one always
/// recomputed from filtered values like a mean.
inline const storage::MetricId COUNT_METRIC_ID{1};
inline const storage::MetricId COUNTED_METRIC_ID{2};
inline const storage::MetricId MEAN_LIKE_METRIC_ID{3};
inline constexpr std::int64_t AUTOSCALED_METRIC_ID = 9;

/// The location at number 0 of a well, as the stored per-well places are addressed.
Location wellLocation(const WellAddress& well);

} // namespace zv::kelvo_analytics
