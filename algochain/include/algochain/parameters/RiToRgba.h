#pragma once

#include <optional>
#include <utility>

namespace zv {
struct ColorMap;
}

namespace zv::algochain::parameters {

/// How to colour refractive indices: a colour map (not owned) and the range spread over it;
/// without a range, the one annotated on the frame. Copies share the colour map and copy the
/// range (an absent range stays absent).
struct RiToRgba
{
    const ColorMap* colorMap = nullptr;
    std::optional<std::pair<double, double>> riRange;
};

} // namespace zv::algochain::parameters
