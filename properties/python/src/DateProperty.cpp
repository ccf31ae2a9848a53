// The date property, whose value crosses as a naive datetime.datetime of whole seconds in local
// time: written fields are taken as local time, and the stored instant reads back in local time,
// so a value written and read in one time zone comes back as it was.

#include "BoundTypes.h"

#include <foundation/DateTime.h>

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

// Python's date and time types; the header keeps its API pointer per file, set on first use.
#include <datetime.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <stdexcept>

namespace zv::python::properties {

/// A library date-time as the date property's value in Python.
struct PythonDateTime
{
    boost::local_time::local_date_time value{boost::date_time::not_a_date_time};
};

namespace {

void importDateTimeApi()
{
    if (!PyDateTimeAPI)
        PyDateTime_IMPORT;
    if (!PyDateTimeAPI)
        throw py::error_already_set();
}

/// The instant of broken-down local time fields, in whole seconds since the epoch; microseconds
/// are dropped, also before 1970. False when the C library cannot place the fields.
bool secondsSinceEpoch(std::tm fields, std::int64_t& seconds)
{
    fields.tm_isdst = -1;
    errno = 0;
    const std::time_t time = std::mktime(&fields);
    // -1 is also one second before the epoch; only errno tells the failure apart.
    if (time == static_cast<std::time_t>(-1) && errno != 0)
        return false;
    seconds = static_cast<std::int64_t>(time);
    return true;
}

/// The library's calendar spans the years 1400 to 9999: an instant outside it could be neither
/// shown nor written as JSON, so it is refused when it comes in.
bool inCalendar(const boost::posix_time::ptime& utc)
{
    static const boost::posix_time::ptime first(boost::gregorian::date(1400, 1, 1));
    static const boost::posix_time::ptime last(boost::gregorian::date(9999, 12, 31),
                                               boost::posix_time::time_duration(23, 59, 59));
    return utc >= first && utc <= last;
}

} // namespace

} // namespace zv::python::properties

namespace pybind11::detail {

template <>
struct type_caster<zv::python::properties::PythonDateTime>
{
    PYBIND11_TYPE_CASTER(zv::python::properties::PythonDateTime, const_name("datetime.datetime"));

    /// A datetime by its fields (its zone ignored), a date as midnight, a time as that time on
    /// 1970-01-01, all taken as local time.
    bool load(handle source, bool)
    {
        using namespace zv::python::properties;
        importDateTimeApi();
        if (!source)
            return false;
        PyObject* object = source.ptr();
        std::tm fields{};
        if (PyDateTime_Check(object)) {
            fields.tm_year = PyDateTime_GET_YEAR(object) - 1900;
            fields.tm_mon = PyDateTime_GET_MONTH(object) - 1;
            fields.tm_mday = PyDateTime_GET_DAY(object);
            fields.tm_hour = PyDateTime_DATE_GET_HOUR(object);
            fields.tm_min = PyDateTime_DATE_GET_MINUTE(object);
            fields.tm_sec = PyDateTime_DATE_GET_SECOND(object);
        } else if (PyDate_Check(object)) {
            fields.tm_year = PyDateTime_GET_YEAR(object) - 1900;
            fields.tm_mon = PyDateTime_GET_MONTH(object) - 1;
            fields.tm_mday = PyDateTime_GET_DAY(object);
        } else if (PyTime_Check(object)) {
            fields.tm_year = 70;
            fields.tm_mday = 1;
            fields.tm_hour = PyDateTime_TIME_GET_HOUR(object);
            fields.tm_min = PyDateTime_TIME_GET_MINUTE(object);
            fields.tm_sec = PyDateTime_TIME_GET_SECOND(object);
        } else {
            return false;
        }
        std::int64_t seconds = 0;
        if (!secondsSinceEpoch(fields, seconds))
            throw value_error("The date cannot be placed in local time");
        const boost::posix_time::ptime utc = zv::epoch().utc_time() + boost::posix_time::seconds(seconds);
        if (!inCalendar(utc))
            throw value_error("A date must lie within the years 1400 to 9999 in UTC");
        // Without a zone, as every date-time of the system (the library's present time included).
        value.value = boost::local_time::local_date_time(utc, boost::local_time::time_zone_ptr());
        return true;
    }

    /// The stored instant in local time. Special values have no calendar fields.
    static handle cast(const zv::python::properties::PythonDateTime& source, return_value_policy, handle)
    {
        using namespace zv::python::properties;
        importDateTimeApi();
        const boost::posix_time::ptime utc = source.value.utc_time();
        // Throws the library's std::out_of_range that names the special value.
        if (utc.is_special())
            (void)boost::posix_time::to_tm(utc);
        const std::time_t time = static_cast<std::time_t>((utc - zv::epoch().utc_time()).total_seconds());
        std::tm fields{};
        if (localtime_r(&time, &fields) == nullptr)
            throw std::runtime_error("Unable to represent system_clock in local time");
        return PyDateTime_FromDateAndTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                                          fields.tm_min, fields.tm_sec, 0);
    }
};

} // namespace pybind11::detail

namespace zv::python::properties {

void bindDateProperty(PropertyClass<DateProperty>& cls)
{
    cls.def(py::init([](const DateProperty& other) { return std::make_shared<DateProperty>(other); }))
        .def(py::init([](const PythonDateTime& value, const std::string& name, const std::string& displayName) {
            return std::make_shared<DateProperty>(value.value, name, displayName, DateProperty::MINIMUM_POSSIBLE_VALUE,
                                                  DateProperty::MAXIMUM_POSSIBLE_VALUE, std::string());
        }))
        .def_property(
            "value", [](const DateProperty& property) { return PythonDateTime{property.value()}; },
            [](DateProperty& property, const PythonDateTime& value) { property.setValue(value.value); });
    defineEquality<DateProperty>(cls);
}

} // namespace zv::python::properties
