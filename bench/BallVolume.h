/*
 * Builds one synthetic volume on the first call and hands every later caller a reference to the
 * same constant object. The cost of filling it therefore falls on whoever calls first, so call it
 * before a timed loop.
 */
#pragma once

// The refractive-index volume of the post-processing benchmarks: a bright ball of 1.40 in a
// medium of 1.33, 96 x 512 x 512, made once per process.

#include <framestore/FrameKinds.h>
#include <properties/Quantity.h>

#include <cmath>
#include <cstddef>
#include <memory>

namespace zv::bench {

inline constexpr int BALL_SLICES = 96;
inline constexpr int BALL_SIDE = 512;

inline const framedata::RIVol& ballVolume()
{
    static const framedata::RIVol made = [] {
        constexpr int SLICES = BALL_SLICES;
        constexpr int SIDE = BALL_SIDE;
        const std::size_t count = static_cast<std::size_t>(SLICES) * SIDE * SIDE;
        auto voxels = std::make_unique<float[]>(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Integer division splits i into slice, row and column, each then scaled to -0.5 up to
            // just below 0.5. Index 12,714,240 is slice 48, row 256, column 256: all three are 0
            // and the voxel is 1.40. At index 0 the exponent is -6 and the voxel about 1.3302.
            const float z = static_cast<float>(i / (SIDE * SIDE)) / SLICES - 0.5f;
            const float y = static_cast<float>((i / SIDE) % SIDE) / SIDE - 0.5f;
            const float x = static_cast<float>(i % SIDE) / SIDE - 0.5f;
            voxels[i] = 1.33f + 0.07f * std::exp(-8.0f * (x * x + y * y + z * z));
        }
        const annotations::RIVol record(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)),
                                        SLICES, "water", RIType(1.333), RIType(1.33), RIType(1.40), false, false, 90,
                                        100.0, annotations::Annotations());
        return framedata::RIVol({SLICES, SIDE, SIDE}, std::move(voxels), record);
    }();
    return made;
}

} // namespace zv::bench
