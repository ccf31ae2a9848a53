/*
 * Scores a stored refractive-index volume against the sample that a freshly built optical bench
 * gives on the same grid. The volume is read from the archive and its rows are turned into the
 * bench's order; the bench is then prepared, its stage set and its sample taken. Correlations,
 * contrast and medium are all computed over the same inner region, so the two places that work out
 * the rim must agree. Both volumes are flat arrays ordered by plane, row and column.
 */
#include "appentry/testing/ShotFidelity.h"

#include <framestore/FrameKinds.h>
#include <framestore/annotations/RIVol.h>
#include <hardware/testbench/BenchEmulation.h>
#include <hardware/testbench/OpticalBench.h>
#include <storage/vol_files/VolArchive.h>

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zv::app::test {

namespace {

using devices::bench::OpticalBench;
using devices::bench::VolumeGrid;

/// Pearson correlation of a and b over the inner region of a (planes, rows, columns) volume; b is
/// read at (z, y', x') with y' and x' mirrored when asked.
double innerCorrelation(const std::vector<float>& a, const std::vector<float>& b, const std::array<int, 3>& shape,
                        bool mirrorX, bool mirrorY)
{
    // The rim is a whole-number sixteenth: 200 rows give 12, so rows 12 to 187 count. Below 16
    // rows or columns the rim is 0 and the whole extent is used.
    const auto [planes, rows, columns] = shape;
    const int rimY = rows / 16;
    const int rimX = columns / 16;
    // The sums are gathered in one pass, in double, since float would lose digits over the many
    // voxels of a volume.
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    std::size_t n = 0;
    for (int z = 0; z < planes; ++z)
        for (int y = rimY; y < rows - rimY; ++y) {
            const std::size_t line = (static_cast<std::size_t>(z) * rows + y) * columns;
            const std::size_t other = (static_cast<std::size_t>(z) * rows + (mirrorY ? rows - 1 - y : y)) * columns;
            for (int x = rimX; x < columns - rimX; ++x) {
                const double u = a[line + x];
                // Mirroring reads the opposite index: of 10 columns, column 2 is compared with
                // column 7. As the rims are equal on both sides, the mirrored index stays in the
                // inner region.
                const double v = b[other + (mirrorX ? columns - 1 - x : x)];
                sa += u;
                sb += v;
                saa += u * u;
                sbb += v * v;
                sab += u * v;
                ++n;
            }
        }
    if (n == 0)
        return 0;
    const double count = static_cast<double>(n);
    const double covariance = sab - sa * sb / count;
    const double spread = std::sqrt((saa - sa * sa / count) * (sbb - sb * sb / count));
    // A volume without any variation has no defined correlation; it scores 0 instead of dividing
    // by zero.
    return spread > 0 ? covariance / spread : 0;
}

} // namespace

std::string ShotFidelity::describe() const
{
    std::ostringstream text;
    text << shape[0] << " x " << shape[1] << " x " << shape[2] << " voxels: correlation " << correlation
         << " (mirrored left-right " << mirroredXCorrelation << ", top-bottom " << mirroredYCorrelation << "), "
         << cellVoxels << " inner cell voxels, index step " << storedContrast << " stored against " << sampleContrast
         << " in the sample, the medium stored at " << storedMedium;
    return text.str();
}

// The frame count and the kind of data are checked before the read, so an archive without a usable
// volume ends in an exception that names the file.
ShotFidelity scoreRunBenchShot(const std::filesystem::path& vol, ZvModel model, const std::array<double, 3>& stage)
{
    storage::VolArchive archive(boost::filesystem::path(vol.string()));
    archive.open(storage::READ_ONLY);
    if (archive.frameCount() == 0)
        throw std::runtime_error(vol.string() + " holds no frame");
    const auto time = archive.indexToFrame(0);
    if (!archive.hasFrameData<framedata::RIVol>(time))
        throw std::runtime_error(vol.string() + " holds no refractive-index volume");
    const framedata::RIVol volume = archive.defaultFrameData<framedata::RIVol>(time);
    archive.close(false);

    ShotFidelity fidelity;
    const auto& dims = volume.dims();
    fidelity.shape = {static_cast<int>(dims[0]), static_cast<int>(dims[1]), static_cast<int>(dims[2])};
    const auto& voxel = volume.annotations().voxelSize();
    // The voxel sizes follow the order of the dimensions: depth, height, width.
    const VolumeGrid grid{
        fidelity.shape[0],
        fidelity.shape[1],
        fidelity.shape[2],
        {voxel.depth().value().count(), voxel.height().value().count(), voxel.width().value().count()}};
    const std::size_t count = static_cast<std::size_t>(grid.depth) * grid.rows * grid.columns;
    // The archive's reader gives a volume's rows as a frame holds them, against the stage's y; the
    // bench's truth is in the order of the archive's pages (each plane's rows last first).
    std::vector<float> stored(count);
    // Only whole rows change places, within their plane: of 4 rows, row 0 takes the volume's row 3
    // and row 1 its row 2. The columns keep their order.
    const std::size_t plane = static_cast<std::size_t>(grid.rows) * grid.columns;
    for (int z = 0; z < grid.depth; ++z)
        for (int y = 0; y < grid.rows; ++y)
            std::copy_n(volume.data() + z * plane + static_cast<std::size_t>(grid.rows - 1 - y) * grid.columns,
                        grid.columns, stored.data() + z * plane + static_cast<std::size_t>(y) * grid.columns);

    OpticalBench bench;
    devices::bench::prepareRunBench(bench);
    if (!devices::bench::isMultiLocationModel(model))
        devices::bench::placeDishAtRest(bench);
    // The sample depends on the stage's position, so this has to come before indexOnGrid.
    bench.setStagePosition(stage);
    const std::vector<float> sample = bench.indexOnGrid(grid, false);
    const double mediumIndex = bench.optics().medium;
    fidelity.medium = mediumIndex;

    fidelity.correlation = innerCorrelation(stored, sample, fidelity.shape, false, false);
    fidelity.mirroredXCorrelation = innerCorrelation(stored, sample, fidelity.shape, true, false);
    fidelity.mirroredYCorrelation = innerCorrelation(stored, sample, fidelity.shape, false, true);
    const int rimY = grid.rows / 16;
    const int rimX = grid.columns / 16;
    double sampleStep = 0;
    double storedStep = 0;
    std::vector<float> outside;
    for (int z = 0; z < grid.depth; ++z)
        for (int y = rimY; y < grid.rows - rimY; ++y)
            for (int x = rimX; x < grid.columns - rimX; ++x) {
                const std::size_t at = (static_cast<std::size_t>(z) * grid.rows + y) * grid.columns + x;
                // The two thresholds leave a gap: a step of 0.00005 counts as medium, 0.002 as
                // neither and 0.006 as cell. Voxels at a cell's blurred edge thus need not disturb
                // either figure.
                if (sample[at] - mediumIndex < 1e-4)
                    outside.push_back(stored[at]);
                if (sample[at] - mediumIndex < 0.005)
                    continue;
                ++fidelity.cellVoxels;
                sampleStep += sample[at] - mediumIndex;
                // Measured from the sample's medium, not the stored one, so an offset of the whole
                // stored volume shows in this contrast too.
                storedStep += stored[at] - mediumIndex;
            }
    if (!outside.empty()) {
        // nth_element puts only the middle value in its place, which is cheaper than a full sort.
        // With an even count the upper of the two middle values is taken: index 2 of 4.
        const auto middle = outside.begin() + static_cast<std::ptrdiff_t>(outside.size() / 2);
        std::nth_element(outside.begin(), middle, outside.end());
        fidelity.storedMedium = *middle;
    }
    // Without cell voxels both contrasts stay 0, which also avoids a division by zero.
    if (fidelity.cellVoxels > 0) {
        fidelity.sampleContrast = sampleStep / static_cast<double>(fidelity.cellVoxels);
        fidelity.storedContrast = storedStep / static_cast<double>(fidelity.cellVoxels);
    }
    return fidelity;
}

} // namespace zv::app::test
