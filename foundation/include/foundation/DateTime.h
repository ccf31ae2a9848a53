#pragma once

// Points in time are Boost local date-times without a zone, which makes them UTC values;
// not-a-date-time stands for a missing date. Their one text form is
// "%Y-%m-%dT%H:%M:%S%F%Q": e.g. 2023-12-07T15:17:19.500000Z (the fraction only when not zero).

#include <boost/date_time/local_time/local_time_types.hpp>

#include <string>

namespace zv {

/// Now, in whole seconds (UTC). Throws std::runtime_error when the clock cannot be converted.
boost::local_time::local_date_time currentDateTime();
/// 1970-01-01T00:00:00Z.
boost::local_time::local_date_time epoch();

std::string dateTimeToIsoString(const boost::local_time::local_date_time& value);
/// Reads the text form; the zone part is ignored and the time taken as UTC. Text that cannot be
/// read gives not-a-date-time, never an exception.
boost::local_time::local_date_time dateTimeFromIsoString(const std::string& text);

/// The local wall-clock time in whole seconds, e.g. 2023-12-07T16:17:19 (no fraction, no zone).
std::string localDateTimeInIsoString();

} // namespace zv
