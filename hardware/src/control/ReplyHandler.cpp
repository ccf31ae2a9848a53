#include "hardware/control/ReplyHandler.h"

#include "hardware/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <charconv>
#include <cstdint>

namespace zv::devices {

int memsMirrorFromWireId(const std::string& group)
{
    std::int32_t id = 0;
    const auto* end = group.data() + group.size();
    const auto [next, error] = std::from_chars(group.data(), end, id);
    if (error == std::errc() && next == end) {
        if (id >= 113 && id <= 117)
            return id - 112;
        if (id == 127)
            return 0;
    }
    hardware::logAndThrow<zv::RuntimeError>(ZV_HERE, "Unknown MEMS id (" + group + ").");
}

} // namespace zv::devices
