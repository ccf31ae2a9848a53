// Stain colour texts ("#rrggbb", as the stains file stores them). Any text but the empty one
// gives a colour; its own text has seven characters and reads back as the same colour.

#include "FuzzSupport.h"

#include <algochain/StainColor.h>

#include <optional>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = zv::fuzz::text(data, size);
    std::optional<StainColor> color;
    try {
        color.emplace(text);
    } catch (const std::out_of_range&) {
        zv::fuzz::check(text.empty(), "only the empty text is refused");
        return 0;
    }
    const std::string written = color->toHexString();
    zv::fuzz::check(written.size() == 7 && written[0] == '#', "text form");
    zv::fuzz::check(StainColor(written) == *color, "reads back");
    return 0;
}
