/*
 * Writes results, images, groups, populations, masks and metrics inside one SQL transaction. The
 * constructor begins it, the writing methods pass their rows to the statement objects in
 * m_context, and commit and rollback both run through end, which also ends the shared state.
 * Lookups raise for a missing row, and the getOrInsert helpers turn that into an insert, so
 * locations, measure points and colormaps are reused between rows. What was written lasts only if
 * commit succeeds.
 */
#include "Sqlite3SegmentationWriteTransaction.h"

#include <record_store/detail/RaiseError.h>

#include <definitions/fluo/FluoChannel.h>
#include <foundation/DateTime.h>
#include <logging/Logger.h>
#include <zvmath/Statistics.h>

#include <QCoreApplication>

#include <sqlite3.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <tuple>

namespace zv::storage {

namespace {

using detail::raiseRuntimeError;

/// Population standard deviation of all samples, in double; 0 without samples.
template <class T>
double imageStdDev(const T* samples, std::size_t count)
{
    // Keeps the divisions below from dividing by zero for an image without pixels.
    if (count == 0)
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += double(samples[i]);
    // Two passes: the mean first, then the squared deviations, divided by the count and not by
    // count - 1. The samples 2, 4, 4, 4, 5, 5, 7, 9 have mean 5 and squares summing to 32, and 32
    // / 8 = 4 gives 2.
    const double mean = sum / double(count);
    double squares = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double deviation = double(samples[i]) - mean;
        squares += deviation * deviation;
    }
    return std::sqrt(squares / double(count));
}

// A negative dimension counts as 0, since converting it to size_t would give a huge count and send
// imageStdDev past the end of the samples. Each factor is converted before the multiplication, so
// with a 64-bit size_t 70000 x 70000 gives 4900000000 instead of overflowing int.
template <class Frame>
std::size_t planeSize(const Frame& frame)
{
    return std::size_t(std::max(frame.dims()[0], 0)) * std::size_t(std::max(frame.dims()[1], 0));
}

} // namespace

// The lock must already be held by the calling thread: writeTransaction takes it and passes it in,
// and the state made here keeps it for the transaction.
Sqlite3SegmentationWriteTransaction::Sqlite3SegmentationWriteTransaction(sqlite3* db,
                                                                         std::shared_ptr<TransactionLock> lock)
    : m_context(
        std::make_unique<WriteTransactionContext>(db, std::make_shared<TransactionState>(std::move(lock), true)))
{
    const auto u = use();
    if (!m_context->transactionStatements.get()->begin())
        throw std::runtime_error("Could not start transaction");
}

Sqlite3SegmentationWriteTransaction::~Sqlite3SegmentationWriteTransaction()
{
    if (isOpen()) {
        logger::getLogger(detail::STORAGE_LOGGER)
            ->critical("{}:{} A transaction should never be closed by its destructor", ZV_HERE);
        // A destructor must not let an exception out, as that would terminate the program.
        try {
            rollback();
        } catch (const std::exception&) {
            // The file was closed under the transaction: the rollback has ended it all the same.
        }
    }
}

bool Sqlite3SegmentationWriteTransaction::end(bool commit)
{
    // A repeated call does nothing and returns true, also a commit after a rollback. True then
    // means that nothing was left to end, not that data was written.
    if (!isOpen())
        return true;
    bool done = false;
    try {
        const auto u = use();
        auto* statements = m_context->transactionStatements.get();
        done = commit ? statements->commit() : statements->rollback();
        // A refused COMMIT (another connection still reads the file, say) leaves the SQL
        // transaction open with its lock on the file: roll it back, so the file is as it was
        // before the transaction and other connections can use it again. The caller still
        // learns that the commit failed.
        if (!done && commit && sqlite3_get_autocommit(m_context->db) == 0) {
            logger::getLogger(detail::STORAGE_LOGGER)
                ->error("{}:{} The commit was refused; the transaction is rolled back", ZV_HERE);
            statements->rollback();
        }
    } catch (...) {
        // The state ends on the failing path too, otherwise isOpen would stay true and
        // waitUntilClosed would run into its timeout. The use taken in the try block has been
        // released by now on both paths.
        m_context->state->end();
        throw;
    }
    m_context->state->end();
    return done;
}

