#pragma once

#include <planedata/PlaneData.h>

#include <optional>

namespace zv::algochain::parameters {

/// What the optical-path correction chain measures on one hologram; the maps only when asked,
/// each of the hologram's rows x columns.
struct ResultProcChainCudaOPD3
{
    float opd_corr = 0;                                         ///< visibility map offset in OPD steps
    float mean_coherence = 0;                                   ///< mean of the total visibility map
    float max_coord_projected_on_cw = 0;                        ///< visibility map offset in metres, along the carrier
    std::optional<PlaneData<float>> blurred_holo;               ///< local hologram average
    std::optional<PlaneData<float>> cw_map_float;               ///< visibility (fringe amplitude) map
    std::optional<PlaneData<float>> total_visibility_map_float; ///< local total interference visibility
};

} // namespace zv::algochain::parameters
