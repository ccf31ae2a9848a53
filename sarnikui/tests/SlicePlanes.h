#pragma once

// The stained planes of the 2D view tests: a synthetic RI volume of 8 planes of side x side
// voxels of 0.1 µm (a sphere of index 1.37 in a medium of 1.337) coloured by the algorithm
// library's RI-to-RGBA chain, one plane sliced out, and a green stain over the sphere composed
// and overlaid by its stain chains, on the GPU layer's host back-end.

#include <framestore/FrameKinds.h>

namespace zv::sarnikui::test {

inline constexpr double SLICE_VOXEL_METRES = 1e-7;
inline constexpr int SLICE_PLANES = 8;

/// Plane z of the stained volume of side x side x 8 voxels.
framedata::StainedRIPlane stainedSpherePlane(int z, int side = 512);

} // namespace zv::sarnikui::test
