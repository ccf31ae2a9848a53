#pragma once

// The illumination lasers as the microscope layer sees them. Resistances are the lasers' DAC
// values (below 256); a refused value is logged and dropped, never thrown.
//
// Threads: called from the microscope layer's device thread.

#include <cstdint>

namespace zv::devices {

class IControlLaser
{
public:
    virtual ~IControlLaser() = default;

    /// 0 off, 1 refractive-index laser, 2 autofocus laser.
    virtual int laser() = 0;
    /// Sends only a change; another selection throws zv::LogicError and changes nothing.
    virtual void setLaser(int selection) = 0;
    virtual std::uint64_t resistance() = 0;
    virtual void setTemporaryResistance(std::uint64_t value) = 0;
    virtual std::uint64_t storedResistance() = 0;
    virtual void setResistance(std::uint64_t value) = 0;
    virtual std::uint64_t autofocusResistance() = 0;
    virtual void setReferenceBeam(bool on) = 0;
    virtual void setObjectBeam(bool on) = 0;
};

} // namespace zv::devices