bool Sqlite3SegmentationWriteTransaction::rollback()
{
    return end(false);
}

bool Sqlite3SegmentationWriteTransaction::commit()
{
    return end(true);
}

bool Sqlite3SegmentationWriteTransaction::isOpen()
{
    return m_context->state->isOpen();
}

bool Sqlite3SegmentationWriteTransaction::waitUntilClosed(std::chrono::milliseconds timeout)
{
    return m_context->state->waitUntilEnded(timeout);
}

// Only looks up, and raises for an unknown address. It doesn't call use itself, so its callers
// must hold one. Methods that need the location to exist already call this; those that may create
// it call getOrInsertLocation.
LocationId Sqlite3SegmentationWriteTransaction::findLocationId(const Location& location)
{
    return m_context->locations.get()
        ->locationByAddress(location.well().x().value(), location.well().y().value(),
                            location.numberWithinWell().value())
        .locationId;
}

// The centre offset is stored on insert but isn't part of the lookup. A location already in the
// file keeps its stored offset, even when the one passed in has another.
LocationId Sqlite3SegmentationWriteTransaction::getOrInsertLocation(const Location& location)
{
    try {
        return findLocationId(location);
    } catch (const std::exception&) {
        return m_context->locations.get()->insertLocation(
            location.well().x().value(), location.well().y().value(), location.centerOffset().coord(Axis::X).count(),
            location.centerOffset().coord(Axis::Y).count(), location.numberWithinWell().value());
    }
}

// Each location id and cycle share one measure point, so a MIP and the fluo images of the same
// moment hang on the same row. Only RuntimeError is taken as missing; other exceptions pass
// through without an insert.
std::int64_t Sqlite3SegmentationWriteTransaction::getOrInsertMeasurePoint(LocationId locationId, CycleId cycle)
{
    try {
        return m_context->measurePoints.get()->find(locationId, cycle);
    } catch (const RuntimeError&) {
        return m_context->measurePoints.get()->insert(locationId, cycle);
    }
}

// A colormap that find recognises is reused, so populations with the same one refer to a single
// row.
std::int64_t Sqlite3SegmentationWriteTransaction::getOrInsertColormap(const Colormap& colormap)
{
    try {
        return m_context->colormaps.get()->find(colormap);
    } catch (const RuntimeError&) {
        logger::getLogger(detail::STORAGE_LOGGER)->trace("{}:{} New colormap added", ZV_HERE);
        return m_context->colormaps.get()->insert(colormap);
    }
}

bool Sqlite3SegmentationWriteTransaction::setAcquisitionMetadata(
    const AcquisitionSettings& settings, const CalibQualitiesList& calibQualities, double gridscanOverlap,
    const boost::local_time::local_date_time& acquisitionDate, const acquisition::PauseInformationList& pausesInfo)
{
    const auto u = use();
    return m_context->acquisitionMetadata.get()->store(settings, calibQualities, gridscanOverlap, acquisitionDate,
                                                       pausesInfo);
}

ResultEntry Sqlite3SegmentationWriteTransaction::addResult(const std::string& name,
                                                           const ResultEntry::Protocol& protocol,
                                                           const CycleRange& cycleRange,
                                                           const std::optional<ResultId>& parentId,
                                                           const std::optional<std::string>& specificParams)
{
    const auto u = use();
    auto* results = m_context->results.get();
    // Creation time, application name and software version are set here and can't be chosen by the
    // caller.
    const ResultId id = results->insert(name, protocol, cycleRange, currentDateTime(),
                                        QCoreApplication::applicationName().toStdString(),
                                        VersionNumber::currentVersion, parentId, specificParams);
    // Read back from the database, so the caller gets the entry as it was stored, with the new id
    // and the values filled in above.
    return results->get(id);
}

bool Sqlite3SegmentationWriteTransaction::deleteResult(ResultId id)
{
    const auto u = use();
    return m_context->results.get()->remove(id);
}

