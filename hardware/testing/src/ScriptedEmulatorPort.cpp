#include "hardware/testing/ScriptedEmulatorPort.h"

#include <stdexcept>

namespace zv::devices::testing {

ScriptedEmulatorPort::ScriptedEmulatorPort(std::shared_ptr<MockSerialPortController> controller, const OnOpen& onOpen,
                                           const LineHandler& messageHandler, const LossHandler& disconnection,
                                           Script script, std::set<std::string> throwsOn)
    : MockSerialPort(std::move(controller), onOpen, messageHandler, disconnection), m_script(std::move(script)),
      m_throwsOn(std::move(throwsOn))
{
}

ScriptedEmulatorPort::~ScriptedEmulatorPort()
{
    stopWorker();
}

std::vector<std::string> ScriptedEmulatorPort::commands() const
{
    const std::lock_guard lock(m_mutex);
    return m_commands;
}

bool ScriptedEmulatorPort::waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_recorded.wait_for(lock, timeout, [&] { return m_commands.size() >= count; });
}

void ScriptedEmulatorPort::handleCommand(const std::string& command)
{
    {
        const std::lock_guard lock(m_mutex);
        m_commands.push_back(command);
    }
    m_recorded.notify_all();
    if (m_throwsOn.count(command))
        throw std::runtime_error("unsupported command " + command);
    const auto found = m_script.find(command);
    if (found == m_script.end())
        return;
    for (const auto& line : found->second)
        sendToHost(line);
}

} // namespace zv::devices::testing
