#include "hardware/serial/SerialVerbosityArgument.h"

namespace zv::devices {

SerialVerbosityArgument::SerialVerbosityArgument(const QString& prefix) : m_prefix(prefix) {}

QCommandLineOption SerialVerbosityArgument::option() const
{
    const QString name = m_prefix + "_log";
    return QCommandLineOption(name, "ZV log verbosity: 0-2, default 0. 1 for all transmissions, 2 for timings", name,
                              "0");
}

bool SerialVerbosityArgument::parse(const QString& value)
{
    if (value == "0")
        m_level = Default;
    else if (value == "1")
        m_level = Transmissions;
    else if (value == "2")
        m_level = Timings;
    else
        return false;
    return true;
}

} // namespace zv::devices
