// Cells of the emulated dish's sizes through the reconstruction of the run commands' instrument:
// 256 x 256 holograms, volumes of 96 planes of 64 x 64 voxels, regularised as the run regularises
// them. The case that the programs of the cells' sizes and places each instantiate with their own:
// the cells' cores come back at their index step, the nuclei above the cytoplasm around them, and
// the medium at the field's edge beside them, and inside the field, stays the medium.
#pragma once

#include <hardware/testbench/OpticalBench.h>

#include <algochain/VolumeGenerator.h>
#include <algochain/testing/GpuFixture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zv::devices::bench::test {

constexpr int HOLOGRAMS = 30;
constexpr int HOLO = 256;
constexpr int LATERAL = 64;
constexpr int DEPTH = 96;
constexpr double VOXEL_DEPTH = 2 * 3.66667e-07;
// The calibrated band-pass of the run's instrument: its radius in steps of a 1024 x 1024 hologram.
constexpr double BANDPASS_RADIUS = 170;
// The field's apodised rim, in voxels on each side: a sixteenth of the field.
constexpr int RIM = LATERAL / 16;
// The most a column of the rim beside the cells may read above the medium, over the cells' planes:
// what the cells' own outlines spread into it (0.0074 and 0.0080 beside the largest cells, 20 um
// across and 18 um across and 10 um thick, in a field of 25.6 um).
constexpr double EDGE_EXCESS = 0.009;

/// A cell and its nucleus, both in sample coordinates (metres).
struct CellCase
{
    std::string name;
    std::vector<Ellipsoid> objects; // cells, each followed by its nucleus
};

inline void PrintTo(const CellCase& c, std::ostream* os)
{
    *os << c.name;
}

inline Ellipsoid cellAt(double x, double y, double z, double a, double b, double c, double index)
{
    Ellipsoid cell;
    cell.centre = {x, y, z};
    cell.semiAxes = {a, b, c};
    cell.delta = index - BenchOptics().medium;
    return cell;
}

/// The nucleus of cell, off its centre by (dx, dy): 0.4 of its lateral and 0.5 of its axial semi-axes.
inline Ellipsoid nucleusOf(const Ellipsoid& cell, double dx, double dy, double index)
{
    Ellipsoid nucleus;
    nucleus.centre = {cell.centre[0] + dx, cell.centre[1] + dy, cell.centre[2]};
    nucleus.semiAxes = {0.4 * cell.semiAxes[0], 0.4 * cell.semiAxes[1], 0.5 * cell.semiAxes[2]};
    nucleus.delta = index - (cell.delta + BenchOptics().medium);
    nucleus.compartment = 1;
    return nucleus;
}

inline CellCase oneCell(const std::string& name, double x, double y, double a, double b, double c)
{
    const Ellipsoid cell = cellAt(x, y, 0.0, a, b, c, 1.366);
    return {name, {cell, nucleusOf(cell, 0.12 * a, -0.08 * b, 1.386)}};
}

/// What a volume shows of one cell.
struct CellMeasure
{
    double core = 0;      // mean index step of the cell's core over the truth's
    double nucleus = 0;   // mean index step of the nucleus's core
    double cytoplasm = 0; // mean index step of the cytoplasm around the nucleus
};

struct VolumeMeasure
{
    std::vector<CellMeasure> cells;
    double edge = 0;  // highest mean step above the medium of a rim's column beside the cells
    double below = 0; // fraction of the inner voxels more than 0.005 below the medium
};

class BenchReconstructionCells : public zv::test::GpuFixture, public ::testing::WithParamInterface<CellCase>
{
protected:
    static BenchTruth alignedTruth()
    {
        auto truth = BenchTruth();
        truth.opdCos = 0;
        truth.opdSin = 0;
        return truth;
    }

