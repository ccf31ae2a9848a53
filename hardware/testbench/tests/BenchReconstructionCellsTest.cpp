// A cell of the dish's smaller size and one of 16 um across, off the field's middle, come back at
// their contrast through the run's reconstruction.

#include "BenchReconstructionCells.h"

namespace zv::devices::bench::test {
namespace {

INSTANTIATE_TEST_SUITE_P(Cells, BenchReconstructionCells,
                         ::testing::Values(oneCell("Small10um", 2.1e-6, -1.4e-6, 5.0e-6, 4.4e-6, 3.0e-6),
                                           oneCell("Wide16um", 1.4e-6, -0.9e-6, 8.0e-6, 6.8e-6, 4.0e-6)),
                         [](const ::testing::TestParamInfo<CellCase>& info) { return info.param.name; });

} // namespace
} // namespace zv::devices::bench::test
