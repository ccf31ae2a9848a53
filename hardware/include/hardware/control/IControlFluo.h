#pragma once

// The fluorescence light trigger as the microscope layer sees it. Times in microseconds.
//
// Threads: called from the microscope layer's device thread.

#include <cstdint>

namespace zv::devices {

class IControlFluo
{
public:
    virtual ~IControlFluo() = default;

    /// Sends only a change.
    virtual void setFluo(bool on) = 0;
    /// Throws zv::LogicError when the exposure is not below the period.
    virtual void setFluoTrigger(std::int64_t period, std::int64_t exposure) = 0;
    virtual void startFluoBurst(std::uint64_t count) = 0;
};

} // namespace zv::devices
