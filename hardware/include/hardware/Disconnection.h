#pragma once

#include <hardware/ModuleType.h>

#include <exception>

namespace zv::devices {

/// Thrown by a device operation whose device is not connected (or not ready); names the module.
/// It carries no message.
class Disconnection : public std::exception
{
public:
    explicit Disconnection(ModuleType moduleType) : m_moduleType(moduleType) {}

    ModuleType moduleType() const { return m_moduleType; }
    const char* what() const noexcept override { return ""; }

private:
    ModuleType m_moduleType;
};

} // namespace zv::devices
