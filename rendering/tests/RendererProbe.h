#pragma once

// The renderers with their scene in reach of the tests, and the volumes the tests show.

#include <rendering/RIRenderer.h>
#include <rendering/StainingRenderer.h>

#include "PrivateBaseData.h"

#include <framestore/FrameKinds.h>
#include <properties/Quantity.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace zv::Rendering::test {

template <class Renderer>
class Probe : public Renderer
{
public:
    using Renderer::Renderer;
    using VtkRenderer::scene;
    using VtkRenderer::setPlaneParams;
};

using RIProbe = Probe<RIRenderer>;
using StainingProbe = Probe<StainingRenderer>;

/// A refractive-index volume of extents (z, y, x) whose voxel (k, j, i) is value(k, j, i).
inline framedata::RIVol riVolume(int z, int y, int x, const std::function<float(int, int, int)>& value,
                                 double widthUm = 0.2, double heightUm = 0.2, double depthUm = 0.4)
{
    auto voxels = std::make_unique<float[]>(static_cast<std::size_t>(z) * y * x);
    std::size_t n = 0;
    for (int k = 0; k < z; ++k)
        for (int j = 0; j < y; ++j)
            for (int i = 0; i < x; ++i)
                voxels[n++] = value(k, j, i);
    const annotations::RIVol record(
        annotations::RIVol::VoxelSize(Distance(widthUm * 1e-6), Distance(heightUm * 1e-6), Distance(depthUm * 1e-6)), z,
        "water", RIType(1.33), RIType(1.33), RIType(1.38), false, false, 0, 0.0, annotations::Annotations());
    return framedata::RIVol({z, y, x}, std::move(voxels), record);
}

/// A stained volume of extents (z, y, x) whose voxel (k, j, i) is value(k, j, i) (alpha << 24 |
/// blue << 16 | green << 8 | red).
inline framedata::StainedRIVol stainedVolume(int z, int y, int x,
                                             const std::function<std::uint32_t(int, int, int)>& value,
                                             double widthUm = 0.2, double heightUm = 0.2, double depthUm = 0.4)
{
    auto voxels = std::make_unique<unsigned int[]>(static_cast<std::size_t>(z) * y * x);
    std::size_t n = 0;
    for (int k = 0; k < z; ++k)
        for (int j = 0; j < y; ++j)
            for (int i = 0; i < x; ++i)
                voxels[n++] = value(k, j, i);
    const annotations::VolumeAnnotations record(annotations::VolumeAnnotations::VoxelSize(Distance(widthUm * 1e-6),
                                                                                          Distance(heightUm * 1e-6),
                                                                                          Distance(depthUm * 1e-6)),
                                                z, RIType(1.33), RIType(1.38), 0.0, 0.01, annotations::Annotations());
    return framedata::StainedRIVol({z, y, x}, std::move(voxels), record);
}

inline constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    return a << 24 | b << 16 | g << 8 | r;
}

} // namespace zv::Rendering::test
