// The record store, the read queries of its open segmentation and the iterators that stream
// large query results. Each query opens a read transaction of its own and gives it back on
// return; only the iterator queries hand theirs on to the wrapper they return.

#include "BoundTypes.h"

#include <record_store/CycleLocation.h>
#include <record_store/detail/RaiseError.h>

#include <definitions/fluo/FluoChannel.h>
#include <definitions/fluo/FluoParameters.h>
#include <foundation/PathUtils.h>
#include <logging/Logger.h>

#include <pybind11/stl.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zv::python::record_store {

using namespace zv::storage;

// Ties each view to one opening. The view gets the storage together with m_session, and
// storageOf() finds a null storage once the store has dropped that session.
SegmentationView PyRecordStore::open(const std::string& path)
{
    SegmentationStorage& storage = openSegmentation(pathFromString(path));
    // The int's value is never read; what counts is the lifetime of the pointer. Each opening
    // makes a new one, and the assignment drops the store's hold on the one before, so views of an
    // earlier segmentation do not pass for views of this one.
    m_session = std::make_shared<const int>(0);
    return SegmentationView(storage, m_session);
}

bool PyRecordStore::close()
{
    // The views go first: none of them may reach the storage the store is destroying.
    m_session.reset();
    return closeCurrentSegmentation();
}

SegmentationView PyRecordStore::current() const
{
    // The view shares the session made by open(), so it ends at the same moment as the views
    // open() returned. No new session is made here, since that would end those earlier views.
    SegmentationStorage& storage = getCurrentSegmentation();
    return SegmentationView(storage, m_session);
}

// Every read and write binding reaches the storage through here, so a view that outlived its
// segmentation raises an error and is never dereferenced. The returned reference owns nothing: use
// it within the call and do not store it.
SegmentationStorage& storageOf(const SegmentationView& view)
{
    SegmentationStorage* storage = view.get();
    if (!storage)
        zv::storage::detail::raiseRuntimeError(ZV_HERE, "Segmentation file is closed");
    return *storage;
}

