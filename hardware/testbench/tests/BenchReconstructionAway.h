// The sphere with the stage away from the focus, through the host reconstruction: the case that
// the programs of the defocuses above and below the focal plane each instantiate with their own.
#pragma once

#include "BenchReconstruction.h"

#include <cmath>
#include <ostream>
#include <string>

namespace zv::devices::bench::test {

/// The sphere with the stage away from the focus: the defocus, and the tolerance on its place in
/// slices.
struct AwayCase
{
    std::string name;
    double defocus;
    double slices;
};

inline void PrintTo(const AwayCase& c, std::ostream* os)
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
    RecordProperty("contrast", std::to_string(found.contrast / (SPHERE - bench.optics().medium)));
    EXPECT_NEAR(found.z, c.defocus, c.slices * VOXEL_DEPTH);
    EXPECT_GT(found.contrast, 0.7 * (SPHERE - bench.optics().medium));
    EXPECT_LT(found.contrast, 1.25 * (SPHERE - bench.optics().medium));
}

} // namespace zv::devices::bench::test
