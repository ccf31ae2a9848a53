// A cell of 18 um across and 10 um thick, of a higher index, comes back at its contrast through the
// run's reconstruction (a program of its own: each case is a whole reconstruction).

#include "BenchReconstructionCells.h"

namespace zv::devices::bench::test {
namespace {

const Ellipsoid THICK = cellAt(-1.1e-6, 1.3e-6, 0.0, 9.0e-6, 8.0e-6, 5.0e-6, 1.370);

INSTANTIATE_TEST_SUITE_P(ThickCells, BenchReconstructionCells,
                         ::testing::Values(CellCase{"Thick18um", {THICK, nucleusOf(THICK, 0.9e-6, 0.6e-6, 1.390)}}),
                         [](const ::testing::TestParamInfo<CellCase>& info) { return info.param.name; });

} // namespace
} // namespace zv::devices::bench::test
