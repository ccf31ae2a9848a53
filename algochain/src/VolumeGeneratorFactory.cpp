/*
 * Chooses the volume generator: Test gets the dummy, for which settings and holoStep go unused,
 * and every other kind gets the reconstructing one built from both.
 */
#include "algochain/VolumeGeneratorFactory.h"

#include "algochain/DummyVolumeGenerator.h"
#include "algochain/VolumeGenerator.h"

namespace zv {

std::unique_ptr<IVolumeGenerator> volumeGeneratorFactory(VolumeGeneratorType kind, const AlgorithmSettings& settings,
                                                         unsigned char holoStep)
{
    if (kind == VolumeGeneratorType::Test)
        return std::make_unique<algochain::DummyVolumeGenerator>();
    return std::make_unique<algochain::VolumeGenerator>(settings, holoStep);
}

} // namespace zv
