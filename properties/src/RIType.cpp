/*
 * Compares RIType objects by their value member alone, with the plain operators and no tolerance:
 * results that differ in the last bit are unequal, and a NaN is unequal even to itself.
 */
#include "properties/RIType.h"

namespace zv {

bool operator==(const RIType& lhs, const RIType& rhs)
{
    return lhs.value == rhs.value;
}
bool operator==(const RIType& lhs, double rhs)
{
    return lhs.value == rhs;
}
bool operator!=(const RIType& lhs, const RIType& rhs)
{
    return lhs.value != rhs.value;
}
bool operator<(const RIType& lhs, const RIType& rhs)
{
    return lhs.value < rhs.value;
}
bool operator<=(const RIType& lhs, const RIType& rhs)
{
    return lhs.value <= rhs.value;
}
bool operator>(const RIType& lhs, const RIType& rhs)
{
    return lhs.value > rhs.value;
}
bool operator>=(const RIType& lhs, const RIType& rhs)
{
    return lhs.value >= rhs.value;
}

} // namespace zv
