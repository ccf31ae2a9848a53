#include "metrics/MetricsManager.h"

#include "impl/MetricsManager_P.h"
#include "kelvo_analytics/LogAndThrow.h"
#include "metrics/GroupMetrics.h"
#include "metrics/MetricLabel.h"

#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <record_store/CycleLocation.h>
#include <record_store/Definitions.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <set>
#include <stdexcept>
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
    const protocols::LocationIdsByQuickId& locationIdsByQuickId, std::string* failure)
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

        std::vector<storage::EventEntry> events;
        try {
            events = protocols::parseEventResults(eventsFolder / EVENTS_FILE, resultId, locationIdsByQuickId);
        } catch (const std::out_of_range&) {
            logAndThrow<zv::RuntimeError>(ZV_HERE,
                                          "The protocol's events name a location the acquisition does not hold");
        }
        // The file's own check would only say that a key failed: the protocol's numbering is told.
        for (const storage::EventEntry& event : events) {
            const bool known = std::any_of(populations.begin(), populations.end(), [&](const protocols::Population& p) {
                return p.id() == event.populationId.value();
            });
            if (!known) {
                std::string ids;
                for (const protocols::Population& population : populations)
                    ids += (ids.empty() ? "" : ", ") + std::to_string(population.id());
                logAndThrow<zv::RuntimeError>(ZV_HERE, "The protocol's event " + std::to_string(event.occurrence)
                                                           + " names population "
                                                           + std::to_string(event.populationId.value())
                                                           + ", which is not one of its populations (" + ids + ")");
            }
        }
        transaction->addEvents(events);

        if (!transaction->commit()) {
            // A refused commit is a failure like any other: nothing of the transaction stays and
            // no result id is reported for it.
            rollBack(*transaction);
            if (failure)
                *failure = "The results could not be written to the segmentation file";
            return FAILED;
        }
        return {static_cast<std::int32_t>(resultId.value()), true};
    } catch (const std::exception& error) {
        // Logged where it was raised.
        if (transaction)
            rollBack(*transaction);
        if (failure)
            *failure = error.what();
        return FAILED;
    }
}

// ---- metric requests ----

namespace {

void appendPopulation(QJsonArray& populations, storage::PopulationId id)
{
    // A population id listed once, also when the result and its parent both name it.
    const QJsonValue value(static_cast<qint64>(id.value()));
    if (!populations.contains(value))
        populations.append(value);
}

/// One population per id, the first one listed (the parent's before the result's own): each
/// population's images may take part once in a plot.
std::vector<storage::PopulationEntry> distinctPopulations(const std::vector<storage::PopulationEntry>& all)
{
    std::vector<storage::PopulationEntry> populations;
    std::set<storage::PopulationId> seen;
    for (const storage::PopulationEntry& population : all) {
        if (seen.insert(population.id).second)
            populations.push_back(population);
    }
    return populations;
}

struct Image
{
    std::int64_t cycle;
    std::pair<int, int> well;
    int quickId;
    Location location;
};

} // namespace

std::vector<storage::CycleLocation> MetricsManager::loadCyclesAndLocations(storage::SegmentationReadTransaction& read,
                                                                           storage::ResultId result)
{
    std::vector<storage::CycleLocation> pairs;
    for (const storage::CycleLocation& pair : read.getResultCycleLocations(result))
        pairs.push_back(pair);
    if (!pairs.empty())
        return pairs;
    analyticsLog()->info("{}:{} Could not load cycles and locations. Try to look at the parent result id if exists.",
                         ZV_HERE);
    if (const auto parent = read.getParentResultId(result)) {
        for (const storage::CycleLocation& pair : read.getResultCycleLocations(*parent))
            pairs.push_back(pair);
    }
    return pairs;
}

