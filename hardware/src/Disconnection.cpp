/*
 * Composes the message of a disconnection once, from a readable module name and the cause, for
 * example "Camera disconnected: not ready for the latest image".
 */
#include "hardware/Disconnection.h"

namespace zv::devices {

namespace {

std::string deviceName(ModuleType moduleType)
{
    switch (moduleType) {
    case ModuleType::Control:
        return "Control unit";
    case ModuleType::Fluo:
        return "Fluorescence light source";
    case ModuleType::Camera:
        return "Camera";
    case ModuleType::Stage:
        return "Stage";
    }
    // A value without a case above still gets a name: 7 gives "Module 7".
    return "Module " + std::to_string(static_cast<int>(moduleType));
}

} // namespace

Disconnection::Disconnection(ModuleType moduleType, const std::string& cause)
    : m_moduleType(moduleType),
      m_what(std::make_shared<const std::string>(deviceName(moduleType) + " disconnected: " + cause))
{
}

} // namespace zv::devices
