#pragma once

// The calibration parameters that hold for the whole microscope rather than one region: the fine
// OPD look-up table and the laser DAC range with its DAC-to-gain table.

#include <cstdint>
#include <map>

namespace zv::devices {

/// The auxiliary mirror positions (TM2, TM3, TM4) at one OPD position, in control-unit units.
struct RefMemsPosition
{
    std::int32_t tm2X = 0;
    std::int32_t tm2Y = 0;
    std::int32_t tm3X = 0;
    std::int32_t tm3Y = 0;
    std::int32_t tm4X = 0;
    std::int32_t tm4Y = 0;

    bool operator==(const RefMemsPosition&) const = default;
};

struct CalibGlobalParams
{
    /// OPD position to mirror positions.
    std::map<int, RefMemsPosition> fineOpdLut;
    /// Inclusive range of the dynamic DAC tuning.
    std::uint64_t dacStart = 0;
    std::uint64_t dacEnd = 0;
    /// DAC value to camera gain.
    std::map<std::uint64_t, double> dacGainLut;
};

} // namespace zv::devices
