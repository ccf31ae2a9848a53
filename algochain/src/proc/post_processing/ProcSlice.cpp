/*
 * Explicitly instantiates ProcSlice for six pairs of plane and volume types and ProcPlaneToVol for
 * five volume types, so that other translation units can link against these instances.
 */
#include "algochain/proc/post_processing/ProcPlaneToVol.h"
#include "algochain/proc/post_processing/ProcSlice.h"

namespace zv::algochain {

// The plane type comes first and the volume type second; a further pair needs its own line to be
// instantiated here.
template class ProcSlice<framedata::StainAlphaPlane, framedata::StainAlphaVol>;
template class ProcSlice<framedata::Hologram, framedata::HoloStack>;
template class ProcSlice<framedata::StainedRIPlane, framedata::StainedRIVol>;
template class ProcSlice<framedata::ImagRIPlane, framedata::ImagRIVol>;
template class ProcSlice<framedata::RIPlane, framedata::RIVol>;
template class ProcSlice<framedata::RIGradPlane, framedata::RIGradVol>;

// The refractive-index volume (code 200) has no plane-to-volume member.
template class ProcPlaneToVol<framedata::StainAlphaVol>;
template class ProcPlaneToVol<framedata::HoloStack>;
template class ProcPlaneToVol<framedata::StainedRIVol>;
template class ProcPlaneToVol<framedata::ImagRIVol>;
template class ProcPlaneToVol<framedata::RIGradVol>;

} // namespace zv::algochain
