#pragma once

// Per value type: the default bounds of a numeric property, the value that stands for a missing
// one and the test for it.

#include <properties/RIType.h>

#include <boost/date_time/local_time/local_date_time.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace zv::property::detail {

template <class T>
struct NumericPropertyLimits;

template <>
struct NumericPropertyLimits<double>
{
    static constexpr double min = -std::numeric_limits<double>::infinity();
    static constexpr double max = std::numeric_limits<double>::infinity();
    static constexpr double quiet_NaN = std::numeric_limits<double>::quiet_NaN();
    static constexpr bool has_nan = true;
    static bool isNan(const double& value) { return std::isnan(value); }
};

template <>
struct NumericPropertyLimits<std::int64_t>
{
    // The lowest value is left out, as it has no negation.
    static constexpr std::int64_t min = std::numeric_limits<std::int64_t>::lowest() + 1;
    static constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int64_t quiet_NaN = 0;
    static constexpr bool has_nan = false;
    static bool isNan(const std::int64_t&) { return false; }
};

struct RIPropertyLimits
{
    static const RIType min;
    static const RIType max;
    static const RIType quiet_NaN;
    static constexpr bool has_nan = true;
    static bool isNan(const RIType& value) { return std::isnan(static_cast<double>(value)); }
};

/// Special values only: the class holds no time zone.
struct DatePropertyLimits
{
    static const boost::local_time::local_date_time min;
    static const boost::local_time::local_date_time max;
    static const boost::local_time::local_date_time quiet_NaN;
    static constexpr bool has_nan = true;
    static bool isNan(const boost::local_time::local_date_time& value) { return value.is_not_a_date_time(); }
};

/// Tag of a quantity property: its unit text and its largest value.
template <class Q>
struct QuantityPropertyLimits;

} // namespace zv::property::detail
