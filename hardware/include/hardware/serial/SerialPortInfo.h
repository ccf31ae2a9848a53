#pragma once

#include <string>

namespace zv::devices {

/// One enumerated port: its number n (as in "COMn"), its friendly name and description.
struct SerialPortInfo
{
    int portNumber = 0;
    std::wstring friendlyName;
    std::wstring description;
};

} // namespace zv::devices
