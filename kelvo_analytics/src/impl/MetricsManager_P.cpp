#include "impl/MetricsManager_P.h"

#include "kelvo_analytics/LogAndThrow.h"

#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <definitions/stage/Location.h>
#include <definitions/stage/Position.h>
#include <zvtools/Exception.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace zv::kelvo_analytics {

namespace {

stats::Stats countOf(std::size_t objects)
{
    stats::Stats statistics{};
    statistics.sum = static_cast<double>(objects);
    statistics.count = 1;
    return statistics;
}

} // namespace

// ---- PerWellQueue ----

std::optional<stats::Stats> PerWellQueue::find(storage::ResultId result, std::int64_t mip,
                                               storage::PopulationId population, storage::MetricId metric) const
{
    const auto found = m_index.find(Key(result.value(), mip, population.value(), metric.value()));
    if (found == m_index.end())
        return std::nullopt;
    return m_entries[found->second].stats;
}

void PerWellQueue::add(const storage::MetricPerWellEntry& entry)
{
    const Key key(entry.resultId.value(), entry.mipId, entry.populationId.value(), entry.metricId.value());
    if (m_index.emplace(key, m_entries.size()).second)
        m_entries.push_back(entry);
}

// ---- ReadHold ----

ReadHold::ReadHold(storage::SegmentationStorage& storage) : m_read(storage.readTransaction()) {}

ReadHold::~ReadHold()
{
    release();
}

void ReadHold::release()
{
    if (m_read) {
        m_read->close();
        m_read.reset();
    }
}

// ---- MetricsManager_P ----

const storage::MetricEntry& countMetricEntry()
{
    static const storage::MetricEntry entry{COUNT_METRIC_ID,
                                            "Count",
                                            "",
                                            "",
                                            "",
                                            "Count",
                                            "Population",
                                            "Higher value= more segmented objects",
                                            storage::MetricType("Count")};
    return entry;
}

Location wellLocation(const WellAddress& well)
{
    return Location(well, Position(Distance(0.0), Distance(0.0), Distance(0.0)), 0, "location", "Location");
}

void MetricsManager_P::setMetricList(std::map<std::string, MetricListEntry> list)
{
    const std::lock_guard<std::mutex> lock(m_metricListMutex);
    m_metricList = std::move(list);
}

MetricListEntry MetricsManager_P::listedMetric(const std::string& label) const
{
    const std::lock_guard<std::mutex> lock(m_metricListMutex);
    return m_metricList.at(label);
}

stats::Stats MetricsManager_P::perWellStats(storage::SegmentationReadTransaction& read, storage::ResultId result,
                                            std::int64_t mip, storage::PopulationId population,
                                            storage::MetricId metric, PerWellQueue& queue)
{
    if (const auto queued = queue.find(result, mip, population, metric))
        return *queued;
    if (const auto stored = read.getMetricPerWellValue(result, mip, population, metric))
        return *stored;
    const stats::Stats computed =
        storage::statsFromIndexesValues(read.getMetricValues(result, mip, population, metric));
    queue.add({result, mip, population, metric, computed});
    return computed;
}

bool MetricsManager_P::storePerWellEntries(storage::SegmentationStorage& storage, const PerWellQueue& queue)
{
    if (queue.empty())
        return true;
    analyticsLog()->info("{}:{} Updating seg file with per well entries", ZV_HERE);
    std::shared_ptr<storage::SegmentationWriteTransaction> write;
    try {
        // Each round refused by a row that another request stored meanwhile leaves that row out of
        // the next one, so the rounds are at most one more than the rows.
        for (std::size_t round = 0; round <= queue.entries().size(); ++round) {
            // Requests running beside this one may have stored some of the rows since it read them:
            // those are left out, as far as a fresh read sees.
            std::vector<storage::MetricPerWellEntry> missing;
            {
                ReadHold read(storage);
                for (const storage::MetricPerWellEntry& entry : queue.entries()) {
                    if (!read->getMetricPerWellValue(entry.resultId, entry.mipId, entry.populationId, entry.metricId))
                        missing.push_back(entry);
                }
            }
            if (missing.empty())
                return true;
            write = storage.writeTransaction();
            std::optional<storage::MetricPerWellEntry> refused;
            std::string cause;
            for (const storage::MetricPerWellEntry& entry : missing) {
                try {
                    write->storeMetricsPerWell({entry});
                } catch (const zv::RuntimeError& error) {
                    refused = entry;
                    cause = error.what();
                    break;
                }
            }
            if (!refused) {
                if (!write->commit())
                    logAndThrow<zv::RuntimeError>(ZV_HERE, "the commit was refused");
                analyticsLog()->info("{}:{} Seg file per well entries successfully updated", ZV_HERE);
                return true;
            }
            write->rollback();
            write.reset();
            // A row refused by its key (the only constraint the rows just read could break) was
            // stored meanwhile by another request, with the same statistics of the same objects,
            // and the next round leaves it out. Any other refusal fails the whole batch.
            ReadHold read(storage);
            if (!read->getMetricPerWellValue(refused->resultId, refused->mipId, refused->populationId,
                                             refused->metricId))
                logAndThrow<zv::RuntimeError>(ZV_HERE, cause);
            analyticsLog()->info("{}:{} A per well entry was stored meanwhile; the others are written again", ZV_HERE);
        }
        logAndThrow<zv::RuntimeError>(ZV_HERE, "the rows kept being stored meanwhile");
    } catch (const std::exception& error) {
        if (write && write->isOpen())
            write->rollback();
        analyticsLog()->error("{}:{} Could not update the per well entries: {}", ZV_HERE, error.what());
        return false;
    }
}

