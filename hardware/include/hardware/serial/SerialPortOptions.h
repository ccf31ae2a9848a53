#pragma once

#include <hardware/ModuleType.h>

#include <cstdint>
#include <string>

namespace zv::devices {

/// Line settings of one serial device, copied into the device and its port. No defaults: every
/// driver fills every field.
struct SerialPortOptions
{
    std::int32_t baudRate;
    std::int32_t flowControl;      // 0 none, 1 XON/XOFF, 2 RTS/CTS
    std::int32_t parity;           // 0 none, 1 odd, 2 even
    std::int32_t stopBits;         // 0 one, 1 one and a half, 2 two
    std::int32_t characterSize;    // data bits
    std::string sendTerminator;    // appended to every written line
    std::string receiveTerminator; // ends every received line
    ModuleType moduleType;         // carried by the device's Disconnection
};

} // namespace zv::devices
