#include "metrics/MetricsManager.h"

#include "impl/MetricsManager_P.h"
#include "kelvo_analytics/LogAndThrow.h"

#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <record_store/Definitions.h>
#include <zvtools/Exception.h>

#include <exception>
#include <string>

namespace zv::kelvo_analytics {

namespace {

const std::string METRICS_FILE_STEM = "cell_metrics";
const std::string METRICS_FILE_EXTENSION = ".csv";
const std::string EVENTS_FILE = "events.json";

constexpr std::pair<std::int32_t, bool> FAILED{-1, false};

/// Ends the transaction without letting anything out: the answer is the failure either way.
void rollBack(storage::SegmentationWriteTransaction& transaction)
{
    try {
        transaction.rollback();
    } catch (const std::exception& error) {
        analyticsLog()->error("{}:{} Could not roll the metrics back: {}", ZV_HERE, error.what());
    }
}

} // namespace

MetricsManager::MetricsManager(storage::RecordStore& recordStore) : m_p(std::make_unique<MetricsManager_P>(recordStore))
{
}

MetricsManager::~MetricsManager() = default;

std::pair<std::int32_t, bool> MetricsManager::storeMetrics(
    const std::shared_ptr<storage::SegmentationWriteTransaction>& transaction, const MetricDatabase& metricDatabase,
    const boost::filesystem::path& metricsFolder, const boost::filesystem::path& eventsFolder,
    std::vector<protocols::Population> populations, storage::ResultId resultId, const protocols::MipsByName& mipsByName,
    const protocols::LocationIdsByQuickId& locationIdsByQuickId)
{
    analyticsLog()->info("{}:{} Storing metrics started", ZV_HERE);
    try {
        if (!transaction)
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Not a valid transaction");
        if (populations.empty())
            populations.push_back(protocols::defaultPopulation());

        const std::vector<storage::MetricEntry> entries = storage::metricsAsEntries(metricDatabase.metrics());
        transaction->setMetrics(entries, metricDatabase.dbVersion());

        const bool onePopulation = populations.size() == 1;
        for (const protocols::Population& population : populations) {
            const std::string name = onePopulation
                                         ? METRICS_FILE_STEM + METRICS_FILE_EXTENSION
                                         : METRICS_FILE_STEM + std::to_string(population.id()) + METRICS_FILE_EXTENSION;
            // One table at a time: its values are stored before the next one is read.
            transaction->storeMetrics(protocols::parseMetricResults(metricsFolder / name, mipsByName, entries, resultId,
                                                                    storage::PopulationId(population.id())));
        }

        transaction->addEvents(
            protocols::parseEventResults(eventsFolder / EVENTS_FILE, resultId, locationIdsByQuickId));

        if (!transaction->commit()) {
            // A refused commit is a failure like any other: nothing of the transaction stays and
            // no result id is reported for it.
            rollBack(*transaction);
            return FAILED;
        }
        return {static_cast<std::int32_t>(resultId.value()), true};
    } catch (const std::exception&) {
        // Logged where it was raised.
        if (transaction)
            rollBack(*transaction);
        return FAILED;
    }
}

} // namespace zv::kelvo_analytics
