// The writes of the open segmentation: one write transaction per call, committed or rolled back
// before it returns, failures of the record database turned into false or -1.

#include "BoundTypes.h"

#include <record_store/detail/RaiseError.h>

#include <foundation/VersionNumber.h>

#include <pybind11/stl.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zv::python::record_store {

namespace {

using namespace zv::storage;
using Write = std::shared_ptr<SegmentationWriteTransaction>;

/// The storage a write may ask a write transaction of. A transaction of the calling thread still
/// open (a wrapper or an iterator alive) would make the request wait for ever, with the
/// interpreter lock held: refused before the request.
SegmentationStorage& writable(const SegmentationView& view)
{
    // A closed segmentation is reported first, then a transaction still held by this thread. Both
    // raise an error; neither becomes the false or -1 of a failed write.
    SegmentationStorage& storage = storageOf(view);
    if (storage.heldByCallingThread())
        zv::storage::detail::raiseRuntimeError(ZV_HERE, "A read transaction of this segmentation is still open");
    return storage;
}

void rollback(const Write& transaction)
{
    // The pointer is null when the request for the write transaction itself threw; there is
    // nothing to undo then.
    if (transaction)
        transaction->rollback();
}

/// Runs the operation and answers the commit; the caught exception kind rolls back and answers false.
template <class Caught, class Operation>
bool commitResult(const SegmentationView& view, Operation&& operation)
{
    // Stays outside the try: with Caught as std::exception, the errors of writable() would
    // otherwise turn into a plain false.
    SegmentationStorage& storage = writable(view);
    // Declared before the try so that the handler can reach it.
    Write transaction;
    try {
        transaction = storage.writeTransaction();
        operation(*transaction);
        // A commit that answers false is passed on as it is; the rollback in the handler is for
        // exceptions.
        return transaction->commit();
    } catch (const Caught&) {
        rollback(transaction);
        return false;
    }
}

/// The operation's answer gates the commit.
template <class Operation>
bool gatedCommit(const SegmentationView& view, Operation&& operation)
{
    SegmentationStorage& storage = writable(view);
    Write transaction;
    try {
        transaction = storage.writeTransaction();
        // False has three sources here: the operation declines and its changes are rolled back,
        // the commit answers false, or a RuntimeError is caught.
        if (operation(*transaction))
            return transaction->commit();
        transaction->rollback();
        return false;
    } catch (const zv::RuntimeError&) {
        rollback(transaction);
        return false;
    }
}

/// A new identifier, given only when the commit succeeded; -1 otherwise.
template <class Id, class Operation>
Id newIdentifier(const SegmentationView& view, Operation&& operation)
{
    SegmentationStorage& storage = writable(view);
    // Stays -1 unless the commit answers true.
    Id result(-1);
    Write transaction;
    try {
        transaction = storage.writeTransaction();
        // Kept apart from the result until the commit is known. If the operation makes identifier
        // 12 and the commit answers false, the caller gets -1 and never sees a 12 that was not
        // stored.
        const Id made = operation(*transaction);
        if (transaction->commit())
            result = made;
    } catch (const zv::RuntimeError&) {
        rollback(transaction);
        return Id(-1);
    }
    return result;
}

bool setMetrics(const SegmentationView& view, const std::vector<MetricEntry>& metrics, const VersionNumber& version)
{
    // Catches std::exception, so failures of any standard kind while writing become false, not
    // just the library's RuntimeError.
    return commitResult<std::exception>(
        view, [&](SegmentationWriteTransaction& write) { write.setMetrics(metrics, version); });
}

// Needs a read before its write, which the shared helpers do not offer, so it handles its
// transactions itself. The inner handler rolls back the write; the outer one turns a failure of
// either phase into false.
bool addPopulationResponse(const SegmentationView& view, ResultId result, PopulationId population, ChannelId channel,
                           const std::string& response)
{
    SegmentationStorage& storage = writable(view);
    try {
        // The temporary read transaction ends with this statement. Kept in a variable, it would
        // still be open when this thread asks for the write transaction below, and that request
        // would wait for ever.
        const FluoChannel fluoChannel = storage.readTransaction()->getFluoChannel(channel);
        Write transaction = storage.writeTransaction();
        try {
            // The text has to match exactly: "positive" is accepted, while "Positive" raises an
            // error, is rolled back and answers false.
            const FluoChannelResponse kind = fluoChannelResponse(response);
            transaction->addPopulationResponse(result, population, {fluoChannel, kind});
            return transaction->commit();
        } catch (const std::exception&) {
            transaction->rollback();
            // Rethrown so that the outer handler gives the answer.
            throw;
        }
    } catch (const std::exception&) {
        return false;
    }
}

// Python names each value by location identifier and cycle, while the records need a mip
// identifier. All lookups are done before the write starts, so one that fails with a RuntimeError
// answers false with nothing written.
bool storeMetrics(const SegmentationView& view, ResultId result, PopulationId population,
                  const std::vector<PyMetricValueEntry>& values)
{
    SegmentationStorage& storage = writable(view);
    try {
        std::vector<MetricValueEntry> records;
        records.reserve(values.size());
        {
            // The block closes the read transaction before the write transaction is requested; the
            // two must not overlap on one thread.
            const auto reading = storage.readTransaction();
            for (const PyMetricValueEntry& entry : values) {
                records.push_back(MetricValueEntry{result, reading->getMipIdByLocationId(entry.locationId, entry.cycle),
                                                   population, entry.metricId, entry.objectId, entry.value});
            }
        }
        Write transaction = storage.writeTransaction();
        try {
            // An empty list still comes this far and commits a transaction without records.
            transaction->storeMetrics(records);
            return transaction->commit();
        } catch (const zv::RuntimeError&) {
            transaction->rollback();
            throw;
        }
    } catch (const zv::RuntimeError&) {
        return false;
    }
}

} // namespace

