// The sphere of the bench above the focal plane comes back in its place through the host
// reconstruction.

#include "BenchReconstructionAway.h"

namespace zv::devices::bench::test {
namespace {

// One reconstruction each. In focus and above the focal plane the sphere comes back within half a
// slice of its place.
INSTANTIATE_TEST_SUITE_P(Defocus, BenchReconstructionAway,
                         ::testing::Values(AwayCase{"InFocus", 0.0, 0.5}, AwayCase{"Above6um", 6e-6, 0.5},
                                           AwayCase{"Above12um", 12e-6, 0.5}),
                         [](const ::testing::TestParamInfo<AwayCase>& info) { return info.param.name; });

} // namespace
} // namespace zv::devices::bench::test
