#pragma once

// A small scripted instrument behind the emulated serial port: each command it knows is answered
// with its lines, in order; a command in throwsOn makes it throw; every command is recorded.
//
// Threads: handleCommand runs on the writing thread; the record is locked.

#include <hardware/serial/MockSerialPort.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zv::devices::testing {

class ScriptedEmulatorPort : public MockSerialPort
{
public:
    using Script = std::map<std::string, std::vector<std::string>>;

    ScriptedEmulatorPort(std::shared_ptr<MockSerialPortController> controller, const OnOpen& onOpen,
                         const LineHandler& messageHandler, const LossHandler& disconnection, Script script = {},
                         std::set<std::string> throwsOn = {});
    ~ScriptedEmulatorPort() override;

    std::string description() const override { return "Fake Scripted"; }
    std::vector<std::string> commands() const;
    /// Waits until at least count commands were recorded; false on time-out.
    bool waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const;

    // Open to tests: the instrument speaks, or schedules, on its own.
    using MockSerialPort::postDelayed;
    using MockSerialPort::sendToHost;

protected:
    void handleCommand(const std::string& command) override;

private:
    Script m_script;
    std::set<std::string> m_throwsOn;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    std::vector<std::string> m_commands;
};

} // namespace zv::devices::testing
