#pragma once

// A stored refractive-index volume of the applications' emulated instrument against the optical
// bench's own sample on the same grid: what the applications' end-to-end cases score a shot with.
// The bench is rebuilt here as the run commands prepare it (its sample is a function of its truth
// and the stage's position), so the case needs no access to the program's own bench.

#include <definitions/ZvModel.h>

#include <array>
#include <filesystem>
#include <string>

namespace zv::app::test {

struct ShotFidelity
{
    /// Planes, rows and columns of the stored volume.
    std::array<int, 3> shape{};
    /// Pearson correlation of the stored indices with the sample's over the inner region (the
    /// field without its apodised rim, a sixteenth of the field on each side; every plane).
    double correlation = 0;
    /// The same against the sample mirrored left to right and top to bottom: a diagnosis only.
    double mirroredXCorrelation = 0;
    double mirroredYCorrelation = 0;
    /// Inner voxels the sample puts inside a cell (0.005 or more above the medium).
    std::size_t cellVoxels = 0;
    /// Mean index step above the medium over those voxels: the sample's and the stored volume's.
    double sampleContrast = 0;
    double storedContrast = 0;
    /// The sample's medium, and the median stored index over the inner voxels it leaves to it.
    double medium = 0;
    double storedMedium = 0;

    std::string describe() const;
};

/// The first refractive-index volume of the .vol at vol against the sample of the applications'
/// bench for model (installRunBench's) with the stage at stage (metres, x y z) on the volume's
/// grid (its dimensions and voxel size as stored). std::runtime_error when the file holds no such
/// volume.
ShotFidelity scoreRunBenchShot(const std::filesystem::path& vol, ZvModel model, const std::array<double, 3>& stage);

} // namespace zv::app::test
