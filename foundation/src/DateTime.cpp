/*
 * Makes date-times in UTC with whole seconds from the system clock, and turns date-times into ISO
 * text and back. The helpers carry the calendar fields of a std::tm into Boost types and attach an
 * empty zone pointer, which Boost treats as UTC. Failures of the clock conversion throw, while
 * unreadable text yields not-a-date-time.
 */
#include "foundation/DateTime.h"

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <ctime>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace zv {

namespace {

// Shared by the writer and the reader, so a change affects which texts can be read as well as what
// is written. %F writes a fraction only when it is not zero.
constexpr const char* ISO_FORMAT = "%Y-%m-%dT%H:%M:%S%F%Q";

boost::local_time::local_date_time utcValue(const boost::posix_time::ptime& time)
{
    return boost::local_time::local_date_time(time, boost::local_time::time_zone_ptr());
}

boost::posix_time::ptime fromBrokenDown(const std::tm& tm)
{
    // std::tm counts years from 1900 and months from 0: tm_year 124, tm_mon 0 and tm_mday 5 give
    // 2024-01-05.
    return boost::posix_time::ptime(boost::gregorian::date(static_cast<unsigned short>(tm.tm_year + 1900),
                                                           static_cast<unsigned short>(tm.tm_mon + 1),
                                                           static_cast<unsigned short>(tm.tm_mday)),
                                    boost::posix_time::time_duration(tm.tm_hour, tm.tm_min, tm.tm_sec));
}

} // namespace

boost::local_time::local_date_time currentDateTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (gmtime_r(&now, &tm) == nullptr)
        throw std::runtime_error("Could not convert the current time to UTC");
    return utcValue(fromBrokenDown(tm));
}

boost::local_time::local_date_time epoch()
{
    return utcValue(boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)));
}

std::string dateTimeToIsoString(const boost::local_time::local_date_time& value)
{
    std::ostringstream stream;
    // The locale takes ownership of the facet.
    stream.imbue(std::locale(std::locale::classic(), new boost::local_time::local_time_facet(ISO_FORMAT)));
    stream << value;
    return stream.str();
}

boost::local_time::local_date_time dateTimeFromIsoString(const std::string& text)
{
    // Callers get this value back when the stream fails or a facet throws, so they have to test
    // for it.
    boost::local_time::local_date_time result(boost::date_time::not_a_date_time);
    try {
        std::istringstream stream(text);
        stream.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_input_facet(ISO_FORMAT)));
        boost::posix_time::ptime time(boost::date_time::not_a_date_time);
        stream >> time;
        if (!stream.fail())
            result = utcValue(time);
    } catch (const std::exception&) {
        // Unreadable text is reported as not-a-date-time only.
    }
    return result;
}

// The text holds the local wall-clock time without a zone, for example 2024-01-05T14:30:00, so it
// cannot be turned back into UTC by itself.
std::string localDateTimeInIsoString()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm) == nullptr)
        throw std::runtime_error("Could not convert the current time to local time");
    return boost::posix_time::to_iso_extended_string(fromBrokenDown(tm));
}

} // namespace zv
