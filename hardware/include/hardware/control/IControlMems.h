#pragma once

// The tilt mirrors as the microscope layer sees them: the main mirror (TM1, doubles) and the
// auxiliary mirrors 1 to 5 (TM2 to TM4, and 4 and 5 for the hardware autofocus).
//
// Threads: called from the microscope layer's device thread.

#include <hardware/control/ControlCommands.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace zv::devices {

class IControlMems
{
public:
    virtual ~IControlMems() = default;

    virtual std::pair<double, double> main() = 0;
    /// Ids 1 to 5; another throws std::logic_error.
    virtual std::pair<int, int> auxiliary(int id) = 0;
    /// The mirror pair the calibration gives for an optical-path position (truncated); an id
    /// without a table throws std::out_of_range.
    virtual std::pair<int, int> interpolatedAuxiliary(int id, std::uint64_t opdPosition) = 0;
    virtual void setMain(std::pair<double, double> position, bool withReply) = 0;
    /// Clamped to ±3000. Ids 4 and 5 need the hardware autofocus (zv::RuntimeError); ids outside
    /// 1 to 5 throw std::logic_error.
    virtual void setAuxiliary(unsigned int id, std::pair<int, int> position) = 0;
    /// Mirror counted from 0; clamped to ±3000, without axis mapping.
    virtual void setObstructedPosition(int mirror, std::pair<int, int> position) = 0;
    virtual void setFourier(const FourierCoefficients& coefficients) = 0;
    virtual void resetFourier() = 0;
    /// Every failure the unit reported, in order, duplicates kept.
    virtual std::vector<int> failures() = 0;
};

} // namespace zv::devices