QJsonArray MetricsManager::listMetrics(storage::ResultId result)
{
    // Built aside and swapped in whole: a filtered request meanwhile finds the previous list.
    std::map<std::string, MetricListEntry> list;
    {
        ReadHold read(m_p->recordStore().getCurrentSegmentation());
        for (const storage::PopulationEntry& population : read->getPopulations(result, true)) {
            if (population.computeCount) {
                auto& entry = list.try_emplace("Count", MetricListEntry{countMetricEntry(), false, {}}).first->second;
                appendPopulation(entry.populations, population.id);
            }
            for (const storage::MetricEntry& metric : read->getResultMetrics(result, population.id)) {
                const bool autoscale = metric.id.value() == AUTOSCALED_METRIC_ID;
                for (const bool mean : {true, false}) {
                    const std::string& name = mean ? metric.meanName : metric.sumName;
                    if (name.empty())
                        continue;
                    storage::MetricEntry variant = metric;
                    variant.name = name;
                    (mean ? variant.sumName : variant.meanName).clear();
                    auto& entry = list.try_emplace(metricLabel(name, metric.unit),
                                                   MetricListEntry{std::move(variant), autoscale, {}})
                                      .first->second;
                    appendPopulation(entry.populations, population.id);
                }
            }
        }
    }

    std::vector<const MetricListEntry*> ordered;
    for (const auto& [label, entry] : list)
        ordered.push_back(&entry);
    std::stable_sort(ordered.begin(), ordered.end(), [](const MetricListEntry* a, const MetricListEntry* b) {
        const auto idA = static_cast<std::int32_t>(a->entry.id.value());
        const auto idB = static_cast<std::int32_t>(b->entry.id.value());
        if (idA != idB)
            return idA < idB;
        return a->entry.name < b->entry.name;
    });
    QJsonArray answer;
    for (const MetricListEntry* entry : ordered)
        answer.append(entry->toJson());
    m_p->setMetricList(std::move(list));
    return answer;
}

QJsonArray MetricsManager::computeGroupMetrics(storage::ResultId result,
                                               std::vector<storage::GroupLocationEntry> groups)
{
    QJsonArray answer;
    PerWellQueue queue;
    storage::SegmentationStorage* storage = nullptr;
    try {
        storage = &m_p->recordStore().getCurrentSegmentation();
        ReadHold read(*storage);
        std::vector<Image> images;
        for (const storage::CycleLocation& pair : loadCyclesAndLocations(*read, result))
            images.push_back({pair.first,
                              {pair.second.well().x().value(), pair.second.well().y().value()},
                              pair.second.quickID(),
                              pair.second});

        GroupMetrics plots(read->getResult(result).cycleRange);
        const std::vector<storage::PopulationEntry> populations =
            distinctPopulations(read->getPopulations(result, true));
        for (const storage::PopulationEntry& population : populations) {
            for (const storage::MetricEntry& metric : read->getResultMetrics(result, population.id))
                plots.registerMetric(metric, population);
        }

        for (const storage::GroupLocationEntry& group : groups) {
            GroupPlots& groupPlots = plots.addGroup(group.name);
            std::set<std::pair<int, int>> wells;
            for (const Location& location : group.locations)
                wells.emplace(location.well().x().value(), location.well().y().value());
            for (const storage::PopulationEntry& population : populations) {
                // Every image of the group's wells, also of their locations the group leaves out.
                std::set<ImageKey> keys;
                std::set<ImageKey> masked;
                for (const Image& image : images) {
                    if (wells.count(image.well) == 0)
                        continue;
                    keys.emplace(image.cycle, image.quickId);
                    if (read->hasMask(result, population.id, image.location, CycleId(static_cast<int>(image.cycle))))
                        masked.emplace(image.cycle, image.quickId);
                }
                PopulationPlots& populationPlots = groupPlots.addPopulation(population, keys, masked);
                for (const Location& location : group.locations) {
                    const storage::LocationId locationId = read->getLocationId(location);
                    std::vector<storage::MetricInfo> rows;
                    for (const storage::MetricInfo& row : read->getMetricsInfo(result, locationId, population.id))
                        rows.push_back(row);
                    for (const storage::MetricInfo& row : rows) {
                        populationPlots.addInfo(row);
                        for (const storage::MetricId metric : plots.metricsOf(population.id))
                            populationPlots.addValue(
                                row, metric,
                                MetricsManager_P::perWellStats(*read, result, row.mipId, population.id, metric, queue));
                    }
                }
                populationPlots.addMissingZeroValues();
            }
        }
        answer = plots.toJson();
    } catch (const std::exception& error) {
        analyticsLog()->error("{}:{} Could not create metrics data: {}", ZV_HERE, error.what());
        answer = QJsonArray();
    }
    // An answer whose statistics could not be stored fails as a request that could not build it.
    if (storage && !MetricsManager_P::storePerWellEntries(*storage, queue))
        answer = QJsonArray();
    return answer;
}