    /// The turn's holograms of the sample in focus, 256 x 256 as the run's camera takes them.
    static framedata::HoloStack turn(OpticalBench& bench)
    {
        bench.setCalibratedTurn(bench.truth().sampleFocusZ);
        auto data = std::make_unique<unsigned char[]>(std::size_t(HOLOGRAMS) * HOLO * HOLO);
        for (int k = 0; k < HOLOGRAMS; ++k) {
            CameraFrameRequest frame;
            frame.mode = CameraMode::Acquisition;
            frame.index = std::size_t(k);
            frame.hologramCount = HOLOGRAMS;
            frame.exposureMicroseconds = 1000;
            frame.window.width = HOLO;
            frame.window.height = HOLO;
            const auto plane = bench.render(frame);
            std::memcpy(data.get() + std::size_t(k) * HOLO * HOLO, plane.data(), std::size_t(HOLO) * HOLO);
        }
        const annotations::HoloStack record(bandPass(bench.optics()), annotations::Annotations());
        return framedata::HoloStack({HOLOGRAMS, HOLO, HOLO}, std::move(data), record);
    }

    /// The reference's carrier on the 256 x 256 hologram, with the run's band-pass radius.
    static BandPass1024 bandPass(const BenchOptics& optics)
    {
        return BandPass1024(optics.carrier.first * HOLO / 1024.0, optics.carrier.second * HOLO / 1024.0,
                            BANDPASS_RADIUS, "BandPass");
    }

    /// The reconstruction's settings of the run commands' instrument (its application configuration).
    static AlgorithmSettings runSettings(const BenchOptics& optics)
    {
        const ReconstructionData::HoloDimensions dims(HOLO, HOLO);
        const ReconstructionData data(
            dims, ReconstructionData::FourierFilter(0.0, 0.0, 0.0), 0.5, optics.medium, "medium", optics.magnification,
            Distance(optics.wavelength),
            ReconstructionData::CameraPixelSize(Distance(optics.cameraPixel), Distance(optics.cameraPixel)),
            bandPass(optics));
        auto reconstruction = makeDefaultReconstructionSettings();
        reconstruction.rytovDimensions().x().setValue(HOLO);
        reconstruction.rytovDimensions().y().setValue(HOLO);
        reconstruction.targetDims().x().setValue(LATERAL);
        reconstruction.targetDims().y().setValue(LATERAL);
        reconstruction.targetDims().z().setValue(DEPTH);
        reconstruction.voxelDepth().setValue(Distance(VOXEL_DEPTH));
        // The run regularises as the instrument's default volumes are, its axial window over twice
        // the default's planes and its iterations until no voxel changes by 1e-6.
        const RegularizationSettings regularization(true, optics.medium, 1e-6, 0, 20000, 351.0, 2 * -17, 2 * 8, 0.125,
                                                    0.125, false);
        return AlgorithmSettings(data, reconstruction, regularization, MipSettings());
    }

    static double voxelWidth(const BenchOptics& optics) { return HOLO * optics.samplePixel() / LATERAL; }

    /// Squared normalised radius of voxel (z, y, x)'s centre in object, the rows counted from the
    /// field's middle with sign (1 or -1).
    static double radius2(const Ellipsoid& object, int z, int y, int x, double w, int sign)
    {
        const double px = (x - LATERAL / 2) * w;
        const double py = sign * (y - LATERAL / 2) * w;
        const double pz = (z - DEPTH / 2) * VOXEL_DEPTH;
        const double u = (px - object.centre[0]) / object.semiAxes[0];
        const double v = (py - object.centre[1]) / object.semiAxes[1];
        const double t = (pz - object.centre[2]) / object.semiAxes[2];
        return u * u + v * v + t * t;
    }

