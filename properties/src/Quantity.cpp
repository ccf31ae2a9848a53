/*
 * Defines literals that make a _distance Quantity in the unit of the suffix: 5_mm passes 5,
 * unscaled, to a std::milli quantity. Each suffix needs two overloads, because C++ hands integer
 * literals over as unsigned long long and floating ones as long double, and converts neither to
 * the other.
 */
#include "properties/Quantity.h"

namespace zv::literals {

Quantity<_distance, double, std::ratio<1, 1>> operator""_m(unsigned long long value)
{
    // A double holds every integer only up to 2^53; a larger literal may be rounded here.
    return Quantity<_distance, double, std::ratio<1, 1>>(static_cast<double>(value));
}
Quantity<_distance, double, std::ratio<1, 1>> operator""_m(long double value)
{
    return Quantity<_distance, double, std::ratio<1, 1>>(static_cast<double>(value));
}
Quantity<_distance, double, std::milli> operator""_mm(unsigned long long value)
{
    return Quantity<_distance, double, std::milli>(static_cast<double>(value));
}
Quantity<_distance, double, std::milli> operator""_mm(long double value)
{
    return Quantity<_distance, double, std::milli>(static_cast<double>(value));
}
Quantity<_distance, double, std::micro> operator""_um(unsigned long long value)
{
    return Quantity<_distance, double, std::micro>(static_cast<double>(value));
}
Quantity<_distance, double, std::micro> operator""_um(long double value)
{
    return Quantity<_distance, double, std::micro>(static_cast<double>(value));
}
Quantity<_distance, double, std::nano> operator""_nm(unsigned long long value)
{
    return Quantity<_distance, double, std::nano>(static_cast<double>(value));
}
Quantity<_distance, double, std::nano> operator""_nm(long double value)
{
    return Quantity<_distance, double, std::nano>(static_cast<double>(value));
}

} // namespace zv::literals
