// The property base class and the properties of one plain value without limits.

#include "BoundTypes.h"

#include <foundation/PathUtils.h>
#include <zvtools/JsonSerializer.h>

#include <QByteArray>

namespace zv::python::properties {

std::shared_ptr<Property> propertyFromJson(const std::string& text)
{
    return byteArrayToProperty(QByteArray::fromStdString(text));
}

void bindProperty(BasePropertyClass& cls)
{
    // The object is a Property whatever the text describes; clone gives the most-derived class.
    cls.def(py::init(&propertyFromJson))
        .def_property_readonly("name", [](const Property& property) { return property.name(); })
        .def_property_readonly("display_name", [](const Property& property) { return property.displayName(); })
        .def("__repr__", [](const Property& property) { return "<Property " + property.str() + ">"; })
        .def("__str__", &Property::str)
        .def("clone", &Property::clone);
}

namespace {

/// The four constructors, the value and the equality of a property of one plain value.
template <typename T, typename Class>
void bindSimpleProperty(Class& cls)
{
    using Value = typename T::value_type;
    cls.def(py::init([](const T& other) { return std::make_shared<T>(other); }))
        .def(py::init([](const Value& value, const std::string& name, const std::string& displayName) {
            return std::make_shared<T>(value, name, displayName);
        }));
    defineReadingConstructors<T>(cls);
    cls.def_property(
        "value", [](const T& property) { return property.value(); },
        [](T& property, const Value& value) { property.setValue(value); });
    defineEquality<T>(cls);
}

} // namespace

void bindSimpleProperties(PropertyClass<BooleanProperty>& boolean, PropertyClass<StringProperty>& string,
                          PropertyClass<PathProperty>& path)
{
    bindSimpleProperty<BooleanProperty>(boolean);
    bindSimpleProperty<StringProperty>(string);

    // Paths cross as text; neither JSON nor other properties make one.
    path.def(py::init([](const PathProperty& other) { return std::make_shared<PathProperty>(other); }))
        .def(py::init([](const std::string& text, const std::string& name, const std::string& displayName) {
            return std::make_shared<PathProperty>(pathFromString(text), name, displayName);
        }))
        .def_property(
            "value", [](const PathProperty& property) { return stringFromPath(property.value()); },
            [](PathProperty& property, const std::string& text) { property.setValue(pathFromString(text)); });
    defineEquality<PathProperty>(path);
}

} // namespace zv::python::properties
