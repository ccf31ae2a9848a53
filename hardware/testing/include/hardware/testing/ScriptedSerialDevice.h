#pragma once

// A serial device for tests: accepts the one port number it is given, records every line handed
// to its message handler (which throws on the lines listed in throwsOn), counts its
// prepareDisconnection calls and emits configurationFound on checkConfiguration.
//
// Threads: the record is locked; the handler runs on the device's worker thread.

#include <hardware/serial/SerialDevice.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zv::devices::testing {

/// Line settings of the three serial drivers, shared by the tests of every driver.
SerialPortOptions controlUnitOptions();
SerialPortOptions ledSourceOptions();
SerialPortOptions stageOptions();

class ScriptedSerialDevice : public SerialDevice
{
    Q_OBJECT
public:
    ScriptedSerialDevice(int portNumber, const SerialPortOptions& options,
                         const SynchroniseFactory& synchroniseFactory = {},
                         SerialVerbosityArgument::Level verbosity = SerialVerbosityArgument::Default,
                         std::set<std::string> throwsOn = {});
    ~ScriptedSerialDevice() override;

    std::string name() const override { return "Scripted"; }
    bool acceptsPort(const SerialPortInfo& port) const override { return port.portNumber == m_portNumber; }
    void prepareDisconnection() override;
    void checkConfiguration() override { emit configurationFound(); }

    /// Lines handed to the message handler so far.
    std::vector<std::string> messages() const;
    /// Waits until at least count lines reached the message handler.
    bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    int preparedDisconnections() const;

private:
    void onMessage(const std::string& line);

    int m_portNumber;
    std::set<std::string> m_throwsOn;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_messages;
    int m_preparedDisconnections = 0;
};

} // namespace zv::devices::testing
