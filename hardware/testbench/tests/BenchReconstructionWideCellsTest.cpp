// A cell of 18 um across in the field's middle comes back at its contrast through the run's
// reconstruction (a program of its own: each case is a whole reconstruction).

#include "BenchReconstructionCells.h"

namespace zv::devices::bench::test {
namespace {

INSTANTIATE_TEST_SUITE_P(WideCells, BenchReconstructionCells,
                         ::testing::Values(oneCell("Wide18um", -1.2e-6, 0.7e-6, 9.0e-6, 7.4e-6, 4.0e-6)),
                         [](const ::testing::TestParamInfo<CellCase>& info) { return info.param.name; });

} // namespace
} // namespace zv::devices::bench::test
