#pragma once

// The key lists of the validated metadata-set schemas, in the order of each schema's value types:
// the order in which an acquisition index copies annotations into a schema set and in which the
// schema validates them. Each schema class takes its KEYS from here. Spellings are part of the
// stored form and stay as they are ("moutingMediumName" among them).

#include <array>
#include <string_view>

namespace zv::storage::mds::schema_keys {

inline constexpr std::array<std::string_view, 11> ACQUISITION_SETTINGS{
    "measPeriod",   "measNumber",   "riFireEach",    "mountingMediumName", "mountingMediumRI", "forceCalibration",
    "fluoChannels", "fluoFireEach", "fluoExposures", "fluoGains",          "fluoIntensities"};

inline constexpr std::array<std::string_view, 4> FLUO_PARAMETERS{"channel", "intensity", "exposure", "gain"};

inline constexpr std::array<std::string_view, 4> FRAME_DESCRIPTION{"availableFrameDataTypes", "fluoChannels",
                                                                   "reconstructionFailed", "reconstructionWarning"};

inline constexpr std::array<std::string_view, 2> HOLO_STACK{"bandPass", "setMsec"};

inline constexpr std::array<std::string_view, 4> MICROSCOPE_DESCRIPTION{"model", "serialNumber", "firmwareVersion",
                                                                        "electronicsRevision"};

inline constexpr std::array<std::string_view, 10> RECONSTRUCTION_SETTINGS{"apodization",
                                                                          "maxWrappedPixels",
                                                                          "targetDims",
                                                                          "deltaZ",
                                                                          "minUnwrappedHologramsInSet",
                                                                          "lowFringeQualityThreshold",
                                                                          "outlierMADMultiplicator",
                                                                          "fqMinimumDeviation",
                                                                          "resMinimumDeviation",
                                                                          "discMinimumDeviation"};

inline constexpr std::array<std::string_view, 9> RECONSTRUCTION_DATA{
    "holoDims",      "fourierFilter", "fourierFilterApod", "mountingMediumRI", "mountingMediumName",
    "magnification", "wavelength",    "cameraPixelSize",   "bandPass"};

inline constexpr std::array<std::string_view, 12> REGULARIZATION_SETTINGS{"enableOn",
                                                                          "mountingMediumRI",
                                                                          "riDiffConvergenceThreshold",
                                                                          "unconvergedPixelsCountConvergenceThreshold",
                                                                          "maximumIterations",
                                                                          "fourierWindowRadius",
                                                                          "fourierWindowBottom",
                                                                          "fourierWindowTop",
                                                                          "fourierWindowRadialApod",
                                                                          "fourierWindowAxialApod",
                                                                          "nonPositivityOn",
                                                                          "realPartOnlyOn"};

inline constexpr std::array<std::string_view, 9> RI_VOL{
    "mountingMediumRI",   "moutingMediumName", "minMaxRIValues",        "voxelSize", "failed", "hasQualityWarning",
    "unwrappedHolograms", "setMsec",           "carrierWavesMeanRadius"};

inline constexpr std::array<std::string_view, 6> RYTOV_FIELD{"bandPass",      "carrierWave", "setMsec",
                                                             "fringeQuality", "residues",    "discontinuityLength"};

} // namespace zv::storage::mds::schema_keys