void bindSegmentationWrites(RecordClasses& classes)
{
    // The helper follows from what the library call gives back: newIdentifier() for an identifier,
    // gatedCommit() for a bool that decides on the commit, commitResult() where there is no answer
    // to use.
    classes.segmentation
        .def(
            "add_result",
            [](const SegmentationView& self, const std::string& name, const CycleRange& cycles,
               const ResultEntry::Protocol& protocol, const std::optional<ResultId>& parent,
               const std::optional<std::string>& specificParams) {
                // The lambdas capture by reference, which holds because the helper runs them
                // before it returns. Note the argument order: Python passes the cycle range before
                // the protocol, addResult() takes them the other way round.
                return newIdentifier<ResultId>(self, [&](SegmentationWriteTransaction& write) {
                    return write.addResult(name, protocol, cycles, parent, specificParams).id;
                });
            },
            py::arg("name"), py::arg("cycle_range"), py::arg("protocol_info"), py::arg("parent_result") = py::none(),
            py::arg("specific_params") = py::none())
        .def("delete_result",
             [](const SegmentationView& self, ResultId result) {
                 // Only a RuntimeError becomes false; an exception of another kind goes on to
                 // Python.
                 return commitResult<zv::RuntimeError>(
                     self, [&](SegmentationWriteTransaction& write) { write.deleteResult(result); });
             })
        .def("add_population",
             [](const SegmentationView& self, PopulationId population, const std::string& name,
                const std::string& metricExportName, ResultId result, const Colormap& colormap, bool computeCount,
                bool exportSingleMetrics, bool exportFovMetrics, bool exportMips, bool exportMasks,
                bool exportOverlays) {
                 // Python passes a population identifier in, but the answer is the one
                 // addPopulation() returns, or -1.
                 return newIdentifier<PopulationId>(self, [&](SegmentationWriteTransaction& write) {
                     return write.addPopulation(population, name, metricExportName, result, colormap, computeCount,
                                                exportSingleMetrics, exportFovMetrics, exportMips, exportMasks,
                                                exportOverlays);
                 });
             })
        .def("add_images_export_settings",
             [](const SegmentationView& self, ResultId result, PopulationId population, ResultId filteringResult,
                PopulationId filteringPopulation, bool exportMips, bool exportMasks, bool exportOverlays) {
                 return gatedCommit(self, [&](SegmentationWriteTransaction& write) {
                     return write.addImagesExportSettings(result, population, filteringResult, filteringPopulation,
                                                          exportMips, exportMasks, exportOverlays);
                 });
             })
        .def("add_metrics_export_settings",
             [](const SegmentationView& self, ResultId result, PopulationId population, ResultId filteringResult,
                PopulationId filteringPopulation, const std::string& metricExportName, bool computeCount,
                bool exportSingleMetrics, bool exportFovMetrics) {
                 return gatedCommit(self, [&](SegmentationWriteTransaction& write) {
                     return write.addMetricsExportSettings(result, population, filteringResult, filteringPopulation,
                                                           metricExportName, computeCount, exportSingleMetrics,
                                                           exportFovMetrics);
                 });
             })
        .def("add_population_response", &addPopulationResponse)
        .def("add_mask",
             [](const SegmentationView& self, ResultId result, const Location& location, CycleId cycle,
                PopulationId population, const std::string& groupParamValue, const MaskImage& mask) {
                 return newIdentifier<MaskId>(self, [&](SegmentationWriteTransaction& write) {
                     return write.addMask(result, location, cycle, population, groupParamValue, mask);
                 });
             })
        .def("add_mask_objects",
             [](const SegmentationView& self, ResultId result, PopulationId objectsPopulation,
                PopulationId maskPopulation, const Location& location, CycleId cycle,
                const std::unordered_set<std::int64_t>& objects) {
                 return commitResult<zv::RuntimeError>(self, [&](SegmentationWriteTransaction& write) {
                     write.addMaskObjects(result, objectsPopulation, maskPopulation, location, cycle, objects);
                 });
             })
        .def("add_group",
             [](const SegmentationView& self, const std::string& name, ResultId result, const LocationList& locations) {
                 // Unlike delete_result, failures of any standard exception kind answer false
                 // here.
                 return commitResult<std::exception>(
                     self, [&](SegmentationWriteTransaction& write) { write.addGroup(name, result, locations); });
             })
        .def("store_metrics", &storeMetrics)
        .def("set_metrics", &setMetrics)
        .def("set_metrics", [](const SegmentationView& self, const zv::MetricDatabase& database) {
            // Second overload of the name: pybind11 picks it when the argument is a metric
            // database instead of a list with a version. The conversion to entries runs before
            // setMetrics() is entered, so an exception from it reaches Python and is not turned
            // into false.
            return setMetrics(self, metricsAsEntries(database.metrics()), database.dbVersion());
        });
}

} // namespace zv::python::record_store
