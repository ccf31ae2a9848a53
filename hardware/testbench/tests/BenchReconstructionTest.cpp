// The bench's holograms through the host reconstruction: one sphere comes back with its index and
// its place, and a defocus of the stage moves it along the optical axis.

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

namespace zv::devices::bench {
namespace {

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
        const auto truth = bench.truth();
        auto state = bench.state();
        state.armRotating = true;
        state.laserOn = true;
        state.dac = 255;
        state.tm1FourierCos.assign(truth.tm1Cos.begin(), truth.tm1Cos.end());
        state.tm1FourierSin.assign(truth.tm1Sin.begin(), truth.tm1Sin.end());
        state.tm1FourierConstant = truth.tm1Constant;
        state.opdWire = truth.opdZeroOffset + truth.opdConstant;
        state.stage = {0.0, 0.0, stageZ};
        bench.setState(state);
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
        // The non-negativity constraint fills in the missing cone of a ring of illuminations.
        const RegularizationSettings regularization(true, optics.medium, 1e-6, 0, 100, 128.0, -16, 10, 0.125, 0.125,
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

TEST_F(BenchReconstruction, ASphereInFocusComesBackWithItsIndexAndPlace)
{
    ASSERT_GE(useDevices({device("gpu", 16, 8 * GiB)}), 0);
    const auto benchOfSphere = sphereBench();
    OpticalBench& bench = *benchOfSphere;
    const BenchTruth truth = bench.truth();

    algochain::VolumeGenerator generator(settings(bench.optics()), 1);
    generator.enableDigitalRefocus(false);
    generator.run(turn(bench, truth.sampleFocusZ));
    const auto [real, imaginary] = generator.getResult();
    ASSERT_EQ(real.dims(), (std::array<int, 3>{DEPTH, FIELD, FIELD}));
    const auto focused = measure(real.data(), bench.optics());
    RecordProperty("contrast", std::to_string(focused.contrast));
    EXPECT_NEAR(focused.contrast, SPHERE - bench.optics().medium, 0.25 * (SPHERE - bench.optics().medium));
    EXPECT_NEAR(std::hypot(focused.x, focused.y, focused.z), 0.0, 1e-6)
        << focused.x << " " << focused.y << " " << focused.z;
    // The focal plane, which a defocus of the stage is counted from, is the sharpest slice.
    EXPECT_EQ(bestFocusSlice(real.data()), DEPTH / 2);
}

TEST_F(BenchReconstruction, ASphereFollowsTheStagesDefocus)
{
    ASSERT_GE(useDevices({device("gpu", 16, 8 * GiB)}), 0);
    const auto benchOfSphere = sphereBench();
    OpticalBench& bench = *benchOfSphere;
    const BenchTruth truth = bench.truth();

    algochain::VolumeGenerator generator(settings(bench.optics()), 1);
    generator.enableDigitalRefocus(false);
    generator.run(turn(bench, truth.sampleFocusZ + 5e-6));
    const auto [moved, movedImaginary] = generator.getResult();
    ASSERT_EQ(moved.dims(), (std::array<int, 3>{DEPTH, FIELD, FIELD}));
    const auto defocused = measure(moved.data(), bench.optics());
    // From the focal plane, the sharpest slice in focus: 5 um of stage travel, 10 slices.
    const int shift = bestFocusSlice(moved.data()) - DEPTH / 2;
    RecordProperty("slice_shift", shift);
    EXPECT_NEAR(std::abs(shift) * VOXEL_DEPTH, 5e-6, VOXEL_DEPTH) << defocused.z;
    // Along the optical axis only: it stays where it is in focus, on the axis.
    EXPECT_NEAR(defocused.x, 0.0, 1e-6);
    EXPECT_NEAR(defocused.y, 0.0, 1e-6);
}

/// The sphere with the stage away from the focus: the defocus, and the tolerance on its place in
/// slices.
struct AwayCase
{
    std::string name;
    double defocus;
    double slices;
};

void PrintTo(const AwayCase& c, std::ostream* os)
{
    *os << c.name;
}

class BenchReconstructionAway : public BenchReconstruction, public ::testing::WithParamInterface<AwayCase>
{
};

TEST_P(BenchReconstructionAway, ASphereAwayFromTheFocusComesBackInItsPlace)
{
    const AwayCase& c = GetParam();
    ASSERT_GE(useDevices({device("gpu", 16, 8 * GiB)}), 0);
    const auto benchOfSphere = sphereBench();
    OpticalBench& bench = *benchOfSphere;
    const BenchTruth truth = bench.truth();

    // A volume deep enough for the sphere up to 24 slices from its centre, where the gridding of
    // the back-propagation alone would leave it about 0.6 of its contrast and read it short of its
    // place.
    constexpr int deep = 96;
    algochain::VolumeGenerator generator(settings(bench.optics(), deep), 1);
    generator.enableDigitalRefocus(false);
    generator.run(turn(bench, truth.sampleFocusZ + c.defocus));
    const auto [real, imaginary] = generator.getResult();
    const auto found = measure(real.data(), bench.optics(), deep);
    RecordProperty("slices_at_" + std::to_string(std::lround(c.defocus * 1e6)) + "um",
                   std::to_string(found.z / VOXEL_DEPTH));
    EXPECT_NEAR(found.z, c.defocus, c.slices * VOXEL_DEPTH);
    EXPECT_GT(found.contrast, 0.7 * (SPHERE - bench.optics().medium));
    EXPECT_LT(found.contrast, 1.25 * (SPHERE - bench.optics().medium));
}

// One reconstruction each. Above the focal plane the sphere comes back within half a slice of its
// place; below it, still short by up to 1.5 slices 24 slices away.
INSTANTIATE_TEST_SUITE_P(Defocus, BenchReconstructionAway,
                         ::testing::Values(AwayCase{"InFocus", 0.0, 0.5}, AwayCase{"Above6um", 6e-6, 0.5},
                                           AwayCase{"Above12um", 12e-6, 0.5}, AwayCase{"Below6um", -6e-6, 1.0},
                                           AwayCase{"Below12um", -12e-6, 2.0}),
                         [](const ::testing::TestParamInfo<AwayCase>& info) { return info.param.name; });

} // namespace
} // namespace zv::devices::bench
