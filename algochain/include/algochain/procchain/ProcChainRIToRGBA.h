#pragma once

// An RI volume coloured through a colour map into an opaque RGBA volume: the range (the
// parameter's, else the one annotated on the volume; a zero-width range falls back to the
// data's own) is spread over the 256 entries, values below and above it clamp to the first and
// the last. A value that maps to no number (NaN, or a range without width even after the
// fallback, as for a constant volume) takes entry 0. The record keeps the volume's voxel size,
// depth and annotated RI range with gradient bounds 0. A missing colour map is logged and thrown
// as zv::LogicError. Host only.

#include <algochain/parameters/RiToRgba.h>
#include <algochain/procchain/ProcChain.h>

#include <framestore/FrameKinds.h>

namespace zv::algochain {

class ProcChainRIToRGBA : public ProcChain<framedata::StainedRIVol, const parameters::RiToRgba&, framedata::RIVol>
{
public:
    ProcChainRIToRGBA();
    ~ProcChainRIToRGBA() override;

private:
    Body configure() override;
};

} // namespace zv::algochain
