#include "hardware/testbench/OpticalBench.h"

#include "OpticalBench_P.h"

#include <cuda/Fft.h>
#include <cuda/Runtime.h>

#include <algorithm>
#include <cmath>
#include <complex>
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

std::vector<float> OpticalBench::indexOnGrid(const VolumeGrid& grid, bool passband) const
{
    if (grid.depth <= 0 || grid.rows <= 0 || grid.columns <= 0 || grid.voxel[0] <= 0.0 || grid.voxel[1] <= 0.0
        || grid.voxel[2] <= 0.0)
        throw std::invalid_argument("Optical bench: a volume's grid needs planes, rows, columns and a voxel size");
    const auto objects = sample();
    const BenchState state = this->state();
    const BenchTruth truth = this->truth();
    // The reconstruction finds an object defocused by d at d above the focal plane.
    const double defocus = (state.stage[2] - truth.sampleFocusZ) * truth.focusShiftPerStageMove;
    const double medium = d->optics.medium;
    const std::size_t voxels = std::size_t(grid.depth) * grid.rows * grid.columns;
    std::vector<double> delta(voxels, 0.0);
    constexpr int points = 4;
#pragma omp parallel for
    for (int z = 0; z < grid.depth; ++z)
        for (int y = 0; y < grid.rows; ++y)
            for (int x = 0; x < grid.columns; ++x) {
                double sum = 0.0;
                for (int i = 0; i < points; ++i)
                    for (int j = 0; j < points; ++j)
                        for (int k = 0; k < points; ++k) {
                            const double pz = (z - grid.depth / 2 + (i + 0.5) / points - 0.5) * grid.voxel[0] - defocus;
                            const double py = (y - grid.rows / 2 + (j + 0.5) / points - 0.5) * grid.voxel[1];
                            const double px = (x - grid.columns / 2 + (k + 0.5) / points - 0.5) * grid.voxel[2];
                            for (const auto& object : objects) {
                                const double u = (px - object.centre[0]) / object.semiAxes[0];
                                const double v = (py - object.centre[1]) / object.semiAxes[1];
                                const double w = (pz - object.centre[2]) / object.semiAxes[2];
                                if (u * u + v * v + w * w < 1.0)
                                    sum += object.delta;
                            }
                        }
                delta[(std::size_t(z) * grid.rows + y) * grid.columns + x] = sum / (points * points * points);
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
