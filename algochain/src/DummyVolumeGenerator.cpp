/*
 * Does no reconstruction: both runs and the refocus switch ignore their arguments, processing is
 * false, and the result is a pair of default-constructed volumes.
 */
#include "algochain/DummyVolumeGenerator.h"

namespace zv::algochain {

std::tuple<framedata::RIVol, framedata::ImagRIVol> DummyVolumeGenerator::getResult() const
{
    return {};
}

bool DummyVolumeGenerator::processing() const
{
    return false;
}

void DummyVolumeGenerator::run(const std::vector<PlaneData<unsigned char>>&, const BandPass1024&) {}

void DummyVolumeGenerator::run(const framedata::HoloStack&) {}

void DummyVolumeGenerator::enableDigitalRefocus(bool) {}

} // namespace zv::algochain
