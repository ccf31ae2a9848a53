#pragma once

// The identity of the connected control unit, filled from its welcome block. A plain value: the
// device keeps the current one in a ZVControlInfoStore and hands out copies.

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
