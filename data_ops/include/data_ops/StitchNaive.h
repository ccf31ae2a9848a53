#pragma once

// Stitches the tiles of one grid scan by cropping half of every overlap and abutting the crops.
// The same tiles, preconditions, result and threads as stitchLinearBlending; no axis errors.

#include <definitions/acquisition/GridScan.h>
#include <framestore/FrameKinds.h>

#include <vector>

namespace zv::data_ops {

framedata::FluoImage stitchNaive(const acquisition::GridScan& grid, const std::vector<framedata::FluoImage>& tiles,
                                 double overlap);
framedata::RIPlane stitchNaive(const acquisition::GridScan& grid, const std::vector<framedata::RIPlane>& tiles,
                               double overlap);

} // namespace zv::data_ops
