#include "hardware/testbench/OpticalBench.h"

#include "OpticalBench_P.h"

#include <cuda/Fft.h>
#include <cuda/Runtime.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zv::devices::bench {

using namespace detail;

namespace {

/// Frequency of bin k of n bins of a transform, in steps.
int signedBin(int k, int n)
{
    return k > n / 2 ? k - n : k;
}

/// Bin of a signed frequency step, wrapped into [0, n).
int wrappedBin(int f, int n)
{
    return ((f % n) + n) % n;
}

/// Which bins of the grid's transform the holograms reach: for every direction on the
/// illumination ring and every frequency the aperture passes, the difference of the scattered and
/// the incident wave vectors, on its two nearest axial planes.
std::vector<unsigned char> passbandMask(const VolumeGrid& grid, const BenchOptics& optics)
{
    const double km = optics.medium / optics.wavelength;
    const double aperture = optics.numericalAperture / optics.wavelength;
    const double ring = optics.illuminationRing * aperture;
    const double stepX = 1.0 / (grid.columns * grid.voxel[2]);
    const double stepY = 1.0 / (grid.rows * grid.voxel[1]);
    const double stepZ = 1.0 / (grid.depth * grid.voxel[0]);
    const double kzIn = std::sqrt(km * km - ring * ring);
    std::vector<unsigned char> mask(std::size_t(grid.depth) * grid.rows * grid.columns, 0);
    constexpr int directions = 720;
    for (int a = 0; a < directions; ++a) {
        const double theta = 2.0 * PI * a / directions;
        const double inX = ring * std::cos(theta);
        const double inY = ring * std::sin(theta);
        for (int y = 0; y < grid.rows; ++y) {
            const double fy = signedBin(y, grid.rows) * stepY;
            for (int x = 0; x < grid.columns; ++x) {
                const double fx = signedBin(x, grid.columns) * stepX;
                const double outX = fx + inX;
                const double outY = fy + inY;
                const double out2 = outX * outX + outY * outY;
                if (out2 > aperture * aperture)
                    continue;
                const double kz = (std::sqrt(km * km - out2) - kzIn) / stepZ;
                const int below = static_cast<int>(std::floor(kz));
                for (const int plane : {below, below + 1}) {
                    if (std::abs(plane) > grid.depth / 2)
                        continue;
                    mask[(std::size_t(wrappedBin(plane, grid.depth)) * grid.rows + y) * grid.columns + x] = 1;
                }
            }
        }
    }
    return mask;
}

} // namespace

