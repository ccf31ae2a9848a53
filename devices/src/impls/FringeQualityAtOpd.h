#pragma once

// One fringe-quality measurement at an OPD position, shared by the helper's OPD search and the
// production helper's scan: move the OPD with its linked mirrors and wait, grab one frame, run the
// estimator, log the result and record it as the diagnostic "fringe_quality".

#include "devices/utils/FringeQualityEstimator.h"

namespace zv::devices {

class ICameraDevice;
class IZVControlDevice;

/// A frame whose size differs from the estimator's is refused with zv::LogicError (the estimator
/// reads exactly its own size).
FringeQualityEstimator::Result fringeQualityAtOpd(IZVControlDevice& control, ICameraDevice& camera,
                                                  const FringeQualityEstimator& estimator, int position);

} // namespace zv::devices