// The order follows the references: the location first, then the measure point that needs its id,
// then the MIP that needs both. Returns the location id and the MIP id.
std::pair<LocationId, std::int64_t> Sqlite3SegmentationWriteTransaction::addMip(const Location& location, CycleId cycle,
                                                                                const framedata::RIPlane& mip)
{
    const auto u = use();
    const LocationId locationId = getOrInsertLocation(location);
    MipEntry entry;
    entry.measurePointId = getOrInsertMeasurePoint(locationId, cycle);
    entry.locationId = locationId;
    entry.cycle = cycle;
    entry.image = mip;
    // Computed from the pixels here, so the stored value always belongs to the stored image.
    entry.stdDev = imageStdDev(mip.data(), planeSize(mip));
    return {locationId, m_context->mips.get()->insert(entry)};
}

// Location, cycle and channel come from the annotations of the image itself, so they have to be
// right before the call; there is no argument to override them.
std::pair<LocationId, std::int64_t> Sqlite3SegmentationWriteTransaction::addFluo(const framedata::FluoImage& fluo)
{
    const auto u = use();
    const auto& annotations = fluo.annotations();
    const FluoChannel channel = annotations.params().fluoChannel();
    const CycleId cycle(annotations.cycleNumber().value());
    // Resolved ahead of the location, so a channel that can't be resolved raises before any row is
    // added.
    const ChannelId channelId = m_context->fluo.get()->channelIdOf(channel);
    const LocationId locationId = getOrInsertLocation(annotations.location());
    FluoEntry entry;
    entry.std = imageStdDev(fluo.data(), planeSize(fluo));
    entry.measurePointId = getOrInsertMeasurePoint(locationId, cycle);
    entry.locationId = locationId;
    entry.cycle = cycle;
    entry.channelId = channelId;
    entry.image = fluo;
    return {locationId, m_context->fluo.get()->insertFluo(entry)};
}

std::int64_t Sqlite3SegmentationWriteTransaction::addGroup(const std::string& name, ResultId resultId,
                                                           const ListProperty<Location>& locations)
{
    const auto u = use();
    // Refused before the group is inserted, so no empty group is left in the transaction.
    if (locations.size() == 0)
        raiseRuntimeError(ZV_HERE, "Failed to insert group: " + name + " because the list of locations is empty");
    auto* groups = m_context->groups.get();
    const std::int64_t groupId = groups->insertGroup(name, resultId);
    // Locations the file doesn't know yet are created here, whereas setGroupLocations raises for
    // them.
    for (std::size_t i = 0; i < locations.size(); ++i)
        groups->addLocationToGroup(groupId, getOrInsertLocation(locations[i]));
    return groupId;
}

std::int64_t Sqlite3SegmentationWriteTransaction::renameGroup(std::int64_t groupId, const std::string& name)
{
    const auto u = use();
    return m_context->groups.get()->renameGroup(groupId, name);
}

// Replaces the whole list: the old relations are removed, then the new ones added one by one. An
// empty list is accepted and leaves the group without locations, unlike in addGroup.
std::int64_t Sqlite3SegmentationWriteTransaction::setGroupLocations(std::int64_t groupId,
                                                                    const ListProperty<Location>& locations)
{
    const auto u = use();
    try {
        auto* groups = m_context->groups.get();
        groups->clearGroupLocations(groupId);
        for (std::size_t i = 0; i < locations.size(); ++i)
            groups->addLocationToGroup(groupId, findLocationId(locations[i]));
    } catch (const std::exception&) {
        // The clearing and the additions made so far stay in the transaction. If the third of five
        // locations is unknown, the group now holds the first two, and only a rollback brings the
        // old list back.
        raiseRuntimeError(ZV_HERE,
                          "Failed to update the group-location relations of group id: " + std::to_string(groupId));
    }
    return groupId;
}

bool Sqlite3SegmentationWriteTransaction::deleteGroup(std::int64_t groupId)
{
    const auto u = use();
    return m_context->groups.get()->deleteGroup(groupId);
}