std::vector<float> OpticalBench::indexOnGrid(const VolumeGrid& grid, bool passband,
                                             const std::optional<std::array<double, 2>>& stage) const
{
    if (grid.depth <= 0 || grid.rows <= 0 || grid.columns <= 0 || grid.voxel[0] <= 0.0 || grid.voxel[1] <= 0.0
        || grid.voxel[2] <= 0.0)
        throw std::invalid_argument("Optical bench: a volume's grid needs planes, rows, columns and a voxel size");
    BenchState state;
    BenchTruth truth;
    std::vector<Ellipsoid> explicitObjects;
    {
        std::lock_guard lock(d->mutex);
        state = d->state;
        truth = d->truth;
        explicitObjects = d->sample;
    }
    const std::array<double, 2> view = stage.value_or(std::array<double, 2>{state.stage[0], state.stage[1]});
    const auto objects = Private::inView(explicitObjects, truth.seed, d->optics.medium, view,
                                         0.5 * grid.columns * grid.voxel[2], 0.5 * grid.rows * grid.voxel[1]);
    // The reconstruction finds an object defocused by d at d above the focal plane.
    const double defocus = (state.stage[2] - truth.sampleFocusZ) * truth.focusShiftPerStageMove;
    const double medium = d->optics.medium;
    const std::size_t voxels = std::size_t(grid.depth) * grid.rows * grid.columns;
    std::vector<double> delta(voxels, 0.0);
    constexpr int points = 4;
    // Each object over the voxels of its bounding box only; a voxel wholly inside or outside it
    // (its box's nearest and furthest points, in the object's own scaled coordinates) takes the
    // step or nothing at once, only those on its surface are sampled point by point.
    for (const auto& object : objects) {
        // Voxel coordinates of the object's centre: x along the columns, y along the rows, z above
        // the focal plane. The view's centre is the reconstruction's grid centre (rows / 2,
        // columns / 2), whose row is the stored page's rows / 2 - 1.
        const double cx = object.centre[0] / grid.voxel[2] + grid.columns / 2;
        const double cy = object.centre[1] / grid.voxel[1] + (grid.rows / 2 - 1);
        const double cz = (object.centre[2] + defocus) / grid.voxel[0] + grid.depth / 2;
        const double ax = object.semiAxes[0] / grid.voxel[2];
        const double ay = object.semiAxes[1] / grid.voxel[1];
        const double az = object.semiAxes[2] / grid.voxel[0];
        const int x0 = std::max(0, static_cast<int>(std::floor(cx - ax + 0.5)) - 1);
        const int x1 = std::min(grid.columns - 1, static_cast<int>(std::ceil(cx + ax + 0.5)) + 1);
        const int y0 = std::max(0, static_cast<int>(std::floor(cy - ay + 0.5)) - 1);
        const int y1 = std::min(grid.rows - 1, static_cast<int>(std::ceil(cy + ay + 0.5)) + 1);
        const int z0 = std::max(0, static_cast<int>(std::floor(cz - az + 0.5)) - 1);
        const int z1 = std::min(grid.depth - 1, static_cast<int>(std::ceil(cz + az + 0.5)) + 1);
        if (x0 > x1 || y0 > y1 || z0 > z1)
            continue;
        // The scaled coordinate of a voxel's lower edge along one axis, and the square of the
        // nearest and furthest of its two edges.
        const auto span = [](double low, double size, double& nearest, double& furthest) {
            const double high = low + size;
            const double a = low * low;
            const double b = high * high;
            nearest = low <= 0.0 && high >= 0.0 ? 0.0 : std::min(a, b);
            furthest = std::max(a, b);
        };
#pragma omp parallel for
        for (int z = z0; z <= z1; ++z) {
            // Voxel (z, y, x) spans [i - 0.5, i + 0.5) voxels around its index on each axis.
            const double w = (z - 0.5 - cz) / az;
            double wn = 0, wf = 0;
            span(w, 1.0 / az, wn, wf);
            if (wn >= 1.0)
                continue;
            for (int y = y0; y <= y1; ++y) {
                const double v = (y - 0.5 - cy) / ay;
                double vn = 0, vf = 0;
                span(v, 1.0 / ay, vn, vf);
                if (wn + vn >= 1.0)
                    continue;
                double* line = delta.data() + (std::size_t(z) * grid.rows + y) * grid.columns;
                for (int x = x0; x <= x1; ++x) {
                    const double u = (x - 0.5 - cx) / ax;
                    double un = 0, uf = 0;
                    span(u, 1.0 / ax, un, uf);
                    if (wn + vn + un >= 1.0)
                        continue;
                    if (wf + vf + uf < 1.0) {
                        line[x] += object.delta;
                        continue;
                    }
                    int inside = 0;
                    for (int i = 0; i < points; ++i) {
                        const double pw = w + (i + 0.5) / points / az;
                        for (int j = 0; j < points; ++j) {
                            const double pv = v + (j + 0.5) / points / ay;
                            for (int k = 0; k < points; ++k) {
                                const double pu = u + (k + 0.5) / points / ax;
                                inside += pu * pu + pv * pv + pw * pw < 1.0 ? 1 : 0;
                            }
                        }
                    }
                    line[x] += object.delta * inside / (points * points * points);
                }
            }
        }
    }

    std::vector<float> index(voxels);
    if (!passband) {
        for (std::size_t i = 0; i < voxels; ++i)
            index[i] = static_cast<float>(medium + delta[i]);
        return index;
    }
    cufftComplex* buffer = nullptr;
    if (cudaMalloc(reinterpret_cast<void**>(&buffer), sizeof(cufftComplex) * voxels) != cudaSuccess)
        throw std::runtime_error("Optical bench: no memory for a volume's transform");
    cufftHandle plan = 0;
    if (cufftPlan3d(&plan, grid.depth, grid.rows, grid.columns, CUFFT_C2C) != CUFFT_SUCCESS) {
        cudaFree(buffer);
        throw std::runtime_error("Optical bench: no transform plan for a volume");
    }
    auto* values = reinterpret_cast<cf*>(buffer);
    for (std::size_t i = 0; i < voxels; ++i)
        values[i] = cf(static_cast<float>(delta[i]), 0.0f);
    cufftExecC2C(plan, buffer, buffer, CUFFT_FORWARD);
    const auto mask = passbandMask(grid, d->optics);
    for (std::size_t i = 0; i < voxels; ++i)
        if (mask[i] == 0)
            values[i] = 0.0f;
    cufftExecC2C(plan, buffer, buffer, CUFFT_INVERSE);
    const float scale = 1.0f / static_cast<float>(voxels);
    for (std::size_t i = 0; i < voxels; ++i)
        index[i] = static_cast<float>(medium) + values[i].real() * scale;
    cufftDestroy(plan);
    cudaFree(buffer);
    return index;
}

} // namespace zv::devices::bench