QJsonArray MetricsManager::computePerWellFilteredMetrics(storage::ResultId result, const std::string& label,
                                                         storage::PopulationId sourcePopulation,
                                                         const std::vector<WellAddress>& wells,
                                                         const std::vector<storage::PopulationId>& bioPopulations)
{
    try {
        const auto builder = m_p->filteredPerWellMetrics(result, label, sourcePopulation, wells, bioPopulations);
        return builder ? builder->toJson() : QJsonArray();
    } catch (const std::exception& error) {
        analyticsLog()->error("{}:{} Could not create metrics data due to an error in the builder: {}", ZV_HERE,
                              error.what());
        return QJsonArray();
    }
}

PerWellValues MetricsManager::perWellFilteredValues(storage::ResultId result, const std::string& label,
                                                    storage::PopulationId sourcePopulation,
                                                    const std::vector<WellAddress>& wells,
                                                    const std::vector<storage::PopulationId>& bioPopulations)
{
    const auto builder = m_p->filteredPerWellMetrics(result, label, sourcePopulation, wells, bioPopulations);
    if (!builder)
        return PerWellValues{};
    return PerWellValues{label, builder->valuesPerWell()};
}

std::optional<PerWellValues> MetricsManager::getMetricPerWellValuesForLocation(storage::ResultId result,
                                                                               storage::PopulationId population,
                                                                               const std::vector<WellAddress>& wells,
                                                                               const std::string& label)
{
    analyticsLog()->debug("{}:{} getMetricPerWellValuesForLocation started", ZV_HERE);
    ReadHold read(m_p->recordStore().getCurrentSegmentation());
    std::optional<storage::MetricEntry> found;
    bool mean = false;
    for (const storage::MetricEntry& metric : read->getResultMetrics(result, population)) {
        if (!metric.meanName.empty() && metricLabel(metric.meanName, metric.unit) == label) {
            found = metric;
            mean = true;
            break;
        }
        if (!metric.sumName.empty() && metricLabel(metric.sumName, metric.unit) == label) {
            found = metric;
            break;
        }
    }
    if (!found)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "No metrics stored under " + label + " for result "
                                                   + std::to_string(result.value()) + " and population "
                                                   + std::to_string(population.value()));

    // One value per well and cycle, in cycle order: NaN where nothing is stored.
    PerWellValues answer{label, {}};
    bool anyStored = false;
    std::vector<std::pair<WellKey, Location>> places;
    for (const WellAddress& well : wells)
        places.emplace_back(WellKey(well.x().value(), well.y().value()), wellLocation(well));
    for (const CycleId cycle : read->getResult(result).cycleRange.list()) {
        for (const auto& [key, location] : places) {
            double value = std::numeric_limits<double>::quiet_NaN();
            if (read->hasMip(location, cycle)) {
                const std::int64_t mip = read->getMipId(location, cycle);
                if (const auto statistics = read->getMetricPerWellValue(result, mip, population, found->id)) {
                    value = mean ? statistics->mean : statistics->sum;
                    anyStored = true;
                }
            }
            answer.values[key].push_back(value);
        }
    }
    if (!anyStored)
        return std::nullopt;
    return answer;
}

} // namespace zv::kelvo_analytics