// Writes up to four rows: the colormap if it is new, the population, its metrics export settings
// and, if wanted, its images export settings. The colormap comes first because the population
// refers to its id.
PopulationId Sqlite3SegmentationWriteTransaction::addPopulation(PopulationId id, const std::string& name,
                                                                const std::string& metricExportName, ResultId resultId,
                                                                const Colormap& colormap, bool computeCount,
                                                                bool exportSingleMetrics, bool exportFovMetrics,
                                                                bool exportMips, bool exportMasks, bool exportOverlays)
{
    const auto u = use();
    std::optional<std::int64_t> colormapId;
    // Without colours colormapId stays empty, and the population is stored without a colormap.
    if (colormap.colors().empty())
        logger::getLogger(detail::STORAGE_LOGGER)
            ->trace("{}:{} The population {}:{} doesn't have any colormap", ZV_HERE, name, id);
    else
        colormapId = getOrInsertColormap(colormap);
    // The rows below and the caller use the number that insert returns, not the id that was passed
    // in.
    const PopulationId number = m_context->populations.get()->insert(id, name, resultId, colormapId, computeCount);
    // This row is written even with both export flags off, while the images row needs at least one
    // of its three flags. Both are stored without a filtering result or population.
    m_context->metricsExportSettings.get()->insert(resultId, number, std::nullopt, std::nullopt, metricExportName,
                                                   computeCount, exportSingleMetrics, exportFovMetrics);
    if (exportMips || exportMasks || exportOverlays)
        m_context->imagesExportSettings.get()->insert(resultId, number, std::nullopt, std::nullopt, exportMips,
                                                      exportMasks, exportOverlays);
    return number;
}

// A RuntimeError from the insert becomes false, so the caller has to look at the return value. use
// stands outside the try, so what it raises still reaches the caller.
bool Sqlite3SegmentationWriteTransaction::addImagesExportSettings(
    ResultId resultId, PopulationId populationId, const std::optional<ResultId>& filteringResultId,
    const std::optional<PopulationId>& filteringPopulationId, bool exportMips, bool exportMasks, bool exportOverlays)
{
    const auto u = use();
    try {
        std::optional<std::int64_t> filteringResult;
        std::optional<std::int64_t> filteringPopulation;
        // Each filter is unwrapped separately, so one may be given without the other.
        if (filteringResultId)
            filteringResult = filteringResultId->value();
        if (filteringPopulationId)
            filteringPopulation = filteringPopulationId->value();
        return m_context->imagesExportSettings.get()->insert(
            resultId, populationId, filteringResult, filteringPopulation, exportMips, exportMasks, exportOverlays);
    } catch (const RuntimeError&) {
        return false;
    }
}

// Both filter ids are required here, unlike in addImagesExportSettings. The rows without a filter
// come from addPopulation.
bool Sqlite3SegmentationWriteTransaction::addMetricsExportSettings(
    ResultId resultId, PopulationId populationId, ResultId filteringResultId, PopulationId filteringPopulationId,
    const std::string& metricExportName, bool computeCount, bool exportSingleMetrics, bool exportFovMetrics)
{
    const auto u = use();
    try {
        m_context->metricsExportSettings.get()->insert(resultId, populationId, filteringResultId.value(),
                                                       filteringPopulationId.value(), metricExportName, computeCount,
                                                       exportSingleMetrics, exportFovMetrics);
        return true;
    } catch (const RuntimeError&) {
        return false;
    }
}

MaskId Sqlite3SegmentationWriteTransaction::addMask(ResultId resultId, const Location& location, CycleId cycle,
                                                    PopulationId populationId, const std::string& groupParamValue,
                                                    const MaskImage& mask)
{
    const auto u = use();
    LocationId locationId;
    try {
        // The location has to be in the file already, for instance from addMip; a mask never
        // creates one. The lookup goes by address alone and doesn't involve the result.
        locationId = findLocationId(location);
    } catch (const std::exception& e) {
        raiseRuntimeError(ZV_HERE, "Location " + location.str() + " is not related to result "
                                       + std::to_string(resultId.value()) + ": " + e.what());
    }
    return m_context->masks.get()->insert(resultId, locationId, cycle, populationId, groupParamValue, mask);
}

