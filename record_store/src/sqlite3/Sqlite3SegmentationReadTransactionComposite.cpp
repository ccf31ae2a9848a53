// Composite read operations: lookups of locations and measure points, fallbacks to a parent
// result (one level), existence questions and the acquisition settings of a result.

#include "Sqlite3SegmentationReadTransaction.h"

#include <record_store/detail/RaiseError.h>

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zv::storage {

namespace {

/// The cycles of the range, bounded by what the file holds (the range's ends come from callers
/// and from the file's results): every cycle of a range no longer than the file's count of
/// measure points, else the stored cycles within it. Ascending; empty for a reversed range or a
/// stride below 1.
std::vector<std::int64_t> cyclesIn(ReadTransactionContext& context, const CycleRange& range)
{
    std::vector<std::int64_t> cycles;
    // This return also protects the modulo further down: a stride below 1 counts as no cycles, so
    // a stride of 0 never gets there.
    const std::uint64_t count = range.nbCycles();
    if (count == 0)
        return cycles;
    // The sums are done unsigned, so stepping through a range near the limits of int64_t wraps
    // instead of overflowing, and the cast back gives the signed cycle. With first -2 and stride
    // 3, k = 1 gives 1.
    const auto first = static_cast<std::uint64_t>(range.first);
    const auto stride = static_cast<std::uint64_t>(range.stride);
    auto* points = context.measurePoints.get();
    // Listing a short range costs less than a walk through every measure point.
    if (count <= static_cast<std::uint64_t>(std::max<std::int64_t>(points->count(), 0))) {
        cycles.reserve(count);
        // With first 2, stride 4 and a count of 3 this lists 2, 6 and 10, whether or not the file
        // holds anything at those cycles. Callers have to cope with cycles that have no measure
        // point.
        for (std::uint64_t k = 0; k < count; ++k)
            cycles.push_back(static_cast<std::int64_t>(first + k * stride));
        return cycles;
    }
    for (const std::int64_t cycle : points->cyclesBetween(range.first, range.last)) {
        // The lower bound is tested first because the unsigned difference would wrap for a cycle
        // before the start. With first 5 and stride 3, cycle 11 is kept (6 % 3 is 0) and cycle 12
        // is dropped (7 % 3 is 1).
        if (cycle >= range.first && (static_cast<std::uint64_t>(cycle) - first) % stride == 0)
            cycles.push_back(cycle);
    }
    return cycles;
}

/// The measure point of a location id and cycle; raises when the pair has none.
std::int64_t measurePointOf(ReadTransactionContext& context, LocationId locationId, CycleId cycle)
{
    return context.measurePoints.get()->find(locationId, cycle);
}

/// Whether the location id has a MIP at the cycle; false for any failure, as hasMip.
bool hasMipAt(ReadTransactionContext& context, LocationId locationId, CycleId cycle)
{
    try {
        // lookup answers a missing pair with an empty value where find raises, so an absent
        // measure point gives false here without an exception.
        const auto measurePoint = context.measurePoints.get()->lookup(locationId, cycle);
        return measurePoint && context.mips.get()->exists(*measurePoint);
    } catch (const std::exception&) {
        // A failed read and an absent MIP look the same to the caller, so false must not be taken
        // as proof that the file was readable.
        return false;
    }
}

// Adds behind what output already holds, so the order of the calls decides the order of the
// combined list. The iteration stands before its first entry, which is why next is asked ahead of
// each current.
template <class Entry, class Provider>
void appendAll(std::vector<Entry>& output, Provider* provider)
{
    auto iteration = provider->snapshot()->clone();
    while (iteration->next())
        output.push_back(iteration->current());
}

} // namespace

// The parent's metrics come first, then those of the result itself. Nothing is merged: a metric
// that both results carry appears twice, and a result without a parent yields just its own.
std::vector<MetricEntry> Sqlite3SegmentationReadTransaction::getResultMetrics(ResultId resultId,
                                                                              PopulationId populationId)
{
    // The value returned by use is kept in a named local so that it lasts until the method
    // returns. Methods here call one another while holding it, as getSourceMask does with
    // getLocationId, so use has to allow nesting on one thread.
    const auto u = use();
    auto* metrics = m_context->metrics.get();
    std::vector<MetricEntry> entries;
    if (const auto parent = m_context->results.get()->parentId(resultId))
        appendAll(entries, metrics->metricsOfResult(*parent, populationId));
    appendAll(entries, metrics->metricsOfResult(resultId, populationId));
    return entries;
}

// Asks the result first and its parent only when that gives no values at all; the two sets are
// never mixed. A result without a parent and without values yields an empty list, not an
// exception.
std::vector<std::pair<CellIndex, double>> Sqlite3SegmentationReadTransaction::getBioPopulationMetricValues(
    ResultId resultId, PopulationId bioPopulationId, PopulationId aiPopulationId, std::int64_t mipId, MetricId metricId)
{
    const auto u = use();
    auto* metrics = m_context->metrics.get();
    auto values = metrics->filteredValues(resultId, resultId, aiPopulationId, bioPopulationId, mipId, metricId);
    if (!values.empty())
        return values;
    const auto parent = m_context->results.get()->parentId(resultId);
    if (!parent)
        return values;
    // Just the first argument changes to the parent. The second stays the result asked about, so
    // swapping both would ask a different question.
    return metrics->filteredValues(*parent, resultId, aiPopulationId, bioPopulationId, mipId, metricId);
}

// Narrows the file's acquisition settings to what one result covers: the locations with a MIP in
// at least one of its cycles, and the areas that hold those locations. It works in two passes,
// first collecting locations and area names, then filtering the areas. Everything else in the
// settings is carried over.
AcquisitionSettings Sqlite3SegmentationReadTransaction::getAcquisitionSettingsForResult(ResultId resultId)
{
    const auto u = use();
    const AcquisitionSettings settings = getAcquisitionMetadata().settings;
    const acquisition::ParametrizedAreaList areas(settings.areas());
    const CycleRange range = getResult(resultId).cycleRange;
    // No acquisition has cycles beyond the cycle numbers: such a result was not written by this software.
    if (!range.endsAreCycleNumbers())
        detail::raiseRuntimeError(ZV_HERE, "Corrupt segmentation file: result " + std::to_string(resultId.value())
                                               + " has " + range.str() + ", beyond the cycle numbers 0 to "
                                               + std::to_string(CycleRange::LAST_CYCLE_NUMBER));
    std::vector<CycleId> cycles;
    // The casts keep just the low 32 bits, so a stored cycle of 4294967297 would turn into 1. That
    // is why the range has to pass the check above before this loop runs.
    for (const std::int64_t cycle : cyclesIn(*m_context, range))
        cycles.emplace_back(static_cast<int>(static_cast<std::uint32_t>(cycle)));

    // Gathered first: a list property copies all its children on every append.
    std::vector<Location> locations;
    // Areas are recognised by name in the second pass, so areas sharing a name are kept or dropped
    // together.
    std::set<std::string> areaNames;
    for (const Location& location : settings.locations()) {
        // hasMip for each cycle, with the location looked up once: a location missing from the
        // file has no MIP in any cycle.
        std::optional<LocationId> locationId;
        try {
            locationId = getLocationId(location);
        } catch (const std::exception&) {
            continue;
        }
        // The loop ends at the first cycle with a MIP, so a location is added once however many
        // cycles it has. With cycles 0, 1 and 2 and MIPs at 1 and 2, it is added at 1 and cycle 2
        // is not asked about. A location without a MIP in any cycle drops out.
        for (const CycleId cycle : cycles) {
            if (!hasMipAt(*m_context, *locationId, cycle))
                continue;
            locations.push_back(location);
            const auto area = settings.areas().areaForLocation(location);
            if (area == settings.areas().end()) {
                // Reading through the end would be undefined; the caller is told which location.
                const std::string message = "No area holds location " + location.str();
                detail::raise<std::out_of_range>(ZV_HERE, message);
            }
            areaNames.insert(area->areaName().value());
            break;
        }
    }

    // Walking the area list again, rather than the set of names, keeps the areas in the order of
    // the settings instead of sorted by name.
    std::vector<acquisition::ParametrizedArea> kept;
    for (const acquisition::ParametrizedArea& area : areas) {
        if (areaNames.count(area.areaName().value()) != 0)
            kept.push_back(area);
    }
    // The arguments go by position. The locations and the areas are the two that differ from the
    // file's settings, so a new field in the settings has to be passed on here as well or it is
    // lost for the result.
    return AcquisitionSettings(
        AcquisitionSettings::Seconds(settings.measurementPeriod().value()), settings.measurementNumber().value(),
        settings.lastKnownCycle().value(), settings.mountingMediumName().value(), settings.mountingMediumRI().value(),
        settings.forceCalibration().value(), settings.savePath().value(), LocationList(locations), settings.wellplate(),
        settings.doAutofocus().value(), acquisition::ParametrizedAreaList(kept));
}

// A location is identified by the x and y of its well and its number within the well. Its centre
// offset plays no part, so two locations that differ only there get the same id. The existence
// questions below count on a raise for an unknown address and turn it into false.
LocationId Sqlite3SegmentationReadTransaction::getLocationId(const Location& location)
{
    const auto u = use();
    return m_context->locations.get()
        ->locationByAddress(location.well().x().value(), location.well().y().value(),
                            location.numberWithinWell().value())
        .locationId;
}

// With includeParent the parent's populations stand ahead of the result's own. Populations with
// the same id in both results are both listed.
std::vector<PopulationEntry> Sqlite3SegmentationReadTransaction::getPopulations(ResultId resultId, bool includeParent)
{
    const auto u = use();
    auto* populations = m_context->populations.get();
    std::vector<PopulationEntry> entries;
    if (includeParent) {
        if (const auto parent = m_context->results.get()->parentId(resultId))
            appendAll(entries, populations->forResult(*parent));
    }
    appendAll(entries, populations->forResult(resultId));
    return entries;
}

// Reports a missing population through an entry with id -1 and an empty name, not by raising, so
// callers have to test the id. Any std::exception from the first lookup counts as missing, a
// failed read included.
PopulationEntry Sqlite3SegmentationReadTransaction::getPopulation(ResultId resultId, PopulationId populationId,
                                                                  bool fallBackToParent)
{
    const auto u = use();
    try {
        return m_context->populations.get()->get(resultId, populationId);
    } catch (const std::exception&) {
        if (!fallBackToParent)
            return PopulationEntry{PopulationId(-1), std::string(), false};
    }
    // This stands outside the try, so a failure to read the parent reaches the caller.
    const auto parent = getParentResultId(resultId);
    // Passing false ends the search after one level. For result 7 with parent 3, population 2 is
    // looked up in 7, then in 3, and then the entry with id -1 is returned. Without a parent the
    // second lookup runs with result id -1.
    return getPopulation(parent.value_or(ResultId(-1)), populationId, false);
}

// use is called inside the try, so a transaction whose file has been closed answers false here,
// while getFluoImage raises in the same situation.
bool Sqlite3SegmentationReadTransaction::hasFluoImage(const Location& location, CycleId cycle,
                                                      const FluoChannel& channel)
{
    try {
        const auto u = use();
        auto* fluo = m_context->fluo.get();
        const ChannelId channelId = fluo->channelIdOf(channel);
        const auto measurePoint = m_context->measurePoints.get()->lookup(getLocationId(location), cycle);
        return measurePoint && fluo->fluoExists(*measurePoint, channelId);
    } catch (const std::exception&) {
        return false;
    }
}

SegmentationQuery<FluoEntry> Sqlite3SegmentationReadTransaction::getAllFluos(const LocationList& locations,
                                                                             const CycleRange& cycles)
{
    const auto u = use();
    std::vector<std::int64_t> locationIds;
    // An address the file doesn't know makes the whole call raise, before any fluo is queried; it
    // isn't skipped as in getAcquisitionSettingsForResult.
    for (const Location& location : locations)
        locationIds.push_back(getLocationId(location).value());
    return makeQuery(m_context->fluo.get()->allFluos(locationIds, cyclesIn(*m_context, cycles)));
}

// Each step needs the one before it: the address gives the location id, that id and the cycle give
// the measure point, and the measure point and the channel give the image. A missing link raises,
// so hasFluoImage is the question to ask when absence is expected.
framedata::FluoImage Sqlite3SegmentationReadTransaction::getFluoImage(const Location& location, CycleId cycle,
                                                                      const FluoChannel& channel)
{
    const auto u = use();
    auto* fluo = m_context->fluo.get();
    const ChannelId channelId = fluo->channelIdOf(channel);
    const LocationId locationId = getLocationId(location);
    return fluo->fluoEntry(measurePointOf(*m_context, locationId, cycle), locationId, cycle, channelId).image;
}

// No channel is taken: the measure point alone selects the images. A location and cycle without a
// measure point raise instead of giving an empty list.
std::vector<framedata::FluoImage> Sqlite3SegmentationReadTransaction::getFluoImages(const Location& location,
                                                                                    CycleId cycle)
{
    const auto u = use();
    return m_context->fluo.get()->fluoImages(measurePointOf(*m_context, getLocationId(location), cycle));
}

// hasMipAt already turns its own failures into false; the outer try is there for use and for the
// address lookup, which raises for an unknown location.
bool Sqlite3SegmentationReadTransaction::hasMip(const Location& location, CycleId cycle)
{
    try {
        const auto u = use();
        return hasMipAt(*m_context, getLocationId(location), cycle);
    } catch (const std::exception&) {
        return false;
    }
}

std::int64_t Sqlite3SegmentationReadTransaction::getMipId(const Location& location, CycleId cycle)
{
    const auto u = use();
    return m_context->mips.get()->mipId(measurePointOf(*m_context, getLocationId(location), cycle));
}

// Spares the address lookup of getMipId for callers that already have the location id. A cycle
// without a measure point raises in both.
std::int64_t Sqlite3SegmentationReadTransaction::getMipIdByLocationId(LocationId locationId, CycleId cycle)
{
    const auto u = use();
    return m_context->mips.get()->mipId(measurePointOf(*m_context, locationId, cycle));
}

SegmentationQuery<MipEntry> Sqlite3SegmentationReadTransaction::getAllMips(const LocationList& locations,
                                                                           const CycleRange& cycles)
{
    const auto u = use();
    // The locations are handed over as they are, where getAllFluos turns them into ids first.
    return makeQuery(m_context->mips.get()->forLocations(locations, cyclesIn(*m_context, cycles)));
}

// A missing MIP and a failed load both give an empty result and an error in the log. hasMip gives
// its answer without logging, so it suits callers that expect gaps.
std::optional<std::pair<framedata::RIPlane, double>> Sqlite3SegmentationReadTransaction::getMip(
    const Location& location, CycleId cycle)
{
    try {
        const auto u = use();
        MipEntry entry;
        entry.locationId = getLocationId(location);
        entry.measurePointId = measurePointOf(*m_context, entry.locationId, cycle);
        entry.cycle = cycle;
        // The entry passed in carries only the keys; image and standard deviation are taken from
        // the returned entry. That one isn't const, so that the image can be moved out rather than
        // copied.
        MipEntry loaded = m_context->mips.get()->load(entry);
        return std::make_pair(std::move(loaded.image), loaded.stdDev);
    } catch (const std::exception&) {
        logger::getLogger(detail::STORAGE_LOGGER)
            ->error("{}:{} Could not load MIP with location: {} and cycle: {}", ZV_HERE, location.str(), cycle.value());
        return std::nullopt;
    }
}

annotations::RIPlane Sqlite3SegmentationReadTransaction::getMipAnnotations(LocationId locationId, CycleId cycle)
{
    const auto u = use();
    return m_context->mips.get()->annotations(measurePointOf(*m_context, locationId, cycle));
}

std::pair<QImage, annotations::Annotations> Sqlite3SegmentationReadTransaction::getMipPreview(const Location& location,
                                                                                              CycleId cycle)
{
    const auto u = use();
    return m_context->mips.get()->preview(measurePointOf(*m_context, getLocationId(location), cycle));
}

bool Sqlite3SegmentationReadTransaction::hasMask(ResultId resultId, PopulationId populationId, const Location& location,
                                                 CycleId cycle)
{
    try {
        const auto u = use();
        // findId signals a missing mask with id -1, hence the comparison. The parent result isn't
        // consulted, so this can be false where getSourceMask still finds a mask.
        return m_context->masks.get()->findId(resultId, populationId, getLocationId(location), cycle).value() != -1;
    } catch (const std::exception&) {
        return false;
    }
}

// Looks in the given result only; getSourceMask is the variant that goes on to the parent. The id
// travels together with the address in LocationInfo.
MaskEntry Sqlite3SegmentationReadTransaction::getMask(ResultId resultId, PopulationId populationId,
                                                      const Location& location, CycleId cycle)
{
    const auto u = use();
    const LocationId locationId = getLocationId(location);
    return m_context->masks.get()->load(resultId, populationId, LocationInfo(locationId, location), cycle);
}

// Searches in three steps and returns the first hit. For result 7 with parent 4 and population 3,
// it tries population 3 in 7, then population 3 in 4, and at last loads the mask of population 1
// in 4. In both searches the third argument stays 7, the result asked about.
MaskEntry Sqlite3SegmentationReadTransaction::getSourceMask(ResultId resultId, PopulationId populationId,
                                                            const Location& location, CycleId cycle)
{
    const auto u = use();
    try {
        auto* masks = m_context->masks.get();
        const LocationId locationId = getLocationId(location);
        if (auto own = masks->findForPopulation(resultId, populationId, resultId, locationId, cycle))
            return std::move(*own);
        const auto parent = m_context->results.get()->parentId(resultId);
        if (!parent) {
            // Raised inside the try, so the handler at the end of the method catches it and the
            // caller gets the general message instead of this one.
            detail::raiseRuntimeError(ZV_HERE,
                                      "No source mask could be found as segmentation_result with id "
                                          + std::to_string(resultId.value()) + " and it does not have parent.",
                                      spdlog::level::debug);
        }
        if (auto inParent = masks->findForPopulation(*parent, populationId, resultId, locationId, cycle))
            return std::move(*inParent);
        // Both must exist, although only the mask of the parent's first population is returned.
        m_context->mips.get()->mipId(measurePointOf(*m_context, locationId, cycle));
        // load raises when this mask is missing too, which ends the search.
        return masks->load(*parent, PopulationId(1), LocationInfo(locationId, location), cycle);
    } catch (const RuntimeError&) {
        // Only RuntimeError is replaced by this message; other exception types pass through
        // unchanged.
        detail::raiseRuntimeError(ZV_HERE,
                                  "Failed to fetch the source mask with resultId " + std::to_string(resultId.value())
                                      + ", populationId " + std::to_string(populationId.value()) + ", loc "
                                      + location.well().wellName() + " and cycle " + std::to_string(cycle.value())
                                      + ".",
                                  spdlog::level::debug);
    }
}

Colormap Sqlite3SegmentationReadTransaction::getColormap(PopulationId populationId, ResultId resultId)
{
    const auto u = use();
    try {
        // A population that is present without a colormap ends the search here with an empty one.
        // The parent is asked only when this block raises, for instance because the lookup fails.
        if (!m_context->populations.get()->hasColormap(populationId, resultId))
            return Colormap();
        return m_context->colormaps.get()->forPopulation(populationId, resultId);
    } catch (const std::exception&) {
    }
    // A failure in the parent is swallowed as well, so the caller gets a default Colormap whenever
    // neither result supplies one.
    try {
        const auto parent = m_context->results.get()->parentId(resultId);
        if (parent)
            return m_context->colormaps.get()->forPopulation(populationId, *parent);
    } catch (const std::exception&) {
    }
    return Colormap();
}

} // namespace zv::storage
