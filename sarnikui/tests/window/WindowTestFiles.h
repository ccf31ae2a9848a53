#pragma once

// The small acquisitions that the main-window test programs open: RI volumes of 8 x 8 x 4 (or
// another size) at 0, 2, 4, 6 and 8 s, written with storage's fixtures, optionally with FITC (GFP) and DAPI images
// at every time.

#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/fluo/FluoChannel.h>
#include <storage/testing/AcquisitionWriter.h>

#include <filesystem>
#include <vector>

namespace zv::sarnikui::test {

inline constexpr int TIME_POINTS = 5;

/// Reconstruction settings whose volumes are side x side x depth (8 x 8 x 4 unless told): the
/// dispatcher then crops nothing away.
inline AlgorithmSettings smallVolumes(int side = 8, int depth = 4)
{
    ReconstructionSettings reconstruction = makeDefaultReconstructionSettings();
    reconstruction.targetDims().x().setValue(side);
    reconstruction.targetDims().y().setValue(side);
    reconstruction.targetDims().z().setValue(depth);
    reconstruction.apodization().setValue(0.0);
    return AlgorithmSettings(makeDefaultReconstructionData(), reconstruction, makeDefaultRegularizationSettings(),
                             MipSettings(-1, 2));
}

/// The volumes of cycles firstCycle onwards (2 s a cycle): an acquisition whose first frame is
/// at 2 * firstCycle s.
inline void writeVolumes(const std::filesystem::path& path, bool withFluorescence, int side = 8, int depth = 4,
                         int firstCycle = 0)
{
    zv::test::AcquisitionPlan plan(smallVolumes(side, depth));
    plan.timePoints = TIME_POINTS;
    plan.frames = [withFluorescence, side, depth, firstCycle](const Location& location) {
        std::vector<zv::test::DispatchedFrame> frames;
        for (int cycle = firstCycle; cycle < firstCycle + TIME_POINTS; ++cycle) {
            frames.emplace_back(zv::test::patternedVolume(location, cycle, depth, side, 1.335, 1.36));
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
