#pragma once

// The serial device of the stage controller: 9600 baud, "\r" after every line both ways. It
// accepts the port whose bus description is "USB Serial Port"; after a resent command it
// synchronises the reply stream with "VERSION".
//
// Threads: as every serial device; the message handler and the transactions run on the worker.

#include <hardware/serial/SerialDevice.h>

#include <atomic>

namespace zv::devices {

class PriorStageSerial : public SerialDevice
{
    Q_OBJECT
public:
    explicit PriorStageSerial(SerialVerbosityArgument::Level verbosity = SerialVerbosityArgument::Default);
    ~PriorStageSerial() override;

    static SerialPortOptions lineSettings();

    std::string name() const override { return "Stage Prior III"; }
    bool acceptsPort(const SerialPortInfo& port) const override;
    /// Reports the configuration only once markConfigurationFound was called.
    void checkConfiguration() override;
    void markConfigurationFound();
    /// Halts a running move before the port closes.
    void prepareDisconnection() override;

    /// The reply that ends the initialisation arrived.
    void reportInitialised() const { emit initialised(); }

private:
    std::atomic<bool> m_configurationFound{false};
};

} // namespace zv::devices
