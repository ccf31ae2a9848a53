#pragma once

// Duration literals: every one gives a std::chrono duration with a double count in its own unit,
// so that 1.5_h == 90_min and fractions survive conversion.

#include <chrono>
#include <ratio>

namespace zv::duration {

using Hours = std::chrono::duration<double, std::ratio<3600>>;
using Minutes = std::chrono::duration<double, std::ratio<60>>;
using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::duration<double, std::milli>;
using Microseconds = std::chrono::duration<double, std::micro>;
using Nanoseconds = std::chrono::duration<double, std::nano>;
// The spelling frame times carry in signal and slot signatures ("duration::seconds").
using seconds = Seconds;

namespace literals {

constexpr Hours operator""_h(unsigned long long value)
{
    return Hours(static_cast<double>(value));
}
constexpr Hours operator""_h(long double value)
{
    return Hours(static_cast<double>(value));
}
constexpr Minutes operator""_min(unsigned long long value)
{
    return Minutes(static_cast<double>(value));
}
constexpr Minutes operator""_min(long double value)
{
    return Minutes(static_cast<double>(value));
}
constexpr Seconds operator""_s(unsigned long long value)
{
    return Seconds(static_cast<double>(value));
}
constexpr Seconds operator""_s(long double value)
{
    return Seconds(static_cast<double>(value));
}
constexpr Milliseconds operator""_ms(unsigned long long value)
{
    return Milliseconds(static_cast<double>(value));
}
constexpr Milliseconds operator""_ms(long double value)
{
    return Milliseconds(static_cast<double>(value));
}
constexpr Microseconds operator""_us(unsigned long long value)
{
    return Microseconds(static_cast<double>(value));
}
constexpr Microseconds operator""_us(long double value)
{
    return Microseconds(static_cast<double>(value));
}
constexpr Nanoseconds operator""_ns(unsigned long long value)
{
    return Nanoseconds(static_cast<double>(value));
}
constexpr Nanoseconds operator""_ns(long double value)
{
    return Nanoseconds(static_cast<double>(value));
}

} // namespace literals
} // namespace zv::duration
