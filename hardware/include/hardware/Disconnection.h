#pragma once

#include <hardware/ModuleType.h>

#include <exception>
#include <memory>
#include <string>

namespace zv::devices {

/// Thrown by a device operation whose device is not connected, not ready or lost on the way;
/// names the module, and what() names the device and the cause, e.g. "Control unit disconnected:
/// \"REQWM\" timed out after 2000 ms".
class Disconnection : public std::exception
{
public:
    Disconnection(ModuleType moduleType, const std::string& cause);

    ModuleType moduleType() const { return m_moduleType; }
    const char* what() const noexcept override { return m_what->c_str(); }

private:
    ModuleType m_moduleType;
    // Shared, so that copying the exception cannot throw.
    std::shared_ptr<const std::string> m_what;
};

} // namespace zv::devices
