// The bench's holograms through the host reconstruction: one sphere comes back with its index and
// its place, and a defocus of the stage moves it along the optical axis.

#include "BenchReconstruction.h"

namespace zv::devices::bench::test {
namespace {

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

} // namespace
} // namespace zv::devices::bench::test
