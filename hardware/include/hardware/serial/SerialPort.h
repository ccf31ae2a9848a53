#pragma once

// The real serial port: Boost.Asio over termios, asynchronous and line-based. Opened once;
// a new connection uses a new object. The device path comes from serialPortDevicePath.
//
// Threads: open and write run under the owning device's port lock (device thread, worker thread).
// Its I/O thread, started by open, runs every read and write completion, hence the line handler
// and, on errors, the loss handler (which may run more than once). The destructor drains the
// write queue for at most 500 ms, then closes the port; it never throws.

#include <hardware/serial/ISerialPort.h>
#include <hardware/serial/SerialPortOptions.h>

#include <memory>
#include <string>

namespace zv::devices {

class SerialPortImpl;

class SerialPort : public ISerialPort
{
public:
    SerialPort(int portNumber, const SerialPortOptions& options, const LineHandler& lineHandler,
               const LossHandler& lossHandler);
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    /// False when already open, when the port number has no device path, when the device does
    /// not open or refuses a line setting (then it is closed again).
    bool open() override;
    /// Appends the send terminator. False when not open; true without writing for an empty
    /// line or while stopping.
    bool write(const std::string& line) override;

private:
    std::unique_ptr<SerialPortImpl> m_impl;
};

} // namespace zv::devices
