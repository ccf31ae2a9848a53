#include "definitions/algorithm/AlgorithmSettings.h"

#include <ratio>

namespace zv {

namespace {

const std::string BANDPASS_DISPLAY_NAME = "BandPass";

} // namespace

AlgorithmSettings::AlgorithmSettings(const ReconstructionData& reconstructionData,
                                     const ReconstructionSettings& reconstructionSettings,
                                     const RegularizationSettings& regularizationSettings,
                                     const MipSettings& mipSettings)
    : reconstructionData(reconstructionData), reconstructionSettings(reconstructionSettings),
      regularizationSettings(regularizationSettings), mipSettings(mipSettings)
{
}

AlgorithmSettings::AlgorithmSettings(const AlgorithmSettings& other) = default;
// The records have no moving constructors: a move copies, and the source stays whole.
AlgorithmSettings::AlgorithmSettings(AlgorithmSettings&& other) = default;
AlgorithmSettings& AlgorithmSettings::operator=(const AlgorithmSettings& other) = default;
AlgorithmSettings::~AlgorithmSettings() = default;

ReconstructionData makeDefaultReconstructionData()
{
    using Micrometres = Quantity<_distance, double, std::micro>;
    using Nanometres = Quantity<_distance, double, std::nano>;
    return ReconstructionData(
        ReconstructionData::HoloDimensions(1024, 1024), ReconstructionData::FourierFilter(0.0, 0.0, 0.0), 1.0,
        RIType(1.33), "water", 58.0, Distance(Nanometres(520.0)),
        ReconstructionData::CameraPixelSize(Distance(Micrometres(5.5)), Distance(Micrometres(5.5))),
        BandPass1024(256.0, 256.0, 170.0, BANDPASS_DISPLAY_NAME));
}

ReconstructionSettings makeDefaultReconstructionSettings()
{
    using Nanometres = Quantity<_distance, double, std::nano>;
    return ReconstructionSettings(0.0625, 100, ReconstructionSettings::TargetDimensions(512, 512, 96),
                                  Distance(Nanometres(400.0)), 1, 0.2, 2.0, 0.05, 100.0, 1000.0,
                                  ReconstructionSettings::currentRytovDimensions);
}

RegularizationSettings makeDefaultRegularizationSettings()
{
    return RegularizationSettings();
}

} // namespace zv
