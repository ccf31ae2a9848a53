// The bench's holograms through the host reconstruction: the sphere bench, its turn, the
// reconstruction's settings and the measures of the sphere in a volume, shared by the programs that
// reconstruct it (each a few long cases, so that every program's whole run stays short).
#pragma once

#include <hardware/testbench/OpticalBench.h>

#include <algochain/VolumeGenerator.h>
#include <algochain/testing/GpuFixture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>

namespace zv::devices::bench::test {

constexpr int HOLOGRAMS = 30;
constexpr int HOLO = 1024;
constexpr int FIELD = 256;
constexpr int DEPTH = 64;
constexpr double VOXEL_DEPTH = 0.5e-6;
constexpr double SPHERE = 1.370;
constexpr double RADIUS = 5e-6;

class BenchReconstruction : public zv::test::GpuFixture
{
protected:
    /// The turn's holograms of the sphere with the stage at stageZ, everything else aligned.
    framedata::HoloStack turn(OpticalBench& bench, double stageZ)
    {
        bench.setCalibratedTurn(stageZ);
        auto data = std::make_unique<unsigned char[]>(std::size_t(HOLOGRAMS) * HOLO * HOLO);
        for (int k = 0; k < HOLOGRAMS; ++k) {
            CameraFrameRequest frame;
            frame.mode = CameraMode::Acquisition;
            frame.index = std::size_t(k);
            frame.hologramCount = HOLOGRAMS;
            frame.exposureMicroseconds = 700;
            const auto plane = bench.render(frame);
            std::memcpy(data.get() + std::size_t(k) * HOLO * HOLO, plane.data(), std::size_t(HOLO) * HOLO);
        }
        const auto& optics = bench.optics();
        const annotations::HoloStack record(
            BandPass1024(optics.carrier.first, optics.carrier.second, apertureSteps(optics), "BandPass"),
            annotations::Annotations());
        return framedata::HoloStack({HOLOGRAMS, HOLO, HOLO}, std::move(data), record);
    }

    static double apertureSteps(const BenchOptics& optics)
    {
        return optics.numericalAperture / optics.wavelength * optics.samplePixel() * HOLO;
    }

    static AlgorithmSettings settings(const BenchOptics& optics, int depth = DEPTH)
    {
        const ReconstructionData::HoloDimensions dims(HOLO, HOLO);
        const ReconstructionData data(
            dims, ReconstructionData::FourierFilter(0.0, 0.0, 0.0), 1.0, optics.medium, "medium", optics.magnification,
            Distance(optics.wavelength),
            ReconstructionData::CameraPixelSize(Distance(optics.cameraPixel), Distance(optics.cameraPixel)),
            BandPass1024(optics.carrier.first, optics.carrier.second, apertureSteps(optics), "BandPass"));
        auto reconstruction = makeDefaultReconstructionSettings();
        reconstruction.rytovDimensions().x().setValue(FIELD);
        reconstruction.rytovDimensions().y().setValue(FIELD);
        reconstruction.targetDims().x().setValue(FIELD);
        reconstruction.targetDims().y().setValue(FIELD);
        reconstruction.targetDims().z().setValue(depth);
        reconstruction.voxelDepth().setValue(Distance(VOXEL_DEPTH));
        // The non-negativity constraint fills in the missing cone of a ring of illuminations. Its
        // fixed point overshoots the sphere's contrast: the iterations stop well before it, after 30
        // (with their momentum, as far as 100 went without).
        const RegularizationSettings regularization(true, optics.medium, 1e-6, 0, 30, 128.0, -16, 10, 0.125, 0.125,
                                                    false);
        return AlgorithmSettings(data, reconstruction, regularization, MipSettings());
    }

    struct Found
    {
        double contrast = 0;        // mean index above the medium in the sphere's core
        double x = 0, y = 0, z = 0; // contrast-weighted centre, metres from the volume's centre
    };

    static Found measure(const float* real, const BenchOptics& optics, int depth = DEPTH)
    {
        const double dx = HOLO * optics.samplePixel() / FIELD;
        const auto at = [&](int z, int y, int x) { return double(real[(std::size_t(z) * FIELD + y) * FIELD + x]); };
        // The centre: weighted by the contrast above half the highest.
        double highest = 0;
        for (std::size_t i = 0; i < std::size_t(depth) * FIELD * FIELD; ++i)
            highest = std::max(highest, double(real[i]) - optics.medium);
        Found found;
        double weight = 0;
        for (int z = 0; z < depth; ++z)
            for (int y = 0; y < FIELD; ++y)
                for (int x = 0; x < FIELD; ++x) {
                    const double excess = at(z, y, x) - optics.medium;
                    if (excess < 0.5 * highest)
                        continue;
                    found.x += excess * (x - FIELD / 2) * dx;
                    found.y += excess * (y - FIELD / 2) * dx;
                    found.z += excess * (z - depth / 2) * VOXEL_DEPTH;
                    weight += excess;
                }
        found.x /= weight;
        found.y /= weight;
        found.z /= weight;
        // The core: half the radius around the centre found.
        double sum = 0;
        int count = 0;
        for (int z = 0; z < depth; ++z)
            for (int y = 0; y < FIELD; ++y)
                for (int x = 0; x < FIELD; ++x) {
                    const double px = (x - FIELD / 2) * dx - found.x;
                    const double py = (y - FIELD / 2) * dx - found.y;
                    const double pz = (z - depth / 2) * VOXEL_DEPTH - found.z;
                    if (std::sqrt(px * px + py * py + pz * pz) < 0.5 * RADIUS) {
                        sum += at(z, y, x);
                        ++count;
                    }
                }
        found.contrast = sum / count - optics.medium;
        return found;
    }

    /// A bench without an optical-path trajectory whose sample is the sphere at the focus.
    static std::unique_ptr<OpticalBench> sphereBench()
    {
        auto truth = BenchTruth();
        truth.opdCos = 0;
        truth.opdSin = 0;
        auto bench = std::make_unique<OpticalBench>(BenchOptics(), truth);
        Ellipsoid ball;
        ball.semiAxes = {RADIUS, RADIUS, RADIUS};
        ball.delta = SPHERE - bench->optics().medium;
        bench->setSample({ball});
        return bench;
    }

    /// The sharpest slice: the one whose index varies most across the field.
    static int bestFocusSlice(const float* real)
    {
        int best = 0;
        double sharpest = -1;
        for (int z = 0; z < DEPTH; ++z) {
            double sum = 0;
            double squares = 0;
            const float* slice = real + std::size_t(z) * FIELD * FIELD;
            for (int i = 0; i < FIELD * FIELD; ++i) {
                sum += slice[i];
                squares += double(slice[i]) * slice[i];
            }
            const double variance = squares / (FIELD * FIELD) - std::pow(sum / (FIELD * FIELD), 2);
            if (variance > sharpest) {
                sharpest = variance;
                best = z;
            }
        }
        return best;
    }
};

} // namespace zv::devices::bench::test
