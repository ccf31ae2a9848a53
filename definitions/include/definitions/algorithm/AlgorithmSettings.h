#pragma once

#include "definitions/algorithm/MipSettings.h"
#include "definitions/algorithm/ReconstructionData.h"
#include "definitions/algorithm/ReconstructionSettings.h"
#include "definitions/algorithm/RegularizationSettings.h"

namespace zv {

/// The one consistent set of parameters of a reconstruction. It has no stored form of its own:
/// archives keep the four records under their own keys.
struct AlgorithmSettings
{
    AlgorithmSettings(const ReconstructionData& reconstructionData,
                      const ReconstructionSettings& reconstructionSettings,
                      const RegularizationSettings& regularizationSettings, const MipSettings& mipSettings);
    AlgorithmSettings(const AlgorithmSettings& other);
    AlgorithmSettings(AlgorithmSettings&& other);
    AlgorithmSettings& operator=(const AlgorithmSettings& other);
    ~AlgorithmSettings();

    ReconstructionData reconstructionData;
    ReconstructionSettings reconstructionSettings;
    RegularizationSettings regularizationSettings;
    MipSettings mipSettings;
};

/// Holograms 1024 x 1024, Fourier filter (0, 0, 0) with apodization 1, water (1.33),
/// magnification 58, 520 nm, 5.5 µm pixels, band-pass (256, 256, 170).
ReconstructionData makeDefaultReconstructionData();
/// Apodization 0.0625, 100 wrapped pixels, 512 x 512 x 96 at 400 nm, 1 unwrapped hologram,
/// thresholds 0.2, 2.0, 0.05, 100, 1000, Rytov grid 512 x 512.
ReconstructionSettings makeDefaultReconstructionSettings();
RegularizationSettings makeDefaultRegularizationSettings();

} // namespace zv
