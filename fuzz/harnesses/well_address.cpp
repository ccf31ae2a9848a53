// Well names ("B12"). Anything that is no well name gives the logged logic error, nothing
// else; a well read gives its name back.

#include "FuzzSupport.h"

#include <definitions/stage/WellAddress.h>
#include <zvtools/Exception.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = zv::fuzz::text(data, size);
    std::optional<zv::WellAddress> address;
    try {
        address.emplace(zv::wellAddressFromString(text));
    } catch (const zv::LogicError&) {
        return 0;
    }
    const zv::WellAddress again = zv::wellAddressFromString(address->wellName());
    zv::fuzz::check(again.x().value() == address->x().value() && again.y().value() == address->y().value(),
                    "address after a round trip");
    return 0;
}
