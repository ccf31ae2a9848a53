#pragma once

// How far the optical path difference of the instrument is from the strongest interference, from
// one raw hologram of dimM rows and dimN columns: the hologram is divided by its local average
// (Gaussian of sigmaObj pixels), the side band around the detected carrier (a disc of 20
// frequency steps) is moved to the origin and smoothed by a Gaussian of sigmaGabor pixels; its
// modulus is the visibility map, which a Gaussian of sigmaTotalVis pixels turns into the local
// total visibility. The offset of the latter's maximum from the image centre, along the carrier,
// gives the correction (OpdFromVisibilityPeak.h); its mean is the mean coherence. With
// saveMapsForDev the local average, the visibility and the total visibility come back as maps.
//
// Both smoothings are circular convolutions over the whole image. The kernels are built by the
// first call and kept. The hologram is a host pointer to dimM x dimN bytes (not checked); both
// extents must be even. One call at a time.

#include <algochain/parameters/ResultProcChainCudaOPD3.h>
#include <algochain/procchain/ProcChainCuda.h>

#include <array>
#include <cstddef>
#include <memory>

namespace zv::algochain {

class ProcChainCudaOPD3 : public ProcChainCuda<parameters::ResultProcChainCudaOPD3, const unsigned char*>
{
public:
    struct Params;

    /// pixelSizeInMeter as (row, column) pitch; waveNumberPerMeter the wave number of the path
    /// correction; the sigmas in pixels.
    ProcChainCudaOPD3(std::size_t dimM, std::size_t dimN, const std::array<float, 2>& pixelSizeInMeter,
                      float waveNumberPerMeter, bool saveMapsForDev, float sigmaObj, float sigmaGabor,
                      float sigmaTotalVis);
    ~ProcChainCudaOPD3() override;

private:
    Body cudaConfigure() override;

    std::unique_ptr<Params> m_params;
};

} // namespace zv::algochain
