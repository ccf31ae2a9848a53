#include "hardware/testing/PortSettings.h"

namespace zv::devices::testing {

PortSettings::PortSettings()
{
    std::filesystem::create_directories(sysfsRoot());
    m_root = std::make_unique<zv::test::ScopedEnv>("ZV_SERIAL_SYSFS_ROOT", sysfsRoot().string());
    m_ports = std::make_unique<zv::test::ScopedEnv>("ZV_SERIAL_PORTS", std::string());
}

void PortSettings::mapPort(int portNumber, const std::string& devicePath)
{
    m_map[portNumber] = devicePath;
    std::string text;
    for (const auto& [number, path] : m_map)
        text += std::to_string(number) + "=" + path + ";";
    m_ports.reset();
    m_ports = std::make_unique<zv::test::ScopedEnv>("ZV_SERIAL_PORTS", text);
}

} // namespace zv::devices::testing
