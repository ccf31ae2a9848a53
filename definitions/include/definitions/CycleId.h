#pragma once

#include <cstdint>

namespace zv {

/// The number of an acquisition cycle (time point). Held and compared as an unsigned 32-bit
/// value, so the "unknown cycle" -1 is 4294967295 and orders after every real cycle.
class CycleId
{
public:
    constexpr CycleId() = default;
    constexpr explicit CycleId(int number) : m_number(static_cast<std::uint32_t>(number)) {}

    /// The number as it was given.
    constexpr int value() const { return static_cast<int>(m_number); }
    constexpr std::uint32_t unsignedValue() const { return m_number; }

    constexpr bool operator==(const CycleId& other) const { return m_number == other.m_number; }
    constexpr bool operator!=(const CycleId& other) const { return m_number != other.m_number; }
    constexpr bool operator<(const CycleId& other) const { return m_number < other.m_number; }
    constexpr bool operator>(const CycleId& other) const { return other < *this; }
    constexpr bool operator<=(const CycleId& other) const { return !(other < *this); }
    constexpr bool operator>=(const CycleId& other) const { return !(*this < other); }

private:
    std::uint32_t m_number = 0;
};

} // namespace zv
