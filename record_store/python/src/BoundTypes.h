#pragma once

// The Python classes of the module, registered in one place (RecordStorePy.cpp) in the module's
// order before any member is defined, so that every signature names the Python class of each
// argument and result whichever file defines it.

#include "Identifiers.h"
#include "Segmentation.h"

#include <record_store/Definitions.h>
#include <record_store/FluoEntry.h>
#include <record_store/MaskEntry.h>
#include <record_store/MetricValues.h>
#include <record_store/MipEntry.h>
#include <record_store/RecordStore.h>
#include <record_store/ResultEntry.h>

#include <definitions/segmentation/ProtocolMetricsDatabase.h>

#include <pymodule/Pybind.h>

#include <memory>

namespace zv::storage {

/// A metric value as scripts give it: where and when, which metric, which object, the value.
struct PyMetricValueEntry
{
    LocationId locationId;
    CycleId cycle;
    MetricId metricId;
    CellIndex objectId;
    double value = 0.0;
};

} // namespace zv::storage

namespace zv::python::record_store {

namespace py = pybind11;

/// The value types: identifiers, records, enumerations, the colour map and the mask.
struct RecordClasses
{
    py::class_<zv::storage::CycleRange> cycleRange;
    py::class_<zv::storage::MetricInfo> metricInfo;
    py::class_<zv::storage::ResultEntry::Protocol> protocolInfo;
    py::enum_<zv::ProtocolType> protocolType;
    py::enum_<zv::storage::FluoChannelResponse> fluoChannelResponse;
    py::class_<zv::storage::MaskImage, std::shared_ptr<zv::storage::MaskImage>> mask;
    py::class_<zv::storage::Colormap> colormap;
    py::class_<zv::storage::MetricEntry> metricEntry;
    py::class_<zv::storage::PyMetricValueEntry> metricValueEntry;
    py::class_<zv::MetricDatabase> metricDatabase;
    py::enum_<zv::storage::StorageType> storageType;
    py::class_<zv::storage::RecordStore> recordStore;
    py::class_<SegmentationView> segmentation;
    // Each of the three located records is preceded by its two iterator classes.
    py::class_<WrapperOf<zv::storage::LocationInfo>> locationInfoWrapper;
    py::class_<zv::storage::ValueIterator<zv::storage::LocationInfo>> locationInfoIterator;
    py::class_<zv::storage::LocationInfo> locationInfo;
    py::class_<WrapperOf<zv::storage::MipEntry>> mipEntryWrapper;
    py::class_<zv::storage::ValueIterator<zv::storage::MipEntry>> mipEntryIterator;
    py::class_<zv::storage::MipEntry> mipEntry;
    py::class_<WrapperOf<zv::storage::FluoEntry>> fluoEntryWrapper;
    py::class_<zv::storage::ValueIterator<zv::storage::FluoEntry>> fluoEntryIterator;
    py::class_<zv::storage::FluoEntry> fluoEntry;
    py::class_<zv::storage::MaskEntry> maskEntry;

    explicit RecordClasses(py::module_& m);
};

/// The members of the value types.
void bindRecords(RecordClasses& classes);
/// The store, the queries of its segmentation and the iterators.
void bindSegmentation(RecordClasses& classes);
/// The writes of the segmentation.
void bindSegmentationWrites(RecordClasses& classes);

} // namespace zv::python::record_store
