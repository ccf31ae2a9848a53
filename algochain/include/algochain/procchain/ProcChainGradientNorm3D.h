#pragma once

// An RI volume as an RI-gradient volume: for every voxel the pair (RI value, norm of its RI
// gradient in RI units per micrometre), with the gradient norm's minimum, maximum and 0.5 % and
// 99.5 % rank values written into the annotations ("min_ri_grad", "max_ri_grad",
// "bottom_gradient_bound", "top_gradient_bound"). The ranks come from a full sort of the norms
// in which NaN sorts last; the minimum and maximum are taken over the finite norms only (0 when
// there is none), so a NaN volume gives zeros and no undefined behaviour. An empty volume, or a
// zero voxel size ("Resolution equals to 0."), is logged and thrown as zv::LogicError. Host
// only; one call at a time.

#include <algochain/proc/post_processing/ProcGradientNorm.h>
#include <algochain/procchain/ProcChain.h>

#include <framestore/FrameKinds.h>

#include <cstddef>
#include <memory>

namespace zv::algochain {

class ProcChainGradientNorm3D : public ProcChain<framedata::RIGradVol, void, framedata::RIVol>
{
public:
    ProcChainGradientNorm3D();
    ~ProcChainGradientNorm3D() override;

    /// The sorted positions of the low and high rank values among n norms: max(0, trunc(0.005 n
    /// - 1)) and min(n - 1, trunc(0.995 n)); n must be at least 1.
    static std::size_t lowRankIndex(std::size_t n);
    static std::size_t highRankIndex(std::size_t n);

private:
    Body configure() override;
    framedata::RIGradVol gradient(const framedata::RIVol& volume) const;

    std::unique_ptr<ProcGradientNorm> m_gradientNorm;
};

} // namespace zv::algochain