    /// The sample's index at the voxels, 3 x 3 x 3 points in each.
    static std::vector<float> truthOf(const std::vector<Ellipsoid>& objects, const BenchOptics& optics, int sign)
    {
        const double w = voxelWidth(optics);
        std::vector<float> index(std::size_t(DEPTH) * LATERAL * LATERAL, static_cast<float>(optics.medium));
        for (int z = 0; z < DEPTH; ++z)
            for (int y = 0; y < LATERAL; ++y)
                for (int x = 0; x < LATERAL; ++x) {
                    double sum = 0;
                    for (int i = -1; i <= 1; ++i)
                        for (int j = -1; j <= 1; ++j)
                            for (int k = -1; k <= 1; ++k) {
                                const double pz = (z - DEPTH / 2 + i / 3.0) * VOXEL_DEPTH;
                                const double py = sign * (y - LATERAL / 2 + j / 3.0) * w;
                                const double px = (x - LATERAL / 2 + k / 3.0) * w;
                                for (const auto& object : objects) {
                                    const double u = (px - object.centre[0]) / object.semiAxes[0];
                                    const double v = (py - object.centre[1]) / object.semiAxes[1];
                                    const double t = (pz - object.centre[2]) / object.semiAxes[2];
                                    if (u * u + v * v + t * t < 1.0)
                                        sum += object.delta;
                                }
                            }
                    index[(std::size_t(z) * LATERAL + y) * LATERAL + x] += static_cast<float>(sum / 27.0);
                }
        return index;
    }

    /// Measures the volume against the sample read with rows counted with sign.
    static VolumeMeasure measure(const float* real, const CellCase& c, const BenchOptics& optics, int sign)
    {
        const double w = voxelWidth(optics);
        const double medium = optics.medium;
        const auto truth = truthOf(c.objects, optics, sign);
        const auto at = [](int z, int y, int x) { return (std::size_t(z) * LATERAL + y) * LATERAL + x; };
        VolumeMeasure found;
        for (std::size_t k = 0; k + 1 < c.objects.size(); k += 2) {
            const Ellipsoid& cell = c.objects[k];
            const Ellipsoid& nucleus = c.objects[k + 1];
            double coreSum = 0, coreTruth = 0, nucleusSum = 0, cytoplasmSum = 0;
            int coreCount = 0, nucleusCount = 0, cytoplasmCount = 0;
            for (int z = 0; z < DEPTH; ++z)
                for (int y = 0; y < LATERAL; ++y)
                    for (int x = 0; x < LATERAL; ++x) {
                        const double inCell = radius2(cell, z, y, x, w, sign);
                        const double inNucleus = radius2(nucleus, z, y, x, w, sign);
                        const std::size_t i = at(z, y, x);
                        if (inCell < 0.5 * 0.5) {
                            coreSum += real[i] - medium;
                            coreTruth += truth[i] - medium;
                            ++coreCount;
                        }
                        if (inNucleus < 0.6 * 0.6) {
                            nucleusSum += real[i] - medium;
                            ++nucleusCount;
                        } else if (inNucleus > 1.5 * 1.5 && inNucleus < 2.2 * 2.2 && inCell < 0.8 * 0.8) {
                            cytoplasmSum += real[i] - medium;
                            ++cytoplasmCount;
                        }
                    }
            CellMeasure m;
            m.core = coreCount > 0 && coreTruth != 0 ? coreSum / coreTruth : 0;
            m.nucleus = nucleusCount > 0 ? nucleusSum / nucleusCount : 0;
            m.cytoplasm = cytoplasmCount > 0 ? cytoplasmSum / cytoplasmCount : 0;
            found.cells.push_back(m);
        }
        // The field's outer columns more than two voxels from every cell's outline: their mean
        // over the cells' planes.
        const double lateralMargin = 2 * w;
        int zFrom = DEPTH, zTo = 0;
        for (const auto& object : c.objects) {
            zFrom = std::min(zFrom, static_cast<int>(std::floor((object.centre[2] - object.semiAxes[2]) / VOXEL_DEPTH))
                                        + DEPTH / 2);
            zTo = std::max(zTo, static_cast<int>(std::ceil((object.centre[2] + object.semiAxes[2]) / VOXEL_DEPTH))
                                    + DEPTH / 2);
        }
        zFrom = std::max(zFrom, 0);
        zTo = std::min(zTo, DEPTH - 1);
        for (int y = 0; y < LATERAL; ++y)
            for (int x = 0; x < LATERAL; ++x) {
                const bool edge = x < RIM || y < RIM || x >= LATERAL - RIM || y >= LATERAL - RIM;
                if (!edge)
                    continue;
                bool beside = true;
                for (std::size_t k = 0; k < c.objects.size(); k += 2) {
                    // The cell's outline grown by the margin, over every plane.
                    Ellipsoid grown = c.objects[k];
                    grown.semiAxes[0] += lateralMargin;
                    grown.semiAxes[1] += lateralMargin;
                    grown.centre[2] = 0.0;
                    grown.semiAxes[2] = 1.0;
                    if (radius2(grown, DEPTH / 2, y, x, w, sign) < 1.0)
                        beside = false;
                }
                if (!beside)
                    continue;
                double sum = 0;
                for (int z = zFrom; z <= zTo; ++z)
                    sum += real[at(z, y, x)] - medium;
                found.edge = std::max(found.edge, sum / (zTo - zFrom + 1));
            }
        std::size_t inner = 0, low = 0;
        for (int z = 0; z < DEPTH; ++z)
            for (int y = RIM; y < LATERAL - RIM; ++y)
                for (int x = RIM; x < LATERAL - RIM; ++x) {
                    ++inner;
                    if (real[at(z, y, x)] < medium - 0.005)
                        ++low;
                }
        found.below = double(low) / double(inner);
        return found;
    }
};

