/*
 * Formats a focus result as one line of text, with z scaled from metres to micrometres and a
 * missing spotCenter shown as null.
 */
#include "definitions/acquisition/FocusInfo.h"

#include <fmt/format.h>

namespace zv {

std::string str(const FocusInfo& info)
{
    const std::string spot = info.spotCenter
                                 ? fmt::format("({:f}, {:f})", info.spotCenter->first, info.spotCenter->second)
                                 : std::string("null");
    return fmt::format("(z={:f}um, spot_center={})", info.z * 1000000.0, spot);
}

} // namespace zv
