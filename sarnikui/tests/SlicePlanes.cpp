#include "SlicePlanes.h"

#include <algochain/parameters/RiToRgba.h>
#include <algochain/proc/post_processing/ProcSlice.h>
#include <algochain/procchain/ProcChainComposeRGBA.h>
#include <algochain/procchain/ProcChainOverlay.h>
#include <algochain/procchain/ProcChainRIToRGBA.h>
#include <framestore/annotations/StainedPlane.h>
#include <framestore/annotations/StainedVol.h>
#include <properties/Quantity.h>
#include <zvtools/ColorMap.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace zv::sarnikui::test {

namespace {

bool insideSphere(int z, int y, int x, int side)
{
    const double c = side / 2.0, radius = side / 4.0;
    const double dz = (z - SLICE_PLANES / 2.0 + 0.5) * side / SLICE_PLANES / 2.0;
    return (x - c) * (x - c) + (y - c) * (y - c) + dz * dz < radius * radius;
}

annotations::Annotations baseRecord()
{
    return annotations::Annotations(std::chrono::duration<double>(1.0), annotations::Annotations().location(), 0, 0);
}

framedata::RIVol sphereVolume(int side)
{
    auto voxels = std::make_unique<float[]>(static_cast<std::size_t>(SLICE_PLANES) * side * side);
    for (int z = 0; z < SLICE_PLANES; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                voxels[(static_cast<std::size_t>(z) * side + y) * side + x] =
                    insideSphere(z, y, x, side) ? 1.37f : 1.337f;
    const Distance voxel(SLICE_VOXEL_METRES);
    const annotations::RIVol record(annotations::RIVol::VoxelSize(voxel, voxel, voxel), SLICE_PLANES, "water",
                                    RIType(1.337), RIType(1.33), RIType(1.38), false, false, 10, 50.0, baseRecord());
    return framedata::RIVol({SLICE_PLANES, side, side}, std::move(voxels), record);
}

} // namespace

framedata::StainedRIPlane stainedSpherePlane(int z, int side)
{
    const algochain::ProcChainRIToRGBA colour;
    const framedata::StainedRIVol coloured =
        colour(algochain::parameters::RiToRgba{&ColorMap::GRAYSCALE, std::nullopt}, sphereVolume(side));
    framedata::StainedRIPlane plane;
    algochain::ProcSlice<framedata::StainedRIPlane, framedata::StainedRIVol>().apply(&plane, &coloured, z);

    std::vector<unsigned char> alpha(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            alpha[static_cast<std::size_t>(y) * side + x] = insideSphere(z, y, x, side) ? 255 : 0;
    auto alphaBuffer = std::make_unique<unsigned char[]>(alpha.size());
    std::copy(alpha.begin(), alpha.end(), alphaBuffer.get());
    const framedata::StainAlphaPlane stain(
        {side, side}, std::move(alphaBuffer),
        annotations::StainedPlane(annotations::StainedVol("#00ff00", baseRecord()), z));
    const algochain::ProcChainComposeRGBA<framedata::StainedRIPlane, 2, framedata::StainAlphaPlane> compose;
    const auto stained = compose({{side, side}, plane.annotations()}, {stain});
    const algochain::ProcChainOverlay<framedata::StainedRIPlane> overlay;
    return overlay(0.5f, plane, stained);
}

} // namespace zv::sarnikui::test
