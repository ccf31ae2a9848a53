#pragma once

// The serial device of the LED light source: 57600 baud, "\r" after every written line, "\r\n"
// after every received one. It accepts the port whose friendly name begins with the light
// source's USB name, in any case.
//
// Threads: as every serial device; the message handler runs on the worker thread.

#include <hardware/serial/SerialDevice.h>

namespace zv::devices {

class FluoCoolLEDSerial : public SerialDevice
{
    Q_OBJECT
public:
    explicit FluoCoolLEDSerial(SerialVerbosityArgument::Level verbosity = SerialVerbosityArgument::Default);
    ~FluoCoolLEDSerial() override;

    static SerialPortOptions lineSettings();

    std::string name() const override { return "Fluo CoolLED"; }
    bool acceptsPort(const SerialPortInfo& port) const override;
    void checkConfiguration() override { emit configurationFound(); }
    void prepareDisconnection() override {}

    /// The reply that ends the initialisation arrived.
    void reportInitialised() const { emit initialised(); }
};

} // namespace zv::devices
