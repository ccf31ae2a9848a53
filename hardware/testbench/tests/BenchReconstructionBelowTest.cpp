// The sphere of the bench below the focal plane comes back in its place through the host
// reconstruction.

#include "BenchReconstructionAway.h"

namespace zv::devices::bench::test {
namespace {

// One reconstruction each. Below the focal plane the sphere comes back short of its place, by up to
// 1.5 slices 24 slices away.
INSTANTIATE_TEST_SUITE_P(Defocus, BenchReconstructionAway,
                         ::testing::Values(AwayCase{"Below6um", -6e-6, 1.0}, AwayCase{"Below12um", -12e-6, 2.0}),
                         [](const ::testing::TestParamInfo<AwayCase>& info) { return info.param.name; });

} // namespace
} // namespace zv::devices::bench::test
