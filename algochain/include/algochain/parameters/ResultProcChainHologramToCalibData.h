#pragma once

#include <planedata/PlaneData.h>

#include <optional>

namespace zv::algochain::parameters {

/// What the calibration-data chain measures on one hologram; the maps only when asked, each of
/// the hologram's rows x columns.
struct ResultProcChainHologramToCalibData
{
    float mean_coherence = 0; ///< mean of the coherence map
    float opd_corr = 0;       ///< visibility maximum offset in optical-path steps; NaN when not asked for
    std::optional<PlaneData<float>> total_visibility_map_float; ///< local total interference visibility
    std::optional<PlaneData<float>> coherence_map_float;        ///< coherence (twice the side-band amplitude)
};

} // namespace zv::algochain::parameters
