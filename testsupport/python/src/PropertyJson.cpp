// JSON texts of properties made by the property library and written by its JSON serializer, as
// the fixtures of the property module's tests (Python cannot give a property limits or a hint),
// and a property of a class that no Python module registers.

#include "PropertyJson.h"

#include <foundation/DateTime.h>
#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>
#include <zvtools/JsonSerializer.h>

#include <pybind11/stl.h>

#include <boost/date_time/local_time/local_time.hpp>

#include <QByteArray>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace zv::testsupport {

namespace {

using DateTime = boost::local_time::local_date_time;

std::string json(const Property& property)
{
    return propertyToByteArray(property).toStdString();
}

template <typename V>
V numberAs(const py::handle& number)
{
    if constexpr (std::is_same_v<V, int>)
        return number.cast<int>();
    else if constexpr (std::is_same_v<V, double>)
        return number.cast<double>();
    else
        return V(number.cast<double>());
}

/// A limit given as None is the type's full range.
template <typename V>
V limit(const py::object& given, const V& fullRange)
{
    return given.is_none() ? fullRange : numberAs<V>(given);
}

template <typename V>
std::string numericJson(const py::object& value, const std::string& name, const std::string& displayName,
                        const py::object& minimum, const py::object& maximum, const std::string& hint)
{
    using P = NumericProperty<V>;
    const P property(numberAs<V>(value), name, displayName, limit(minimum, P::MINIMUM_POSSIBLE_VALUE),
                     limit(maximum, P::MAXIMUM_POSSIBLE_VALUE), hint);
    return json(property);
}

/// The library's special values by their text; any other text is read as the library reads dates.
DateTime dateFromText(const std::string& text)
{
    static const std::map<std::string, boost::posix_time::special_values> specials{
        {"not-a-date-time", boost::posix_time::not_a_date_time},
        {"-infinity", boost::posix_time::neg_infin},
        {"+infinity", boost::posix_time::pos_infin}};
    const auto special = specials.find(text);
    return special != specials.end() ? DateTime(special->second) : dateTimeFromIsoString(text);
}

std::string propertyJson(const std::string& kind, const py::object& value, const std::string& name,
                         const std::string& displayName, const py::object& minimum, const py::object& maximum,
                         const std::string& hint)
{
    if (kind == "bool")
        return json(SimpleProperty<bool>(value.cast<bool>(), name, displayName));
    if (kind == "string")
        return json(SimpleProperty<std::string>(value.cast<std::string>(), name, displayName));
    if (kind == "int")
        return numericJson<int>(value, name, displayName, minimum, maximum, hint);
    if (kind == "float")
        return numericJson<double>(value, name, displayName, minimum, maximum, hint);
    if (kind == "distance")
        return numericJson<Distance>(value, name, displayName, minimum, maximum, hint);
    if (kind == "spectral_distance")
        return numericJson<SpectralDistance>(value, name, displayName, minimum, maximum, hint);
    if (kind == "duration")
        return numericJson<std::chrono::duration<double>>(value, name, displayName, minimum, maximum, hint);
    if (kind == "ri")
        return numericJson<RIType>(value, name, displayName, minimum, maximum, hint);
    if (kind == "date") {
        return json(NumericProperty<DateTime>(dateFromText(value.cast<std::string>()), name, displayName,
                                              NumericProperty<DateTime>::MINIMUM_POSSIBLE_VALUE,
                                              NumericProperty<DateTime>::MAXIMUM_POSSIBLE_VALUE, hint));
    }
    throw py::value_error("unknown property kind " + kind);
}

std::string groupJson(const std::vector<std::string>& children, const std::string& name, const std::string& displayName)
{
    GroupProperty::Children read;
    for (const auto& child : children)
        read.push_back(byteArrayToProperty(QByteArray::fromStdString(child)));
    return json(GroupProperty(read, name, displayName));
}

/// A group class of its own, known to no Python module.
class UnlistedGroup final : public GroupProperty
{
public:
    UnlistedGroup() : GroupProperty({std::make_shared<NumericProperty<int>>(1, "a", "A")}, "unlisted", "Unlisted") {}
};

} // namespace

void definePropertyJson(py::module_& module)
{
    module.def("property_json", &propertyJson, py::arg("kind"), py::arg("value"), py::arg("name"),
               py::arg("display_name"), py::arg("minimum") = py::none(), py::arg("maximum") = py::none(),
               py::arg("hint") = std::string());
    module.def("group_json", &groupJson, py::arg("children"), py::arg("name"), py::arg("display_name"));
    // Handed out as the base class, as the libraries hand out their records.
    module.def("unlisted_group", []() -> std::shared_ptr<Property> { return std::make_shared<UnlistedGroup>(); });
}

} // namespace zv::testsupport
