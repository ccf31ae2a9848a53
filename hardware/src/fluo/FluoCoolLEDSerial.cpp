#include "hardware/fluo/FluoCoolLEDSerial.h"

#include <logging/Logger.h>

#include <cwctype>

namespace zv::devices {

namespace {

const std::wstring PORT_NAME = L"COOLLED USB VIRTUAL SERIAL PORT A";

} // namespace

FluoCoolLEDSerial::FluoCoolLEDSerial(SerialVerbosityArgument::Level verbosity)
    : SerialDevice(
        lineSettings(),
        [verbosity](const std::string& line) {
            if (verbosity > 0)
                logger::getLogger("Hardware")->warn("{}:{} Unexpected Cool LED message {}", ZV_HERE, line);
        },
        {}, verbosity)
{
}

FluoCoolLEDSerial::~FluoCoolLEDSerial()
{
    // The worker runs transactions that point into this device: it stops before the object goes.
    stop();
}

SerialPortOptions FluoCoolLEDSerial::lineSettings()
{
    return {57600, 0, 0, 0, 8, "\r", "\r\n", ModuleType::Fluo};
}

bool FluoCoolLEDSerial::acceptsPort(const SerialPortInfo& port) const
{
    // The USB name is the port's friendly name; the bus description says nothing about the unit.
    const std::wstring& name = port.friendlyName;
    if (name.size() < PORT_NAME.size())
        return false;
    for (std::size_t at = 0; at < PORT_NAME.size(); ++at) {
        if (static_cast<wchar_t>(std::towupper(static_cast<wint_t>(name[at]))) != PORT_NAME[at])
            return false;
    }
    return true;
}

} // namespace zv::devices