TEST_P(BenchReconstructionCells, CellsComeBackAtTheirContrast)
{
    const CellCase& c = GetParam();
    ASSERT_GE(useDevices({device("gpu", 16, 8 * GiB)}), 0);
    OpticalBench bench(BenchOptics(), alignedTruth());
    bench.setSample(c.objects);
    const BenchOptics& optics = bench.optics();

    algochain::VolumeGenerator generator(runSettings(optics), 1);
    generator.enableDigitalRefocus(false);
    generator.run(turn(bench));
    const auto [real, imaginary] = generator.getResult();
    ASSERT_EQ(real.dims(), (std::array<int, 3>{DEPTH, LATERAL, LATERAL}));

    // The rows as the volume stores them, read both ways against the sample: the way in which the
    // cells' cores are brightest.
    const auto down = measure(real.data(), c, optics, 1);
    const auto up = measure(real.data(), c, optics, -1);
    double downCores = 0, upCores = 0;
    for (std::size_t k = 0; k < down.cells.size(); ++k) {
        downCores += down.cells[k].core;
        upCores += up.cells[k].core;
    }
    const VolumeMeasure& found = downCores >= upCores ? down : up;
    for (std::size_t k = 0; k < found.cells.size(); ++k) {
        const auto& cell = found.cells[k];
        const double step = c.objects[2 * k + 1].delta;
        const std::string suffix = "_" + std::to_string(k);
        RecordProperty("core" + suffix, std::to_string(cell.core));
        RecordProperty("nucleus" + suffix, std::to_string(cell.nucleus));
        RecordProperty("cytoplasm" + suffix, std::to_string(cell.cytoplasm));
        EXPECT_GE(cell.core, 0.72) << "cell " << k;
        // The nucleus stands out of the cytoplasm around it by a tenth of its step at least.
        EXPECT_GT(cell.nucleus - cell.cytoplasm, 0.1 * step)
            << "cell " << k << ": nucleus " << cell.nucleus << ", cytoplasm " << cell.cytoplasm;
    }
    RecordProperty("edge", std::to_string(found.edge));
    RecordProperty("below", std::to_string(found.below));
    EXPECT_LT(found.edge, EDGE_EXCESS);
    EXPECT_LT(found.below, 0.01);
}

} // namespace zv::devices::bench::test
