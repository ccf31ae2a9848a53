#pragma once

// The control unit's commands that belong to no actuator, as the microscope layer sees them.
//
// Threads: called from the microscope layer's device thread; waitForSynchroniseInit runs a
// nested event loop of that thread.

#include <cstdint>
#include <string>

namespace zv::devices {

class IControlExtra
{
public:
    virtual ~IControlExtra() = default;

    /// Returns once the unit echoed a synchronisation; throws Disconnection when it does not
    /// (no echo after the resends, or the device dropped the request).
    virtual void waitForSynchroniseInit() = 0;
    virtual int parkPosition() = 0;
    /// 0 <= position < "ticks", else zv::LogicError "Out of bounds".
    virtual void setParkPosition(int position) = 0;
    virtual void setLaserResistance(std::uint64_t value) = 0;
    virtual std::uint64_t laserModulation() = 0;
    virtual void setLaserModulation(std::uint64_t value) = 0;
    virtual void setAutofocusLaserResistance(std::uint64_t value) = 0;
    virtual void setArmRotationSpeed(int value) = 0;
    virtual void whiteLightBurst() = 0;
    virtual void setSerialNumber(std::int32_t v1, std::int32_t v2, std::int32_t v3, std::int32_t v4, std::int32_t v5,
                                 std::int32_t v6, std::int32_t v7, std::int32_t v8, bool force) = 0;
    virtual void setElectronicsRevision(std::int32_t a, std::int32_t b, std::int32_t c, bool force) = 0;
    /// A model text with a line end is refused (zv::InvalidArgument).
    virtual void setModel(const std::string& model) = 0;
    /// Writes the text as one line; a text with a line end is refused (zv::InvalidArgument).
    virtual void sendRaw(const std::string& text) = 0;
    virtual bool skipOptionalReplies() = 0;
    virtual void setSkipOptionalReplies(bool skip) = 0;
};

} // namespace zv::devices
