#include "hardware/testing/ScriptedSerialDevice.h"

#include <stdexcept>

namespace zv::devices::testing {

SerialPortOptions controlUnitOptions()
{
    return {19200, 0, 0, 2, 8, "\n", "\r\n", ModuleType::Control};
}

SerialPortOptions ledSourceOptions()
{
    return {57600, 0, 0, 0, 8, "\r", "\r\n", ModuleType::Fluo};
}

SerialPortOptions stageOptions()
{
    return {9600, 0, 0, 0, 8, "\r", "\r", ModuleType::Stage};
}

ScriptedSerialDevice::ScriptedSerialDevice(int portNumber, const SerialPortOptions& options,
                                           const SynchroniseFactory& synchroniseFactory,
                                           SerialVerbosityArgument::Level verbosity, std::set<std::string> throwsOn)
    : SerialDevice(
        options, [this](const std::string& line) { onMessage(line); }, synchroniseFactory, verbosity),
      m_portNumber(portNumber), m_throwsOn(std::move(throwsOn))
{
}

ScriptedSerialDevice::~ScriptedSerialDevice()
{
    // The worker calls the handler of this object: it stops before the object goes.
    stop();
}

void ScriptedSerialDevice::onMessage(const std::string& line)
{
    {
        const std::lock_guard lock(m_mutex);
        m_messages.push_back(line);
    }
    m_changed.notify_all();
    if (m_throwsOn.count(line))
        throw std::runtime_error("cannot handle " + line);
}

void ScriptedSerialDevice::prepareDisconnection()
{
    const std::lock_guard lock(m_mutex);
    ++m_preparedDisconnections;
}

std::vector<std::string> ScriptedSerialDevice::messages() const
{
    const std::lock_guard lock(m_mutex);
    return m_messages;
}

bool ScriptedSerialDevice::waitForMessages(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
}

int ScriptedSerialDevice::preparedDisconnections() const
{
    const std::lock_guard lock(m_mutex);
    return m_preparedDisconnections;
}

} // namespace zv::devices::testing
