#pragma once

// An in-process serial port with an emulated instrument behind it. Written lines go, through the
// controller's command filter, to the emulator's handleCommand; the emulator's reply lines
// (sendToHost) are delivered one at a time, in order, to the serial device's line handler on the
// port's own worker thread, which also runs at most one delayed task (postDelayed).
//
// Threads: open and write run on the serial device's threads (device and worker thread);
// handleCommand runs inside write, on the writing thread, and lineHandled on the serial device's
// worker thread. The line handler and delayed tasks run on the port's worker thread, never at the
// same time. An emulator whose delayed tasks touch its own members calls stopWorker first in its
// destructor.

#include <hardware/serial/ISerialPort.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::devices {

class MockSerialPortController;

/// The serial number every emulated instrument reports: "MO-CK-MO-CK-MO-CK-MO-CK".
std::string mockSerialNumber();

class MockSerialPort : public ISerialPort
{
public:
    using OnOpen = std::function<void(MockSerialPort&)>;

    /// Throws std::logic_error when disconnection is empty (nothing is started then).
    MockSerialPort(std::shared_ptr<MockSerialPortController> controller, const OnOpen& onOpen,
                   const LineHandler& messageHandler, const LossHandler& disconnection);
    ~MockSerialPort() override;
    MockSerialPort(const MockSerialPort&) = delete;
    MockSerialPort& operator=(const MockSerialPort&) = delete;

    /// False when the controller refuses; otherwise hands the controller its hooks.
    bool open() override;
    /// False before open or after the controller lost the hooks, when the command filter fails
    /// the write, or when the emulator throws (logged on "Hardware").
    bool write(const std::string& line) override;

    /// The emulator's name.
    virtual std::string description() const = 0;
    /// Counts the oldest line handed to the host and not reported handled yet as handled.
    void lineHandled() override;
    /// Whether reply lines queued by sendToHost are still on their way: not all handed to the line
    /// handler yet (a line counts until the handler has returned from it), or, with a serial device
    /// that reports the lines it handled (lineHandled), not all handled by it yet. Any thread.
    bool repliesPending() const;
    bool emulated() const override { return true; }

protected:
    /// The emulator's reaction to one written command line.
    virtual void handleCommand(const std::string& command) = 0;
    /// Queues line for the host (through the controller's reply filter).
    void sendToHost(const std::string& line);
    /// Queues the lines of one reply together, as an instrument writes them: a line from a delayed
    /// task never lands among them.
    void sendToHost(const std::vector<std::string>& lines);
    /// Runs task on the worker thread after delayMs; a new call replaces a task still pending.
    void postDelayed(std::int64_t delayMs, std::function<void()> task);
    /// Stops and joins the worker thread; a pending task never runs. Idempotent.
    void stopWorker();

    MockSerialPortController& controller() const;

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::devices
