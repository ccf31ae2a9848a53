#pragma once

// One digital stain as an opacity frame of the input's shape (0 to 255 per element), for an
// RI-gradient volume (frame type 400) or plane (401). The record carries the stain colour as
// "#rrggbb", which the composition reads back, and the general annotations of the input; a plane
// keeps its plane index. Host only.

#include <algochain/Stainwise.h>
#include <algochain/proc/post_processing/ProcStainToAlpha.h>
#include <algochain/procchain/ProcChain.h>

#include <framestore/FrameKinds.h>

#include <memory>

namespace zv::algochain {

template <class GradFrame, class Stained>
class ProcChainStainToAlpha : public ProcChain<Stained, const Stainwise&, GradFrame>
{
public:
    using Body = typename ProcChain<Stained, const Stainwise&, GradFrame>::Body;

    ProcChainStainToAlpha();
    ~ProcChainStainToAlpha() override;

private:
    Body configure() override;
    Stained alpha(const Stainwise& stain, const GradFrame& frame) const;

    std::unique_ptr<ProcStainToAlpha> m_alpha;
};

extern template class ProcChainStainToAlpha<framedata::RIGradVol, framedata::StainAlphaVol>;
extern template class ProcChainStainToAlpha<framedata::RIGradPlane, framedata::StainAlphaPlane>;

} // namespace zv::algochain
