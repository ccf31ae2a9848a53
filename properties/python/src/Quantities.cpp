// The physical quantities, the refractive index and the unit functions that make quantities.

#include "BoundTypes.h"

namespace zv::python::properties {

namespace {

/// The number text of every representation: "%f", six decimals.
std::string numberText(double value)
{
    // Small values lose their digits: nanometers(20) is 2e-8 m and gives 0.000000, so the text
    // cannot be read back as the value.
    return std::to_string(value);
}

// Works for a Q that has count() and can be built from that number. No Python constructor is
// defined here, so scripts get quantities from the unit functions, arithmetic or properties. With
// py::is_operator, an operand that no overload accepts yields NotImplemented, so Python itself
// goes on to the other operand and then raises TypeError.
template <typename Q>
void bindQuantity(py::class_<Q>& cls, const std::string& className, const std::string& unit)
{
    cls.def_property_readonly("value", [](const Q& self) { return self.count(); })
        .def("__repr__",
             [className, unit](const Q& self) {
                 // The strings are captured by value, since Python calls this long after the
                 // reference parameters of bindQuantity have ended.
                 return "<" + className + " value=" + numberText(self.count()) + unit + ">";
             })
        .def("__str__", [unit](const Q& self) { return numberText(self.count()) + unit; })
        .def(
            "__add__", [](const Q& self, const Q& other) { return Q(self.count() + other.count()); }, py::is_operator())
        // In place on this object, which other names may still refer to; the result is a copy.
        .def(
            "__iadd__",
            [](Q& self, const Q& other) {
                // After x = meters(1), y = x, x += meters(2), the object named y holds 3 and x
                // names a new object holding 3; a second x += meters(2) gives x 5 and leaves y at
                // 3.
                self = Q(self.count() + other.count());
                return self;
            },
            py::is_operator())
        .def(
            "__sub__", [](const Q& self, const Q& other) { return Q(self.count() - other.count()); }, py::is_operator())
        .def(
            "__isub__",
            [](Q& self, const Q& other) {
                self = Q(self.count() - other.count());
                return self;
            },
            py::is_operator())
        .def(
            "__eq__", [](const Q& self, const Q& other) { return self.count() == other.count(); }, py::is_operator())
        .def(
            "__ne__", [](const Q& self, const Q& other) { return self.count() != other.count(); }, py::is_operator());
}

// Adds overloads to the operators that bindQuantity defines under the same names. The count() of
// P's value must be in the unit of Q, which the pairs chosen in bindQuantityPropertyOperands
// ensure. The property operand is only read.
template <typename Q, typename P>
void bindPropertyOperands(py::class_<Q>& cls)
{
    // The property's value as it is at the time of the call.
    cls.def(
           "__add__", [](const Q& self, const P& other) { return Q(self.count() + other.value().count()); },
           py::is_operator())
        .def(
            "__sub__", [](const Q& self, const P& other) { return Q(self.count() - other.value().count()); },
            py::is_operator())
        .def(
            "__iadd__",
            [](Q& self, const P& other) {
                self = Q(self.count() + other.value().count());
                return self;
            },
            py::is_operator())
        .def(
            "__isub__",
            [](Q& self, const P& other) {
                self = Q(self.count() - other.value().count());
                return self;
            },
            py::is_operator());
}

} // namespace

void bindQuantities(py::class_<Distance>& distance, py::class_<Seconds>& duration,
                    py::class_<SpectralDistance>& spectralDistance, py::class_<RIType>& ri)
{
    bindQuantity(distance, "Distance", "m");
    bindQuantity(duration, "Duration", "s");
    bindQuantity(spectralDistance, "SpectralDistance", "m^-1");

    // Unlike the quantities, an RI is made directly from a number and its value can be written. No
    // operators are defined here, so == on two RI objects tells whether they are the same object.
    ri.def(py::init([](double value) { return RIType(value); }))
        .def_readwrite("value", &RIType::value)
        .def("__repr__", [](const RIType& self) { return "<RIType value=" + numberText(self.value) + ">"; })
        .def("__str__", [](const RIType& self) { return numberText(self.value); });
}

void bindQuantityPropertyOperands(py::class_<Distance>& distance, py::class_<Seconds>& duration,
                                  py::class_<SpectralDistance>& spectralDistance)
{
    bindPropertyOperands<Distance, DistanceProperty>(distance);
    bindPropertyOperands<Seconds, DurationProperty>(duration);
    bindPropertyOperands<SpectralDistance, SpectralDistanceProperty>(spectralDistance);
}

void bindUnitFunctions(py::module_& module)
{
    // Divided by the power of ten, never multiplied by its reciprocal: that fixes the last bit.
    module.def("meters", [](double x) { return Distance(x); });
    // 1000 is exact as a double while 0.001 is not, so dividing rounds once where multiplying
    // would round twice: millimeters(2.5) gives 0.0025 m.
    module.def("millimeters", [](double x) { return Distance(x / 1000.0); });
    module.def("micrometers", [](double x) { return Distance(x / 1000000.0); });
    module.def("nanometers", [](double x) { return Distance(x / 1000000000.0); });
    module.def("seconds", [](double x) { return Seconds(x); });
    module.def("milliseconds", [](double x) { return Seconds(x / 1000.0); });
    module.def("microseconds", [](double x) { return Seconds(x / 1000000.0); });
    module.def("per_meter", [](double x) { return SpectralDistance(x); });
}

} // namespace zv::python::properties
