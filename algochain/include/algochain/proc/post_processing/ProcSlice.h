#pragma once

// One z-plane of a volume frame, as the frame library slices it: a new plane holding a copy of
// the elements, with the plane record made from the volume's record and z. z outside
// [0, depth) throws zv::OutOfRange "Trying to get slice <z>" and leaves the output as it was.
// Caller's thread; no state.

#include <algochain/proc/Proc.h>

#include <framestore/FrameKinds.h>

namespace zv::algochain {

template <class Plane, class Vol>
class ProcSlice : public Proc<Plane, Vol, int>
{
    void applyImpl(Plane* out, const Vol* in, const int& z) const override { *out = in->slice(z); }
};

} // namespace zv::algochain

namespace zv::algochain {

extern template class ProcSlice<framedata::StainAlphaPlane, framedata::StainAlphaVol>;
extern template class ProcSlice<framedata::Hologram, framedata::HoloStack>;
extern template class ProcSlice<framedata::StainedRIPlane, framedata::StainedRIVol>;
extern template class ProcSlice<framedata::ImagRIPlane, framedata::ImagRIVol>;
extern template class ProcSlice<framedata::RIPlane, framedata::RIVol>;
extern template class ProcSlice<framedata::RIGradPlane, framedata::RIGradVol>;

} // namespace zv::algochain
