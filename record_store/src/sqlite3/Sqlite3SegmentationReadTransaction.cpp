/*
 * Answers reads of a segmentation by passing each one to the statement group that holds its SQL.
 * An operation first takes a use of the connection, then fetches its group, which is prepared on
 * the first request, then runs it; the use ends when the method returns. Single values and vectors
 * are complete at that point. Listings come back as queries that carry a copy of their parameters
 * and read rows only when iterated, each step taking a use of its own, so they work only until
 * close().
 */
#include "Sqlite3SegmentationReadTransaction.h"

namespace zv::storage {

// Takes over the lock by moving it into a new state, which the context and the returned queries
// then share. No statement is prepared here, so a transaction opened and closed without a read
// prepares none at all.
Sqlite3SegmentationReadTransaction::Sqlite3SegmentationReadTransaction(sqlite3* db,
                                                                       std::shared_ptr<TransactionLock> lock)
    : m_context(
        std::make_unique<ReadTransactionContext>(db, std::make_shared<TransactionState>(std::move(lock), false)))
{
}

Sqlite3SegmentationReadTransaction::~Sqlite3SegmentationReadTransaction()
{
    // Runs even after an explicit close(), so ending the state twice has to be harmless. Called
    // from a destructor, the virtual call reaches this class's close(), never an override further
    // down.
    close();
}

bool Sqlite3SegmentationReadTransaction::close()
{
    // Ends only the state: prepared groups remain until the context is destroyed. Queries handed
    // out earlier share this state, so their next() raises from here on. The result is true on a
    // repeated call too.
    m_context->state->end();
    return true;
}

bool Sqlite3SegmentationReadTransaction::isOpen() const
{
    // Takes no use, since that would raise on a closed transaction instead of answering false.
    return m_context->state->isOpen();
}

ResultId Sqlite3SegmentationReadTransaction::getLatestResultId()
{
    // The use must come first and have a name. After close() it raises before the group is
    // touched, so nothing is prepared for a transaction that has ended; as an unnamed temporary it
    // would end at the semicolon, before the statement runs. The same holds for the operations
    // below.
    const auto u = use();
    return m_context->results.get()->latestId();
}

MetricEntry Sqlite3SegmentationReadTransaction::getMetric(MetricId id)
{
    const auto u = use();
    return m_context->metrics.get()->metric(id);
}

std::vector<std::pair<CellIndex, double>> Sqlite3SegmentationReadTransaction::getMetricValues(ResultId resultId,
                                                                                              std::int64_t mipId,
                                                                                              PopulationId populationId,
                                                                                              MetricId metricId)
{
    // The values are collected in a vector within this use, so the caller can go on reading them
    // after close().
    const auto u = use();
    return m_context->metrics.get()->values(resultId, mipId, populationId, metricId);
}

std::optional<stats::Stats> Sqlite3SegmentationReadTransaction::getMetricPerWellValue(ResultId resultId,
                                                                                      std::int64_t mipId,
                                                                                      PopulationId populationId,
                                                                                      MetricId metricId)
{
    const auto u = use();
    // An empty optional passes through unchanged, which keeps a missing value distinct from
    // statistics that are zero.
    return m_context->metrics.get()->perWellValue(resultId, mipId, populationId, metricId);
}

SegmentationQuery<EventEntry> Sqlite3SegmentationReadTransaction::getEvents(ResultId resultId)
{
    const auto u = use();
    // The group stores resultId in its prototype, and makeQuery() copies the prototype before the
    // use ends. After getEvents(3) and then getEvents(5), the first query therefore still lists
    // result 3.
    return makeQuery(m_context->events.get()->query(resultId));
}

AcquisitionMetadataEntry Sqlite3SegmentationReadTransaction::getAcquisitionMetadata()
{
    const auto u = use();
    return m_context->acquisitionMetadata.get()->load();
}

ResultEntry Sqlite3SegmentationReadTransaction::getResult(ResultId resultId)
{
    const auto u = use();
    return m_context->results.get()->get(resultId);
}

std::optional<ResultId> Sqlite3SegmentationReadTransaction::getParentResultId(ResultId resultId)
{
    const auto u = use();
    return m_context->results.get()->parentId(resultId);
}

SegmentationQuery<ResultEntry> Sqlite3SegmentationReadTransaction::getAllResults()
{
    const auto u = use();
    return makeQuery(m_context->results.get()->all());
}

SegmentationQuery<LocationInfo> Sqlite3SegmentationReadTransaction::getResultLocations(ResultId resultId)
{
    const auto u = use();
    return makeQuery(m_context->locations.get()->locationsOfResult(resultId));
}

SegmentationQuery<LocationInfo> Sqlite3SegmentationReadTransaction::getAllLocations()
{
    const auto u = use();
    // Comes from the same group as the per-result listing, so calling both prepares that group
    // once.
    return makeQuery(m_context->locations.get()->allLocations());
}

SegmentationQuery<CycleLocation> Sqlite3SegmentationReadTransaction::getResultCycleLocations(ResultId resultId)
{
    const auto u = use();
    return makeQuery(m_context->locations.get()->cyclesAndLocationsOfResult(resultId));
}

SegmentationQuery<CycleLocation> Sqlite3SegmentationReadTransaction::getAllCycleLocations()
{
    const auto u = use();
    return makeQuery(m_context->locations.get()->cyclesAndLocations());
}

SegmentationQuery<GroupLocationEntry> Sqlite3SegmentationReadTransaction::getGroupLocations(ResultId resultId)
{
    const auto u = use();
    return makeQuery(m_context->groups.get()->groupsOfResult(resultId));
}

std::int64_t Sqlite3SegmentationReadTransaction::countPopulations(ResultId resultId)
{
    const auto u = use();
    return m_context->populations.get()->count(resultId);
}

SegmentationQuery<ImageExportSettingsEntry> Sqlite3SegmentationReadTransaction::getImagesExportSettings(
    ResultId resultId, PopulationId populationId)
{
    const auto u = use();
    return makeQuery(m_context->imagesExportSettings.get()->query(resultId, populationId));
}

SegmentationQuery<MetricsExportSettingsEntry> Sqlite3SegmentationReadTransaction::getMetricsExportSettings(
    ResultId resultId, PopulationId populationId)
{
    const auto u = use();
    return makeQuery(m_context->metricsExportSettings.get()->query(resultId, populationId));
}

bool Sqlite3SegmentationReadTransaction::hasFluoImages()
{
    const auto u = use();
    return m_context->fluo.get()->hasAnyFluo();
}

std::vector<PopulationEntry> Sqlite3SegmentationReadTransaction::getBioPopulations(ResultId resultId)
{
    const auto u = use();
    return m_context->bioPopulations.get()->populations(resultId);
}

std::vector<std::pair<FluoChannel, FluoChannelResponse>>
Sqlite3SegmentationReadTransaction::getPopulationChannelResponses(ResultId resultId, PopulationId populationId)
{
    const auto u = use();
    return m_context->bioPopulations.get()->channels(resultId, populationId);
}

SegmentationQuery<MipEntry> Sqlite3SegmentationReadTransaction::getAllMipsInFile()
{
    const auto u = use();
    return makeQuery(m_context->mips.get()->all());
}

std::vector<std::int64_t> Sqlite3SegmentationReadTransaction::getMaskObjectIndices(ResultId resultId,
                                                                                   PopulationId populationId,
                                                                                   MaskId maskId)
{
    const auto u = use();
    // The group expects the mask before the population, the reverse of this method's own order;
    // keep the swap when editing either signature.
    return m_context->masks.get()->objectIndexes(resultId, maskId, populationId);
}

FluoChannel Sqlite3SegmentationReadTransaction::getFluoChannel(ChannelId channelId)
{
    const auto u = use();
    return m_context->fluo.get()->channelOf(channelId);
}

ChannelId Sqlite3SegmentationReadTransaction::getChannelId(const FluoChannel& channel)
{
    const auto u = use();
    // Uses the same group as getFluoChannel(), for the lookup in the other direction.
    return m_context->fluo.get()->channelIdOf(channel);
}

SegmentationQuery<MipMaskEntry> Sqlite3SegmentationReadTransaction::getMipsAndMasks(ResultId resultId,
                                                                                    PopulationId populationId)
{
    const auto u = use();
    return makeQuery(m_context->masks.get()->mipsAndMasks(resultId, populationId));
}

SegmentationQuery<MetricInfo> Sqlite3SegmentationReadTransaction::getMetricsInfoForMetric(ResultId resultId,
                                                                                          LocationId locationId,
                                                                                          PopulationId populationId,
                                                                                          MetricId metricId)
{
    const auto u = use();
    return makeQuery(m_context->metrics.get()->metricInfosOfMetric(resultId, locationId, populationId, metricId));
}

SegmentationQuery<MetricInfo> Sqlite3SegmentationReadTransaction::getMetricsInfo(ResultId resultId,
                                                                                 LocationId locationId,
                                                                                 PopulationId populationId)
{
    const auto u = use();
    return makeQuery(m_context->metrics.get()->metricInfosAtLocation(resultId, locationId, populationId));
}

SegmentationQuery<MetricInfo> Sqlite3SegmentationReadTransaction::getMetricsInfoForPopulation(ResultId resultId,
                                                                                              PopulationId populationId)
{
    const auto u = use();
    // The widest of the three metric listings: it passes on a result and a population alone, where
    // getMetricsInfo() adds a location and getMetricsInfoForMetric() a location and a metric.
    return makeQuery(m_context->metrics.get()->metricInfos(resultId, populationId));
}

std::int64_t Sqlite3SegmentationReadTransaction::countMasks(ResultId resultId, PopulationId populationId)
{
    const auto u = use();
    return m_context->masks.get()->count(resultId, populationId);
}

} // namespace zv::storage
