#pragma once

// Picks the image of one channel out of a frame's fluorescence images; the output then shares
// that image's pixels. A channel without an image leaves the output as it was. Caller's thread;
// no state.

#include <algochain/proc/Proc.h>

#include <definitions/fluo/FluoChannel.h>
#include <framestore/FrameKinds.h>

namespace zv::algochain {

class ProcGetFluoImageFromMap : public Proc<framedata::FluoImage, FluoImagesMap, FluoChannel>
{
    void applyImpl(framedata::FluoImage* out, const FluoImagesMap* in, const FluoChannel& channel) const override;
};

} // namespace zv::algochain
