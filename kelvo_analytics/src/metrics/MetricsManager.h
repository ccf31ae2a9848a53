#pragma once

// The engine's metrics on the open segmentation database: storing the metrics and events of a
// segmentation result here; the metric requests of the user interface join it.

#include "kelvo_analytics/protocols/EventResults.h"
#include "kelvo_analytics/protocols/MetricResults.h"
#include "kelvo_analytics/protocols/Population.h"

#include <record_store/Ids.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zv {
class MetricDatabase;
}

namespace zv::storage {
class RecordStore;
}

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
    /// Uses nothing of a manager's state.
    static std::pair<std::int32_t, bool> storeMetrics(
        const std::shared_ptr<storage::SegmentationWriteTransaction>& transaction, const MetricDatabase& metricDatabase,
        const boost::filesystem::path& metricsFolder, const boost::filesystem::path& eventsFolder,
        std::vector<protocols::Population> populations, storage::ResultId resultId,
        const protocols::MipsByName& mipsByName, const protocols::LocationIdsByQuickId& locationIdsByQuickId);

private:
    std::unique_ptr<MetricsManager_P> m_p;
};

} // namespace zv::kelvo_analytics
