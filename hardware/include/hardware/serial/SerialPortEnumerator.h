#pragma once

// The process-wide list of serial ports: the registered emulated ports first, then those of the
// computer. It creates the ports that serial devices open (an emulated port shadows a real one
// with the same number) and remembers, per module type, the loss handler of the port it created
// last, so that a loss of connection can be simulated.
//
// Threads: every operation may be called from any thread. simulateDisconnection runs the loss
// handler on the caller's thread, outside the enumerator's lock.

#include <hardware/ModuleType.h>
#include <hardware/serial/ISerialPort.h>
#include <hardware/serial/SerialPortInfo.h>
#include <hardware/serial/SerialPortOptions.h>

#include <functional>
#include <memory>
#include <vector>

namespace zv::devices {

using SerialPortFactory = std::function<std::unique_ptr<ISerialPort>(
    const SerialPortOptions& options, const LineHandler& lineHandler, const LossHandler& lossHandler)>;

class SerialPortEnumerator
{
public:
    SerialPortEnumerator();
    virtual ~SerialPortEnumerator();
    SerialPortEnumerator(const SerialPortEnumerator&) = delete;
    SerialPortEnumerator& operator=(const SerialPortEnumerator&) = delete;

    /// The process-wide enumerator, created on first use unless setInstance installed one first.
    static SerialPortEnumerator& instance();
    /// Installs an enumerator owned by the caller; throws std::logic_error when another one is
    /// already in use.
    static void setInstance(SerialPortEnumerator& enumerator);
    /// The process-wide enumerator created or installed so far; null before either.
    static SerialPortEnumerator* existingInstance();

    /// Registers an emulated port. Of two registered under one number, the first is the port.
    void registerMockPort(const SerialPortInfo& info, const SerialPortFactory& factory);
    /// Forgets the emulated ports registered under portNumber; ports already created stay alive
    /// with their devices.
    void unregisterMockPort(int portNumber);
    /// Forgets every registered emulated port and every remembered loss handler; ports already
    /// created stay alive with their devices.
    void unregisterAllMockPorts();
    std::vector<SerialPortInfo> availablePorts() const;
    std::unique_ptr<ISerialPort> createPort(int portNumber, const SerialPortOptions& options,
                                            const LineHandler& lineHandler, const LossHandler& lossHandler);
    void simulateDisconnection(ModuleType moduleType);

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

/// Runs simulateDisconnection of the process-wide enumerator.
void simulateDisconnection(const ModuleType& moduleType);

} // namespace zv::devices
