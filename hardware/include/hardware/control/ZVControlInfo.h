#pragma once

// The identity of the connected control unit, filled from its welcome block. The control-unit
// device owns it; the welcome-block transaction writes it on the serial worker before the device
// learns it is initialised, which orders every later read.

#include <definitions/ZvModel.h>
#include <foundation/VersionNumber.h>

#include <cstdint>
#include <string>

namespace zv::devices {

struct ZVControlInfo
{
    std::string modelId;                       // "CM"
    ZvModel model = ZvModel::Unknown;          // from modelId
    std::string serialNumber;                  // "SN", upper case
    VersionNumber firmwareVersion{0, 0, 0, 0}; // "FW"
    std::int32_t electronicsRevision = 0;      // "EV"
};

} // namespace zv::devices
