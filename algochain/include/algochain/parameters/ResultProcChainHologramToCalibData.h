#pragma once

#include <planedata/PlaneData.h>

#include <optional>

namespace zv::algochain::parameters {

/// What the calibration-data chain measures on one hologram; the maps only when asked.
struct ResultProcChainHologramToCalibData
{
    float mean_coherence = 0;
    float opd_corr = 0;
    std::optional<PlaneData<float>> total_visibility_map_float;
    std::optional<PlaneData<float>> coherence_map_float;
};

} // namespace zv::algochain::parameters
