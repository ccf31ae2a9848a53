/*
 * Compiles the AutoProcChain template for a fixed set of signatures, so that code elsewhere can
 * link against them. Most entries join a single-plane frame type and its volume type through an
 * int, in both directions.
 */
#include "algochain/procchain/AutoProcChain.h"

namespace zv::algochain {

template class AutoProcChain<framedata::Hologram, int, framedata::HoloStack>;
template class AutoProcChain<framedata::RIPlane, int, framedata::RIVol>;
template class AutoProcChain<framedata::ImagRIPlane, int, framedata::ImagRIVol>;
template class AutoProcChain<framedata::StainedRIPlane, int, framedata::StainedRIVol>;
template class AutoProcChain<framedata::StainAlphaPlane, int, framedata::StainAlphaVol>;
template class AutoProcChain<framedata::RIGradPlane, int, framedata::RIGradVol>;
// The six pairs above with the first and last types exchanged; a new plane and volume pair needs a
// line in both groups.
template class AutoProcChain<framedata::HoloStack, int, framedata::Hologram>;
template class AutoProcChain<framedata::RIVol, int, framedata::RIPlane>;
template class AutoProcChain<framedata::ImagRIVol, int, framedata::ImagRIPlane>;
template class AutoProcChain<framedata::StainedRIVol, int, framedata::StainedRIPlane>;
template class AutoProcChain<framedata::StainAlphaVol, int, framedata::StainAlphaPlane>;
template class AutoProcChain<framedata::RIGradVol, int, framedata::RIGradPlane>;
// These signatures have no mirrored counterpart, and their middle type is not an int.
template class AutoProcChain<framedata::FluoImage, FluoChannel, FluoImagesMap>;
template class AutoProcChain<double, parameters::ThresholdingType, parameters::Histogram>;
template class AutoProcChain<framedata::StainAlphaPlane, std::tuple<StainColor, double>, framedata::FluoImage>;

} // namespace zv::algochain
