#pragma once

#include <planedata/PlaneData.h>

#include <optional>

namespace zv::algochain::parameters {

/// What the optical-path correction chain measures on one hologram; the maps only when asked.
struct ResultProcChainCudaOPD3
{
    float opd_corr = 0;
    float mean_coherence = 0;
    float max_coord_projected_on_cw = 0;
    std::optional<PlaneData<float>> blurred_holo;
    std::optional<PlaneData<float>> cw_map_float;
    std::optional<PlaneData<float>> total_visibility_map_float;
};

} // namespace zv::algochain::parameters
