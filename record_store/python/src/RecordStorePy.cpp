// RecordStorePy: the record database (.seg segmentation files) for Python code. It imports no
// sibling module: the classes it shares with other modules (Location, Duration, RIPlane,
// FluoImage) convert once the script has imported the modules that register them.

#include "BoundTypes.h"

#include <pymodule/NativeStreams.h>
#include <pymodule/Pybind.h>

namespace py = pybind11;
using namespace zv::python::record_store;

// Creates every Python class empty; the bind functions add the members later. C++ initialises the
// members in the order the struct declares them, whatever the order of this list, so the
// declaration in BoundTypes.h decides the registration order. The mask gets py::buffer_protocol()
// here because the def_buffer call in bindMask only works on a class created with that flag.
RecordClasses::RecordClasses(py::module_& m)
    : cycleRange(m, "CycleRange", "Gives overview of the cycles taken into account."), metricInfo(m, "MetricInfo"),
      protocolInfo(m, "ProtocolInfo", "Class representing what is saved in the database regarding a given protocol."),
      protocolType(m, "ProtocolType",
                   "Protocol type to know if it requires certain actions (eg. Fluo protocols have a parent protocol to "
                   "be run first)."),
      fluoChannelResponse(m, "FluoChannelResponse"), mask(m, "Mask", py::buffer_protocol()),
      colormap(m, "Colormap", "Colormap used for display."), metricEntry(m, "MetricEntry"),
      metricValueEntry(m, "MetricValueEntry", "Metric value for a given cycle and location."),
      metricDatabase(m, "MetricDatabase"), storageType(m, "StorageType"), recordStore(m, "RecordStore"),
      segmentation(m, "SegmentationStorage"), locationInfoWrapper(m, "LocationInfoIteratorWrapper"),
      locationInfoIterator(m, "LocationInfoValueIterator"),
      locationInfo(m, "LocationInfo", "Pair of Location and Location id."),
      mipEntryWrapper(m, "MipEntryIteratorWrapper"), mipEntryIterator(m, "MipEntryValueIterator"),
      mipEntry(m, "MipEntry", "MIP data, metadata and standard deviation."),
      fluoEntryWrapper(m, "FluoEntryIteratorWrapper"), fluoEntryIterator(m, "FluoEntryValueIterator"),
      fluoEntry(m, "FluoEntry", "Fluo data, metadata and standard deviation."),
      maskEntry(m, "MaskEntry", "Mask data and metadata.")
{
}

PYBIND11_MODULE(RecordStorePy, m)
{
    zv::python::redirectNativeStreams(m);

    // Exported as the bare value, because identifiers are plain ints on the Python side and
    // scripts can then compare it with any population id.
    m.attr("undefined_population_id") = zv::storage::UNDEFINED_POPULATION.value();
    // Has to run before the three bind calls: pybind11 writes the type names into a signature when
    // def runs, and a class not registered by then would appear under its C++ name.
    RecordClasses classes(m);
    bindRecords(classes);
    bindSegmentation(classes);
    bindSegmentationWrites(classes);
}