// Attaches objects to a mask of the result or, if it has none, of its parent. The parent's mask is
// used as it is and no copy is made for the result.
void Sqlite3SegmentationWriteTransaction::addMaskObjects(ResultId resultId, PopulationId objectsPopulationId,
                                                         PopulationId maskPopulationId, Location location,
                                                         CycleId cycle,
                                                         const std::unordered_set<std::int64_t>& objectIndexes)
{
    const auto u = use();
    const LocationId locationId = findLocationId(location);
    auto* masks = m_context->masks.get();
    MaskId maskId = masks->findId(resultId, maskPopulationId, locationId, cycle);
    // findId reports a missing mask as -1, so both searches have to test the value; an unchecked
    // -1 would be stored as the mask id of the objects.
    if (maskId.value() == -1) {
        logger::getLogger(detail::STORAGE_LOGGER)
            ->debug("{}:{} No mask for location {} and cycle {}, trying in the parent result", ZV_HERE, location.str(),
                    cycle.value());
        const std::optional<ResultId> parent = m_context->results.get()->parentId(resultId);
        if (!parent)
            raiseRuntimeError(ZV_HERE, "Unable to insert mask object because segmentation_result with id "
                                           + std::to_string(resultId.value()) + " do not have parent.");
        maskId = masks->findId(*parent, maskPopulationId, locationId, cycle);
        if (maskId.value() == -1)
            raiseRuntimeError(ZV_HERE, "No mask for location " + location.str() + " and cycle "
                                           + std::to_string(cycle.value()) + " in both result and parent");
    }
    // The rows carry the given result even when the mask is the parent's. For result 7 with the
    // mask in parent 4, each row names result 7 and the mask id found in 4. An empty set adds no
    // rows, but the mask must exist all the same.
    for (const std::int64_t objectIndex : objectIndexes)
        masks->insertObject(resultId, maskId, objectsPopulationId, objectIndex);
}

void Sqlite3SegmentationWriteTransaction::setMetrics(const std::vector<MetricEntry>& metrics,
                                                     const VersionNumber& version)
{
    const auto u = use();
    m_context->metrics.get()->update(metrics, version, *m_context->schema.get());
}

// Stores the single values, then derives one row of statistics for each combination of result,
// MIP, population and metric. The statistics cover only the values of this call, so all values of
// a combination belong in the same call.
void Sqlite3SegmentationWriteTransaction::storeMetrics(const std::vector<MetricValueEntry>& values)
{
    const auto u = use();
    m_context->metrics.get()->insertValues(values);

    using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
    std::map<Key, std::vector<double>> groups;
    for (const MetricValueEntry& value : values)
        groups[Key(value.resultId.value(), value.mipId, value.populationId.value(), value.metricId.value())].push_back(
            value.value);

    std::vector<MetricPerWellEntry> perWell;
    perWell.reserve(groups.size());
    for (const auto& [key, groupValues] : groups) {
        MetricPerWellEntry entry;
        // The positions must match the order used to build Key above. All four parts have the same
        // type, so a mix-up would compile and store the numbers under wrong ids.
        entry.resultId = ResultId(std::get<0>(key));
        entry.mipId = std::get<1>(key);
        entry.populationId = PopulationId(std::get<2>(key));
        entry.metricId = MetricId(std::get<3>(key));
        entry.stats = stats::computeStatistics(groupValues);
        perWell.push_back(entry);
    }
    storeMetricsPerWell(perWell);
}

void Sqlite3SegmentationWriteTransaction::storeMetricsPerWell(const std::vector<MetricPerWellEntry>& values)
{
    const auto u = use();
    m_context->metrics.get()->insertPerWellValues(values);
}

void Sqlite3SegmentationWriteTransaction::addEvents(const std::vector<EventEntry>& events)
{
    const auto u = use();
    m_context->events.get()->insert(events);
}

// Returns true or raises, never false, unlike the export settings methods. The channel is resolved
// to its id first, because the response is stored under that id.
bool Sqlite3SegmentationWriteTransaction::addPopulationResponse(
    ResultId resultId, PopulationId populationId, const std::pair<FluoChannel, FluoChannelResponse>& response)
{
    const auto u = use();
    const ChannelId channelId = m_context->fluo.get()->channelIdOf(response.first);
    if (m_context->bioPopulations.get()->insert(resultId, populationId, channelId.value(), response.second))
        return true;
    raiseRuntimeError(ZV_HERE, "Could not add channel " + fluoChannelDisplayName(response.first) + " for population "
                                   + std::to_string(populationId.value()) + " and result_id "
                                   + std::to_string(resultId.value()));
}

} // namespace zv::storage
