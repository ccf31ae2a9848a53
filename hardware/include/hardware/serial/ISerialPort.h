#pragma once

// A line-based serial port as a serial device sees it. A port is created with its options, a line
// handler (every received line, without terminator) and a loss handler (read or write error).
//
// Threads: open and write are called by the owning serial device (open on the device thread,
// write on its worker thread) under the device's port lock, and so is lineHandled (on the worker
// thread). The line handler and the loss handler are called on the port's own thread (an I/O
// thread, or an emulated port's worker).

#include <functional>
#include <string>

namespace zv::devices {

using LineHandler = std::function<void(const std::string&)>;
using LossHandler = std::function<void()>;

class ISerialPort
{
public:
    virtual ~ISerialPort() = default;

    /// True when the port is usable.
    virtual bool open() = 0;
    /// Queues one line (without terminator) for writing; false when the write failed.
    virtual bool write(const std::string& line) = 0;
    /// The serial device has handled the oldest line it received from this port and not reported
    /// yet: the line's transaction or handler has returned, with whatever it emitted. Nothing by
    /// default; an emulated port counts its lines as on their way until then.
    virtual void lineHandled() {}
    /// Whether an emulator stands behind the port: it applies each command while the command is
    /// written, so nothing behind it needs time to settle afterwards.
    virtual bool emulated() const { return false; }
};

} // namespace zv::devices
