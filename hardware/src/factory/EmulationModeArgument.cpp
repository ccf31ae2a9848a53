#include "hardware/factory/EmulationModeArgument.h"

namespace zv::devices {

EmulationModeArgument::EmulationModeArgument(const QString& optionName) : m_optionName(optionName) {}

QCommandLineOption EmulationModeArgument::option() const
{
    return QCommandLineOption(m_optionName, "ZV: [ON][MOCK][OFF], default ON.", m_optionName, "ON");
}

bool EmulationModeArgument::parse(const QString& value)
{
    if (value == "ON")
        m_value = EmulationMode::ON;
    else if (value == "MOCK")
        m_value = EmulationMode::MOCK;
    else if (value == "OFF")
        m_value = EmulationMode::OFF;
    else
        return false;
    onParsed(m_value);
    return true;
}

} // namespace zv::devices
