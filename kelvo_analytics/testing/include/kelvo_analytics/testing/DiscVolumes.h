#pragma once

// The analysis tests' sample: discs of refractive index 1.38 on 1.33 whose number and size
// change with the location and the cycle, so that the projections differ in mean intensity and
// a segmentation finds a known number of objects.

#include <definitions/stage/Location.h>

namespace zv::kelvo_analytics::testing {

/// The voxel at (row, column) of the location's volume at cycle: 1.38 inside a disc, 1.33 outside.
float discVoxel(const Location& location, int cycle, int row, int column);

} // namespace zv::kelvo_analytics::testing
