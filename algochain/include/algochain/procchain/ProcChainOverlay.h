#pragma once

// Cross-fades two RGBA frames of the same dimensions with a weight w: 0 shows the second frame
// (scaled by its own alpha), 1 the first, 0.5 both at full strength; the result is opaque and
// carries the first frame's dimensions and record. An empty frame gives the other one back
// unchanged; frames of different dimensions are logged and thrown as zv::LogicError "Data
// dimensions for in1 and in2 are different". Host only.

#include <algochain/proc/post_processing/ProcOverlayRGBA.h>
#include <algochain/procchain/ProcChain.h>

#include <framestore/FrameKinds.h>

#include <memory>

namespace zv::algochain {

template <class Frame>
class ProcChainOverlay : public ProcChain<Frame, float, Frame, Frame>
{
public:
    using Body = typename ProcChain<Frame, float, Frame, Frame>::Body;

    ProcChainOverlay();
    ~ProcChainOverlay() override;

private:
    Body configure() override;
    Frame overlay(float weight, const Frame& first, const Frame& second) const;

    std::unique_ptr<ProcOverlayRGBA> m_overlay;
};

extern template class ProcChainOverlay<framedata::StainedRIVol>;
extern template class ProcChainOverlay<framedata::StainedRIPlane>;

} // namespace zv::algochain
