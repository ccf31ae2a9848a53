#pragma once

// The lever through which tests and emulation modes steer an emulated serial port: refuse the
// opening, filter or fail written commands, filter replies, cut the connection, or make the
// emulated instrument speak on its own. Shared between the installer and every emulated port
// created for it; subclasses override the filters.
//
// Threads: the hooks are guarded by the controller's lock, so disconnect and inject may be called
// from any thread. The filters run on the thread that writes (filterCommand) or replies
// (filterReply); portClosed on the thread that destroys the port.

#include <functional>
#include <mutex>
#include <string>

namespace zv::devices {

class MockSerialPortController
{
public:
    MockSerialPortController() = default;
    MockSerialPortController(const MockSerialPortController& other);
    virtual ~MockSerialPortController() = default;

    /// False makes the port refuse to open.
    virtual bool canOpen();
    /// Called when the port is destroyed.
    virtual void portClosed();
    /// 0 hands the command to the emulator, 1 swallows it, anything else fails the write.
    virtual int filterCommand(const std::string& command);
    /// 0 delivers the line, 1 drops it, 2 drops it and disconnects the port.
    virtual int filterReply(const std::string& line);

    /// Set by the port when it opens, cleared when it is destroyed.
    void setHooks(const std::function<void()>& disconnectionHook,
                  const std::function<void(const std::string&)>& injectionHook);
    void clearHooks();
    /// True while a port is open: its disconnection hook is set.
    bool isOpen() const;
    /// Cuts the connection of the open port; false when none is open.
    bool disconnect();
    /// Makes the emulated instrument send line to the host; false when no port is open.
    bool inject(const std::string& line);

private:
    mutable std::mutex m_hookMutex;
    std::function<void()> m_disconnectionHook;
    std::function<void(const std::string&)> m_injectionHook;
};

} // namespace zv::devices
