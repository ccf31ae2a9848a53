#pragma once

#include <optional>
#include <string>
#include <utility>

namespace zv {

/// The focus height at a location or well, with the focus spot's centre when known.
struct FocusInfo
{
    /// A spot's centre (x, y), in image pixels where it names the laser spot; absent when unknown.
    using Coordinates = std::optional<std::pair<double, double>>;

    double z = 0.0; // metres
    Coordinates spotCenter;
};

/// "(z=<micrometres>um, spot_center=(<x>, <y>))" with "%f" numbers, or "spot_center=null".
std::string str(const FocusInfo& info);

} // namespace zv