std::vector<storage::MetricInfo> MetricsManager_P::metricRowsOf(storage::SegmentationReadTransaction& read,
                                                                storage::ResultId result, storage::LocationId location,
                                                                storage::PopulationId population,
                                                                storage::MetricId metric)
{
    std::vector<storage::MetricInfo> rows;
    for (const storage::MetricInfo& row : read.getMetricsInfoForMetric(result, location, population, metric))
        rows.push_back(row);
    if (!rows.empty())
        return rows;
    if (const auto parent = read.getParentResultId(result)) {
        for (const storage::MetricInfo& row : read.getMetricsInfoForMetric(*parent, location, population, metric))
            rows.push_back(row);
    }
    return rows;
}

std::unique_ptr<SingleMetric> MetricsManager_P::filteredPerWellMetrics(
    storage::ResultId result, const std::string& label, storage::PopulationId sourcePopulation,
    const std::vector<WellAddress>& wells, const std::vector<storage::PopulationId>& bioPopulations)
{
    if (bioPopulations.empty()) {
        analyticsLog()->debug("{}:{} No bio pop selected while asking for computation of filtered metrics.", ZV_HERE);
        return nullptr;
    }
    std::unique_ptr<SingleMetric> builder;
    PerWellQueue queue;
    storage::SegmentationStorage& storage = m_recordStore.getCurrentSegmentation();
    {
        ReadHold read(storage);
        try {
            const auto parent = read->getParentResultId(result);
            if (!parent)
                logAndThrow<zv::RuntimeError>(ZV_HERE, "Error: The provided resultId is not a child ID");
            // The biological populations belong to the result, the objects and values to its parent.
            // A copy: a listing at the same time replaces the list.
            const MetricListEntry entry = listedMetric(label);
            builder = std::make_unique<SingleMetric>(read->getResult(result).cycleRange);
            builder->setMetric(entry.entry);
            const bool isCount = entry.entry.id == COUNT_METRIC_ID;
            const storage::MetricId valueMetric = isCount ? COUNTED_METRIC_ID : entry.entry.id;
            const bool meanLike = !entry.entry.meanName.empty() || entry.entry.id == MEAN_LIKE_METRIC_ID;
            const std::vector<CycleId> cycles = read->getResult(result).cycleRange.list();

            for (const WellAddress& well : wells) {
                const Location location = wellLocation(well);
                const storage::LocationId locationId = read->getLocationId(location);
                SingleMetric::Plot& plot = builder->addPlot(well.wellName());
                const std::vector<storage::MetricInfo> rows =
                    metricRowsOf(*read, result, locationId, sourcePopulation, valueMetric);
                for (const storage::PopulationId bioPopulation : bioPopulations) {
                    const storage::PopulationEntry population = read->getPopulation(result, bioPopulation, true);
                    if (population.id.value() == -1)
                        logAndThrow<zv::RuntimeError>(
                            ZV_HERE, "Unable to fetch population with ID " + std::to_string(bioPopulation.value())
                                         + " for the results " + std::to_string(result.value()) + " or its parent.");
                    std::map<CycleId, std::uint64_t> available;
                    for (const CycleId cycle : cycles)
                        available[cycle] = read->hasMask(*parent, sourcePopulation, location, cycle) ? 1 : 0;
                    SingleMetric::Series& series = plot.addSeries(population, available);

                    std::vector<FluoChannel> channels;
                    for (const auto& [channel, response] : read->getPopulationChannelResponses(result, bioPopulation)) {
                        if (response != storage::FluoChannelResponse::Disregarded)
                            channels.push_back(channel);
                    }
                    for (const storage::MetricInfo& row : rows) {
                        bool imaged = true;
                        for (const FluoChannel& channel : channels)
                            imaged = imaged && read->hasFluoImage(row.location, row.cycle, channel);
                        if (!imaged)
                            continue;
                        series.setTimestamp(row);
                        stats::Stats statistics;
                        if (isCount)
                            statistics =
                                countOf(read->getBioPopulationMetricValues(result, population.id, sourcePopulation,
                                                                           row.mipId, COUNTED_METRIC_ID)
                                            .size());
                        else if (meanLike)
                            statistics = storage::statsFromIndexesValues(read->getBioPopulationMetricValues(
                                result, population.id, sourcePopulation, row.mipId, valueMetric));
                        else
                            statistics = perWellStats(*read, result, row.mipId, population.id, valueMetric, queue);
                        series.setStatistics(row, statistics);
                    }
                }
            }
        } catch (const zv::RuntimeError& error) {
            analyticsLog()->error("{}:{} Could not create metrics data due to a DB request error: {}", ZV_HERE,
                                  error.what());
        }
    }
    if (!storePerWellEntries(storage, queue))
        return nullptr;
    return builder;
}

} // namespace zv::kelvo_analytics
