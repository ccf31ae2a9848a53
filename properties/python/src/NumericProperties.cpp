// The properties of one value between limits, with a display hint and arithmetic on the value.

#include "BoundTypes.h"

#include <cstdint>

namespace zv::python::properties {

namespace {

/// What + and - of two values give in Python.
template <typename V>
struct Arithmetic
{
    // The quantities: a new quantity of the same class.
    static V add(const V& a, const V& b) { return V(a.count() + b.count()); }
    static V subtract(const V& a, const V& b) { return V(a.count() - b.count()); }
};

template <>
struct Arithmetic<int>
{
    // Exact: the sum of two 32-bit values always fits in 64 bits.
    static std::int64_t add(int a, int b) { return std::int64_t{a} + std::int64_t{b}; }
    static std::int64_t subtract(int a, int b) { return std::int64_t{a} - std::int64_t{b}; }
};

template <>
struct Arithmetic<double>
{
    static double add(double a, double b) { return a + b; }
    static double subtract(double a, double b) { return a - b; }
};

template <>
struct Arithmetic<RIType>
{
    // Refractive indices have no arithmetic of their own: the numbers are combined.
    static double add(const RIType& a, const RIType& b) { return static_cast<double>(a) + static_cast<double>(b); }
    static double subtract(const RIType& a, const RIType& b) { return static_cast<double>(a) - static_cast<double>(b); }
};

template <typename T, typename Class>
void bindNumericProperty(Class& cls)
{
    using Value = typename T::value_type;
    using Math = Arithmetic<Value>;
    cls.def(py::init([](const T& other) { return std::make_shared<T>(other); }))
        .def(py::init([](const Value& value, const std::string& name, const std::string& displayName) {
            return std::make_shared<T>(value, name, displayName, T::MINIMUM_POSSIBLE_VALUE, T::MAXIMUM_POSSIBLE_VALUE,
                                       std::string());
        }));
    defineReadingConstructors<T>(cls);
    // Value and limits are copies: a write through them would bypass the limits check of setValue.
    cls.def_property(
        "value", [](const T& property) { return Value(property.value()); },
        [](T& property, const Value& value) { property.setValue(value); });
    defineEquality<T>(cls);
    cls.def_property_readonly("diplay_hint", [](const T& property) { return property.displayHint(); })
        .def_property_readonly("min", [](const T& property) { return Value(property.min()); })
        .def_property_readonly("max", [](const T& property) { return Value(property.max()); })
        .def(
            "__add__", [](const T& self, const T& other) { return Math::add(self.value(), other.value()); },
            py::is_operator())
        .def(
            "__add__", [](const T& self, const Value& other) { return Math::add(self.value(), other); },
            py::is_operator())
        .def(
            "__sub__", [](const T& self, const T& other) { return Math::subtract(self.value(), other.value()); },
            py::is_operator())
        .def(
            "__sub__", [](const T& self, const Value& other) { return Math::subtract(self.value(), other); },
            py::is_operator())
        .def(
            "__ne__",
            [](const T& self, const T& other) {
                return static_cast<const Property&>(self) != static_cast<const Property&>(other);
            },
            py::is_operator());
}

} // namespace

void bindNumericProperties(PropertyClass<IntProperty>& integer, PropertyClass<FloatProperty>& real,
                           PropertyClass<DistanceProperty>& distance, PropertyClass<DurationProperty>& duration,
                           PropertyClass<RIProperty>& ri, PropertyClass<SpectralDistanceProperty>& spectralDistance)
{
    bindNumericProperty<IntProperty>(integer);
    bindNumericProperty<FloatProperty>(real);
    bindNumericProperty<DistanceProperty>(distance);
    bindNumericProperty<DurationProperty>(duration);
    bindNumericProperty<RIProperty>(ri);
    bindNumericProperty<SpectralDistanceProperty>(spectralDistance);
}

} // namespace zv::python::properties
