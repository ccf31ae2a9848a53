#pragma once

// The refractive-index stitchers record the value range of their result.

#include <framestore/FrameKinds.h>

#include <array>
#include <vector>

namespace zv::data_ops::stitching {

/// Sets minRIValue and maxRIValue of the plane's annotations to its smallest and largest pixel.
void recordRIRange(framedata::RIPlane& plane);

/// The size of each tile, for the preconditions.
template <class Frame>
std::vector<std::array<int, 2>> sizesOf(const std::vector<Frame>& tiles)
{
    std::vector<std::array<int, 2>> sizes;
    sizes.reserve(tiles.size());
    for (const Frame& tile : tiles)
        sizes.push_back(tile.dims());
    return sizes;
}

} // namespace zv::data_ops::stitching
