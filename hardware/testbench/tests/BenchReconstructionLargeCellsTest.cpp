// A cell of 20 um across, whose phase steps along the tilted illuminations reach 4 to 5 radians,
// comes back at its contrast through the run's reconstruction.

#include "BenchReconstructionCells.h"

namespace zv::devices::bench::test {
namespace {

INSTANTIATE_TEST_SUITE_P(LargeCells, BenchReconstructionCells,
                         ::testing::Values(oneCell("Wide20um", 0.9e-6, -0.6e-6, 10.0e-6, 8.2e-6, 4.5e-6)),
                         [](const ::testing::TestParamInfo<CellCase>& info) { return info.param.name; });

} // namespace
} // namespace zv::devices::bench::test
