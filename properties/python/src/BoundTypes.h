#pragma once

// The library types that the module binds, the Python classes that hold them and the definitions
// shared by the binding files. The classes are registered in one place (PropertiesPy.cpp), in
// the module's order, and handed to the files that define their members.

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/Property.h>
#include <properties/PropertyTypeNames.h>
#include <properties/Quantity.h>
#include <properties/RIType.h>
#include <properties/SimpleProperty.h>
#include <properties/composite_types/Dim2DProperty.h>
#include <properties/composite_types/Dim3DProperty.h>
#include <properties/composite_types/Size2DProperty.h>
#include <properties/composite_types/Size3DProperty.h>

#include <pymodule/Pybind.h>

#include <boost/date_time/local_time/local_time_types.hpp>
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace zv::python::properties {

namespace py = pybind11;

using Seconds = std::chrono::duration<double, std::ratio<1, 1>>;

using BooleanProperty = SimpleProperty<bool, &BOOL_TYPE_NAME>;
using StringProperty = SimpleProperty<std::string, &STRING_TYPE_NAME>;
using PathProperty = SimpleProperty<boost::filesystem::path, &STRING_TYPE_NAME>;
using IntProperty = NumericProperty<int, &INT_TYPE_NAME>;
using FloatProperty = NumericProperty<double, &FLOAT_TYPE_NAME>;
using DistanceProperty = NumericProperty<Distance, &DISTANCE_TYPE_NAME>;
using DurationProperty = NumericProperty<Seconds, &DURATION_TYPE_NAME>;
using RIProperty = NumericProperty<RIType, &RI_TYPE_NAME>;
using SpectralDistanceProperty = NumericProperty<SpectralDistance, &SPECTRAL_DISTANCE_TYPE_NAME>;
using DateProperty = NumericProperty<boost::local_time::local_date_time, &DATE_TYPE_NAME>;

/// A property class of the module: held through a std::shared_ptr, so that Python and the
/// library share one object.
template <typename T, typename... Base>
using SharedClass = py::class_<T, Base..., std::shared_ptr<T>>;

/// The base class of every property class.
using BasePropertyClass = SharedClass<Property>;
template <typename T>
using PropertyClass = SharedClass<T, Property>;

/// The property described by one JSON text.
std::shared_ptr<Property> propertyFromJson(const std::string& text);

/// The constructors that read a property of the class T: from any property object and from JSON
/// text, each a copy of the library object taken as T (std::bad_cast when it is of another type).
template <typename T, typename Class>
void defineReadingConstructors(Class& cls)
{
    cls.def(py::init([](const Property& property) { return std::make_shared<T>(dynamic_cast<const T&>(property)); }))
        .def(py::init([](const std::string& text) {
            const auto property = propertyFromJson(text);
            return std::make_shared<T>(dynamic_cast<const T&>(*property));
        }));
}

/// Equality of two properties of the class T through the library's virtual comparison.
template <typename T, typename Class>
void defineEquality(Class& cls)
{
    cls.def(
        "__eq__",
        [](const T& self, const T& other) {
            return static_cast<const Property&>(self) == static_cast<const Property&>(other);
        },
        py::is_operator());
}

void bindProperty(BasePropertyClass& cls);
void bindSimpleProperties(PropertyClass<BooleanProperty>& boolean, PropertyClass<StringProperty>& string,
                          PropertyClass<PathProperty>& path);
void bindQuantities(py::class_<Distance>& distance, py::class_<Seconds>& duration,
                    py::class_<SpectralDistance>& spectralDistance, py::class_<RIType>& ri);
void bindUnitFunctions(py::module_& module);
void bindNumericProperties(PropertyClass<IntProperty>& integer, PropertyClass<FloatProperty>& real,
                           PropertyClass<DistanceProperty>& distance, PropertyClass<DurationProperty>& duration,
                           PropertyClass<RIProperty>& ri, PropertyClass<SpectralDistanceProperty>& spectralDistance);
/// The members of the quantities that take a quantity property: defined once both are registered.
void bindQuantityPropertyOperands(py::class_<Distance>& distance, py::class_<Seconds>& duration,
                                  py::class_<SpectralDistance>& spectralDistance);
void bindGroups(PropertyClass<GroupProperty>& group, SharedClass<Dim2DProperty, GroupProperty>& dim2D,
                SharedClass<Dim3DProperty, GroupProperty>& dim3D, SharedClass<Size2DProperty, GroupProperty>& size2D,
                SharedClass<Size3DProperty, GroupProperty>& size3D);
void bindDateProperty(PropertyClass<DateProperty>& cls);

} // namespace zv::python::properties
