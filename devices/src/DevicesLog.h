#pragma once

// The library's logger, "Devices", for the sources that log without throwing.

#include <logging/Logger.h>

namespace zv::devices {

inline std::shared_ptr<spdlog::logger> devicesLog()
{
    return logger::getLogger("Devices");
}

} // namespace zv::devices
