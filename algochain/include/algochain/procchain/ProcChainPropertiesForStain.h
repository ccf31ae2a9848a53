#pragma once

// What one digital stain covers in an RI-gradient volume or plane: the identifier of the stain,
// the number of elements inside both closed ranges of its region, their mean index and gradient
// norm (0 when none) and the volume they fill in cubic metres (count times the voxel volume of
// the frame's record). The stain is taken by value: the caller's stays as it was. Host only.

#include <algochain/StainProperties.h>
#include <algochain/Stainwise.h>
#include <algochain/proc/post_processing/ProcPropertiesForStain.h>
#include <algochain/procchain/ProcChain.h>

#include <framestore/FrameKinds.h>

#include <memory>

namespace zv::algochain {

template <class GradFrame>
class ProcChainPropertiesForStain : public ProcChain<StainProperties, Stainwise, GradFrame>
{
public:
    using Body = typename ProcChain<StainProperties, Stainwise, GradFrame>::Body;

    ProcChainPropertiesForStain();
    ~ProcChainPropertiesForStain() override;

private:
    Body configure() override;
    StainProperties measure(const Stainwise& stain, const GradFrame& frame) const;

    std::unique_ptr<ProcPropertiesForStain> m_properties;
};

extern template class ProcChainPropertiesForStain<framedata::RIGradVol>;
extern template class ProcChainPropertiesForStain<framedata::RIGradPlane>;

} // namespace zv::algochain
