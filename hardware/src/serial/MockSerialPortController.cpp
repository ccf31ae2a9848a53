#include "hardware/serial/MockSerialPortController.h"

namespace zv::devices {

MockSerialPortController::MockSerialPortController(const MockSerialPortController& other)
{
    const std::lock_guard lock(other.m_hookMutex);
    m_disconnectionHook = other.m_disconnectionHook;
    m_injectionHook = other.m_injectionHook;
}

bool MockSerialPortController::canOpen()
{
    return true;
}

void MockSerialPortController::portClosed() {}

int MockSerialPortController::filterCommand(const std::string&)
{
    return 0;
}

int MockSerialPortController::filterReply(const std::string&)
{
    return 0;
}

void MockSerialPortController::setHooks(const std::function<void()>& disconnectionHook,
                                        const std::function<void(const std::string&)>& injectionHook)
{
    const std::lock_guard lock(m_hookMutex);
    m_disconnectionHook = disconnectionHook;
    m_injectionHook = injectionHook;
}

void MockSerialPortController::clearHooks()
{
    const std::lock_guard lock(m_hookMutex);
    m_disconnectionHook = nullptr;
    m_injectionHook = nullptr;
}

bool MockSerialPortController::isOpen() const
{
    const std::lock_guard lock(m_hookMutex);
    return static_cast<bool>(m_disconnectionHook);
}

bool MockSerialPortController::disconnect()
{
    std::function<void()> hook;
    {
        const std::lock_guard lock(m_hookMutex);
        hook = m_disconnectionHook;
    }
    if (!hook)
        return false;
    hook();
    return true;
}

bool MockSerialPortController::inject(const std::string& line)
{
    std::function<void(const std::string&)> hook;
    {
        const std::lock_guard lock(m_hookMutex);
        hook = m_injectionHook;
    }
    if (!hook)
        return false;
    hook(line);
    return true;
}

} // namespace zv::devices
