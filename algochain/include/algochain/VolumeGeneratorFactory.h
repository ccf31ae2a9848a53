#pragma once

#include <algochain/IVolumeGenerator.h>
#include <algochain/bestFocusFinder/VolumeGeneratorType.h>

#include <definitions/algorithm/AlgorithmSettings.h>

#include <memory>

namespace zv {

/// The test kind gives a DummyVolumeGenerator (settings and step ignored); every other kind a
/// VolumeGenerator built from the settings and the hologram step.
std::unique_ptr<IVolumeGenerator> volumeGeneratorFactory(VolumeGeneratorType kind, const AlgorithmSettings& settings,
                                                         unsigned char holoStep);

} // namespace zv
