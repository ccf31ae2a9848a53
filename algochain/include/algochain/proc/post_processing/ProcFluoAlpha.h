#pragma once

// A fluorescence image as the alpha plane of a stain: each pixel times the intensity factor,
// truncated and saturated to a byte (a factor of exactly 1 copies), in a new plane with the
// image's extents, annotated with the stain colour's text and the image's base record as
// slice 0. An image without pixels leaves the output as it was. Caller's thread; no state.

#include <algochain/StainColor.h>
#include <algochain/proc/Proc.h>

#include <framestore/FrameKinds.h>

#include <tuple>

namespace zv::algochain {

class ProcFluoAlpha : public Proc<framedata::StainAlphaPlane, framedata::FluoImage, std::tuple<StainColor, double>>
{
    /// parameters: the stain colour and the intensity factor.
    void applyImpl(framedata::StainAlphaPlane* out, const framedata::FluoImage* in,
                   const std::tuple<StainColor, double>& parameters) const override;
};

} // namespace zv::algochain
