#pragma once

// The LED light source emulated behind an emulated serial port: greets when the port opens,
// answers "CSS?" with its status line, "CSF" with a channel-off report per selected channel and
// the status line, and a set command by storing the channels and answering the status line.
// Commands it does not know get no reply.
//
// Threads: handleCommand runs on the writing thread; the channel strings are locked since open
// (another thread) and the writes may meet.

#include <hardware/serial/MockSerialPort.h>

#include <array>
#include <mutex>
#include <string>

namespace zv::devices {

class CoolLEDMockPort : public MockSerialPort
{
public:
    CoolLEDMockPort(std::shared_ptr<MockSerialPortController> controller, const OnOpen& onOpen,
                    const LineHandler& messageHandler, const LossHandler& disconnection);
    ~CoolLEDMockPort() override;

    bool open() override;
    std::string description() const override { return "Fake CoolLED"; }

protected:
    void handleCommand(const std::string& command) override;

private:
    std::string statusLine() const;

    mutable std::mutex m_mutex;
    std::array<std::string, 3> m_channels{"AXF000", "BXF000", "CXF000"};
};

} // namespace zv::devices
