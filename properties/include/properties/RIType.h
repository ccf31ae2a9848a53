#pragma once

namespace zv {

/// A refractive index. Any double is allowed, NaN included; comparisons follow IEEE rules.
/// No arithmetic: convert to double to compute.
struct RIType
{
    RIType() = default;
    RIType(double value) : value(value) {}
    RIType(const RIType&) = default;
    RIType& operator=(const RIType&) = default;

    operator double() const { return value; }

    double value = 0.0;
};

bool operator==(const RIType& lhs, const RIType& rhs);
bool operator==(const RIType& lhs, double rhs);
bool operator!=(const RIType& lhs, const RIType& rhs);
bool operator<(const RIType& lhs, const RIType& rhs);
bool operator<=(const RIType& lhs, const RIType& rhs);
bool operator>(const RIType& lhs, const RIType& rhs);
bool operator>=(const RIType& lhs, const RIType& rhs);

} // namespace zv
