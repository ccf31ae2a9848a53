// PropertiesPy: the property system for Python code: the property base class, the simple, date,
// numeric, group and composite properties, the quantity value types and the unit functions. The
// record classes of the other modules derive from these classes, so they are imported first.

#include "BoundTypes.h"

#include <pymodule/NativeStreams.h>

namespace py = pybind11;
using namespace zv::python::properties;

PYBIND11_MODULE(PropertiesPy, m)
{
    zv::python::redirectNativeStreams(m);

    // Every class is registered before its members are defined, in the module's order, so that
    // each signature names the Python class of every argument whichever file defines it.
    BasePropertyClass property(m, "Property");
    PropertyClass<BooleanProperty> boolean(m, "BooleanProperty");
    PropertyClass<StringProperty> string(m, "StringProperty");
    PropertyClass<PathProperty> path(m, "PathProperty");
    py::class_<zv::Distance> distance(m, "Distance");
    py::class_<Seconds> duration(m, "Duration");
    py::class_<zv::SpectralDistance> spectralDistance(m, "SpectralDistance");
    py::class_<zv::RIType> ri(m, "RI");
    bindUnitFunctions(m);
    PropertyClass<IntProperty> intProperty(m, "IntProperty");
    PropertyClass<FloatProperty> floatProperty(m, "FloatProperty");
    PropertyClass<DistanceProperty> distanceProperty(m, "DistanceProperty");
    PropertyClass<DurationProperty> durationProperty(m, "DurationProperty");
    PropertyClass<RIProperty> riProperty(m, "RIProperty");
    PropertyClass<SpectralDistanceProperty> spectralDistanceProperty(m, "SpectralDistanceProperty");
    PropertyClass<zv::GroupProperty> group(m, "GroupProperty");
    SharedClass<zv::Dim2DProperty, zv::GroupProperty> dim2D(m, "Dim2DProperty");
    SharedClass<zv::Dim3DProperty, zv::GroupProperty> dim3D(m, "Dim3DProperty");
    SharedClass<zv::Size2DProperty, zv::GroupProperty> size2D(m, "Size2DProperty");
    SharedClass<zv::Size3DProperty, zv::GroupProperty> size3D(m, "Size3DProperty");
    PropertyClass<DateProperty> date(m, "DateProperty");

    bindProperty(property);
    bindSimpleProperties(boolean, string, path);
    bindQuantities(distance, duration, spectralDistance, ri);
    bindNumericProperties(intProperty, floatProperty, distanceProperty, durationProperty, riProperty,
                          spectralDistanceProperty);
    bindQuantityPropertyOperands(distance, duration, spectralDistance);
    bindGroups(group, dim2D, dim3D, size2D, size3D);
    bindDateProperty(date);
}
