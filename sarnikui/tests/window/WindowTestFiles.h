#pragma once

// The small acquisitions that the main-window test programs open: RI volumes of 8 x 8 x 4 at
// 0, 2, 4, 6 and 8 s, written with storage's fixtures, optionally with FITC (GFP) and DAPI images
// at every time.

#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/fluo/FluoChannel.h>
#include <storage/testing/AcquisitionWriter.h>

#include <filesystem>
#include <vector>

namespace zv::sarnikui::test {

inline constexpr int TIME_POINTS = 5;

/// Reconstruction settings whose volumes are 8 x 8 x 4: the dispatcher then crops nothing away.
inline AlgorithmSettings smallVolumes()
{
    ReconstructionSettings reconstruction = makeDefaultReconstructionSettings();
    reconstruction.targetDims().x().setValue(8);
    reconstruction.targetDims().y().setValue(8);
    reconstruction.targetDims().z().setValue(4);
    reconstruction.apodization().setValue(0.0);
    return AlgorithmSettings(makeDefaultReconstructionData(), reconstruction, makeDefaultRegularizationSettings(),
                             MipSettings(-1, 2));
}

inline void writeVolumes(const std::filesystem::path& path, bool withFluorescence)
{
    zv::test::AcquisitionPlan plan(smallVolumes());
    plan.timePoints = TIME_POINTS;
    plan.frames = [withFluorescence](const Location& location) {
        std::vector<zv::test::DispatchedFrame> frames;
        for (int cycle = 0; cycle < TIME_POINTS; ++cycle) {
            frames.emplace_back(zv::test::patternedVolume(location, cycle, 4, 8, 1.335, 1.36));
            if (withFluorescence) {
                frames.emplace_back(zv::test::patternedFluoImage(location, FluoChannel::GFP, cycle, 8));
                frames.emplace_back(zv::test::patternedFluoImage(location, FluoChannel::DAPI, cycle, 8));
            }
        }
        return frames;
    };
    zv::test::writeAcquisition(path.string(), plan);
}

} // namespace zv::sarnikui::test