namespace {

// The bindings are registered on the base class and so receive a RecordStore, while the sessions
// live in PyRecordStore. The cast recovers the derived type; a store of another kind has no
// session to give its views and raises a logic error.
PyRecordStore& pyStore(RecordStore& store)
{
    auto* own = dynamic_cast<PyRecordStore*>(&store);
    if (!own)
        zv::storage::detail::raiseLogicError(ZV_HERE,
                                             "A record store made outside Python cannot hand out segmentations");
    return *own;
}

// Called on a temporary, as in reading(view)->getMip(...), the transaction lasts until the end of
// that full expression. Code that makes several reads, or hands a query on, has to hold the
// returned pointer in a variable.
std::shared_ptr<SegmentationReadTransaction> reading(const SegmentationView& view)
{
    return storageOf(view).readTransaction();
}

// Gives one row type T its Python iteration: the wrapper produces a ValueIterator at the start of
// its query, and __next__ moves that iterator's own position along.
template <class T>
void bindIterators(py::class_<WrapperOf<T>>& wrapper, py::class_<ValueIterator<T>>& iterator)
{
    // Each call starts the query again (the library reports the second start); the iterator
    // keeps the wrapper, hence the transaction and the query, alive for as long as it lives.
    wrapper.def(
        "__iter__", [](WrapperOf<T>& self) { return ValueIterator<T>{self.query.begin()}; }, py::keep_alive<0, 1>());
    iterator.def("__next__", [](ValueIterator<T>& self) {
        // A default-constructed query iterator is the end mark. It is compared before the position
        // is dereferenced, so a query without rows stops at the first call.
        if (self.position == SegmentationQueryIterator<T>())
            throw py::stop_iteration();
        try {
            // The row is copied before the position moves on, so what Python receives no longer
            // depends on the iterator.
            T copy = *self.position;
            ++self.position;
            return copy;
        } catch (const zv::LogicError& error) {
            // Only the text tells this logic error from others, and the whole message has to
            // match. If the library words it differently, the error reaches Python as an exception
            // and no longer ends the loop.
            if (std::string(error.what()) == "Invalid iteration")
                throw py::stop_iteration();
            throw;
        }
    });
}

template <class T>
WrapperOf<T> wrap(std::shared_ptr<SegmentationReadTransaction> transaction, SegmentationQuery<T> query)
{
    // The members are filled in declaration order, transaction then query, and destroyed in
    // reverse. The query therefore goes first, while its transaction still exists; keep that order
    // in IteratorWrapper.
    return WrapperOf<T>{std::move(transaction), std::move(query)};
}

void bindStore(RecordClasses& classes)
{
    // keep_alive<0, 1> ties the store to each view it returns, so dropping the last Python name of
    // the store does not destroy it under a live view. An explicit close_segmentation still ends
    // the views.
    classes.recordStore
        .def(py::init([](StorageType type) -> std::unique_ptr<RecordStore> {
                 // Built as a PyRecordStore but returned as its base, the class the bindings are
                 // registered on. pyStore() depends on this dynamic type.
                 return std::make_unique<PyRecordStore>(type);
             }),
             py::arg("storage_type"))
        .def(
            "open_segmentation", [](RecordStore& self, const std::string& path) { return pyStore(self).open(path); },
            py::keep_alive<0, 1>())
        .def("close_segmentation", [](RecordStore& self) { return pyStore(self).close(); })
        .def(
            "get_current_segmentation", [](RecordStore& self) { return pyStore(self).current(); },
            py::keep_alive<0, 1>());
}

// Answers the greatest cycle number plus one, not the number of distinct cycles: rows with cycles
// 0, 1 and 4 give 5. The locations come back once each, in ascending order of quickID.
std::pair<std::int64_t, LocationList> locationsAndCycles(const SegmentationView& view)
{
    // A closed file is refused like in every other call, not answered as an empty one.
    SegmentationStorage& storage = storageOf(view);
    try {
        const auto transaction = storage.readTransaction();
        // A location has a row for each of its cycles. emplace() ignores a key that is already
        // there, so the first row's location stays and repeats add nothing.
        std::map<int, Location> byQuickId;
        // Starting at -1 makes the sum below come out as 0 when there are no rows.
        std::int64_t greatest = -1;
        for (const CycleLocation& row : transaction->getAllCycleLocations()) {
            byQuickId.emplace(row.second.quickID(), row.second);
            greatest = std::max<std::int64_t>(greatest, row.first);
        }
        LocationList locations;
        for (const auto& entry : byQuickId)
            locations.push_back(entry.second);
        // A file without rows has no cycle at all.
        return {greatest + 1, locations};
    } catch (const std::exception& error) {
        // A failure during the read discards the rows seen so far and gives the same answer as a
        // file without rows; the log entry is what tells the two apart.
        logger::getLogger(zv::storage::detail::STORAGE_LOGGER)
            ->error("{}:{} Error retrieving number of cycles: {}", ZV_HERE, error.what());
        return {0, LocationList()};
    }
}

// Groups are created by their first location, so an area without locations is absent from the
// result, and areas of equal name share one entry. The map orders the groups by name, not by area
// order; groupsForResult() differs on these points.
std::map<std::string, LocationList> groupsMap(const SegmentationView& view)
{
    // The transaction is given back at the end of this statement. The settings are a local object,
    // so the loops below hold nothing open.
    const AcquisitionSettings settings = reading(view)->getAcquisitionMetadata().settings;
    std::map<std::string, LocationList> groups;
    const auto& areas = settings.areas();
    for (const Location& location : settings.locations()) {
        const auto area = areas.areaForLocation(location);
        // A location outside every area is left out without a log entry.
        if (area == areas.end())
            continue;
        groups[area->areaName().value()].push_back(location);
    }
    return groups;
}

// Works on the settings of one result rather than those of the whole acquisition, and returns a
// vector so that the groups keep the order of the areas.
std::vector<std::pair<std::string, LocationList>> groupsForResult(const SegmentationView& view, ResultId result)
{
    const AcquisitionSettings settings = reading(view)->getAcquisitionSettingsForResult(result);
    std::vector<std::pair<std::string, LocationList>> groups;
    const auto& areas = settings.areas();
    // One entry per area is made before any location is placed, so an area without locations still
    // appears, with an empty list.
    for (const auto& area : areas)
        groups.emplace_back(area.areaName().value(), LocationList());
    for (const Location& location : settings.locations()) {
        const auto area = areas.areaForLocation(location);
        // The end iterator stands for both misses, a location without an area and an area name
        // without a group, so one check below handles the two.
        auto group = groups.end();
        if (area != areas.end()) {
            // Takes the first entry with that name. If two areas share a name, the first entry
            // collects the locations of both and the second stays empty.
            group = std::find_if(groups.begin(), groups.end(),
                                 [&](const auto& entry) { return entry.first == area->areaName().value(); });
        }
        if (group == groups.end()) {
            logger::getLogger(zv::storage::detail::STORAGE_LOGGER)
                ->error("{}:{} The location {} doesn't belong to any acquisition group", ZV_HERE, location.str());
            continue;
        }
        group->second.push_back(location);
    }
    return groups;
}

// The set merges channels that several areas use: two areas that both use the channel with
// identifier 3 contribute a single 3.
std::set<ChannelId> channelsInAcquisition(const SegmentationView& view)
{
    // Held in a variable because the loop below needs it again to turn each channel into its
    // identifier.
    const auto transaction = reading(view);
    const AcquisitionSettings settings = transaction->getAcquisitionMetadata().settings;
    std::set<ChannelId> channels;
    for (const auto& area : settings.areas()) {
        for (const auto& parameters : area.fluoConfiguration())
            channels.insert(transaction->getChannelId(parameters.fluoChannel()));
    }
    return channels;
}

std::map<CellIndex, double> metricValues(const SegmentationView& view, ResultId result, MetricId metric,
                                         PopulationId population, const Location& location, CycleId cycle)
{
    // Outside the try, so a closed segmentation raises an error and is not answered with an empty
    // map.
    const auto transaction = reading(view);
    std::map<CellIndex, double> values;
    try {
        // Values are stored per mip, so location and cycle are resolved first. A RuntimeError from
        // this lookup is caught too and leaves the map empty. In the loop, a cell index that comes
        // twice keeps its last value.
        const std::int64_t mipId = transaction->getMipId(location, cycle);
        for (const auto& [index, value] : transaction->getMetricValues(result, mipId, population, metric))
            values[index] = value;
    } catch (const zv::RuntimeError&) {
        // Logged by the library; the values read so far are the answer.
    }
    return values;
}

// Takes a location identifier where metricValues() takes a Location, so no lookup precedes the
// query. The rows are copied into a vector because the transaction ends on return.
std::vector<MetricInfo> metricsInfo(const SegmentationView& view, ResultId result, LocationId location,
                                    PopulationId population)
{
    const auto transaction = reading(view);
    std::vector<MetricInfo> rows;
    try {
        for (const MetricInfo& row : transaction->getMetricsInfo(result, location, population))
            rows.push_back(row);
    } catch (const zv::RuntimeError&) {
        // Logged by the library; the rows read so far are the answer.
    }
    return rows;
}

void bindQueries(py::class_<SegmentationView>& cls)
{
    // The queries come in two kinds. Those that call wrap() return at once and keep their read
    // transaction open for as long as Python holds the wrapper or an iterator, which makes writes
    // from the same thread raise an error meanwhile. The others copy their answer out and hold
    // nothing afterwards.
    cls.def("locations_and_num_cycles", &locationsAndCycles)
        .def("get_acquisition_groups_locations_map", &groupsMap)
        .def("get_acquisition_groups_locations_for_seg", &groupsForResult)
        .def("get_all_locations",
             [](const SegmentationView& self) {
                 auto transaction = reading(self);
                 // The query has to be made before the transaction is moved into the wrapper,
                 // since the move leaves the local pointer null.
                 auto query = transaction->getAllLocations();
                 return wrap(std::move(transaction), std::move(query));
             })
        .def("get_mip_annotations",
             [](const SegmentationView& self, LocationId location, CycleId cycle) {
                 // The temporary transaction lasts until the whole expression is done, so the
                 // annotations are in their shared object before it is given back.
                 return std::make_shared<annotations::Annotations>(reading(self)->getMipAnnotations(location, cycle));
             })
        .def("get_all_mips",
             [](const SegmentationView& self, const LocationList& locations, const CycleRange& cycles) {
                 auto transaction = reading(self);
                 auto query = transaction->getAllMips(locations, cycles);
                 return wrap(std::move(transaction), std::move(query));
             })
        .def("get_mip", [](const SegmentationView& self, const Location& location,
                           CycleId cycle) { return reading(self)->getMip(location, cycle); })
        .def("get_result_info",
             [](const SegmentationView& self, ResultId result) {
                 // One transaction serves both reads, the result's entry and its locations. Python
                 // gets a pair of the location list and the cycle range.
                 const auto transaction = reading(self);
                 const ResultEntry entry = transaction->getResult(result);
                 std::vector<LocationInfo> locations;
                 for (const LocationInfo& info : transaction->getResultLocations(result))
                     locations.push_back(info);
                 return std::make_pair(locations, entry.cycleRange);
             })
        .def("get_all_fluos",
             [](const SegmentationView& self, const LocationList& locations, const CycleRange& cycles) {
                 auto transaction = reading(self);
                 auto query = transaction->getAllFluos(locations, cycles);
                 return wrap(std::move(transaction), std::move(query));
             })
        .def("get_fluo_image",
             [](const SegmentationView& self, const Location& location, CycleId cycle, ChannelId channel) {
                 const auto transaction = reading(self);
                 // The image query takes a FluoChannel, while Python passes the identifier, so it
                 // is resolved first within the same transaction.
                 const FluoChannel fluoChannel = transaction->getFluoChannel(channel);
                 return transaction->getFluoImage(location, cycle, fluoChannel);
             })
        .def("get_fluo_channels_in_acquisition", &channelsInAcquisition)
        .def("get_mask",
             [](const SegmentationView& self, ResultId result, PopulationId population, const Location& location,
                CycleId cycle) { return reading(self)->getMask(result, population, location, cycle); })
        .def(
            "get_fluo_channel_name",
            [](const SegmentationView& self, ChannelId channel, bool displayName) {
                const FluoChannel fluoChannel = reading(self)->getFluoChannel(channel);
                return displayName ? fluoChannelDisplayName(fluoChannel) : fluoChannelToString(fluoChannel);
            },
            py::arg("channel_id"), py::arg("display_name"))
        .def("get_metrics_values", &metricValues)
        .def("get_metrics_info", &metricsInfo);
}

} // namespace

// Adds the methods to classes that already exist in RecordClasses. A streamed query with a further
// row type needs a bindIterators() call of its own here, or Python could not loop over its
// wrapper.
void bindSegmentation(RecordClasses& classes)
{
    bindStore(classes);
    bindQueries(classes.segmentation);
    bindIterators(classes.locationInfoWrapper, classes.locationInfoIterator);
    bindIterators(classes.mipEntryWrapper, classes.mipEntryIterator);
    bindIterators(classes.fluoEntryWrapper, classes.fluoEntryIterator);
}

} // namespace zv::python::record_store
