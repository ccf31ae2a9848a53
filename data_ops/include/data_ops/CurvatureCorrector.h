#pragma once

// Removes the well-size background of refractive-index projections by subtracting the reference
// image of the plate's well radius ("ref_image_3_3mm.tiff", "ref_image_3_6mm.tiff" in the
// resources folder, loaded once per process at the first call that needs one). Any thread.

#include <definitions/stage/WellPlate.h>
#include <framestore/FrameKinds.h>

#include <array>
#include <memory>

namespace zv::data_ops {

/// The corrected pixels in a new buffer of the same size, or null when the plate's well radius
/// (compared within 1e-9 m) has no reference image.
std::unique_ptr<float[]> correctCurvatureIfNeeded(const float* pixels, const std::array<int, 2>& size,
                                                  const WellPlate& plate);
/// The corrected plane with its minimum and maximum RI set to the corrected range, or a copy of
/// the input when no correction applies.
framedata::RIPlane correctCurvatureIfNeeded(const framedata::RIPlane& plane, const WellPlate& plate);

} // namespace zv::data_ops
