#pragma once

// The identifier of one calibration in the calibration store. The acquisition layer passes these
// around; the calibration data stay in the store. 0 stands for no calibration, negative values
// (-1) for no valid one; the store hands out 1, 2, 3, ... and never re-uses a value.

#include <compare>
#include <cstdint>

namespace zv::devices::calibration {

class CalibId
{
public:
    constexpr CalibId() = default;
    constexpr explicit CalibId(std::int32_t id) : m_id(id) {}

    constexpr std::int32_t id() const { return m_id; }
    /// Whether it can name a stored calibration at all.
    constexpr bool isValid() const { return m_id > 0; }

    constexpr bool operator==(const CalibId&) const = default;
    constexpr auto operator<=>(const CalibId&) const = default;

private:
    std::int32_t m_id = 0;
};

} // namespace zv::devices::calibration
