// Cells of 20 um across and of 18 um and 10 um thick, whose phase steps along the tilted
// illuminations reach 4 to 5 radians, come back at their contrast through the run's reconstruction.

#include "BenchReconstructionCells.h"

namespace zv::devices::bench::test {
namespace {

INSTANTIATE_TEST_SUITE_P(LargeCells, BenchReconstructionCells,
                         ::testing::Values(oneCell("Wide20um", 0.9e-6, -0.6e-6, 10.0e-6, 8.2e-6, 4.5e-6),
                                           CellCase{
                                               "Thick18um",
                                               {cellAt(-1.1e-6, 1.3e-6, 0.0, 9.0e-6, 8.0e-6, 5.0e-6, 1.370),
                                                nucleusOf(cellAt(-1.1e-6, 1.3e-6, 0.0, 9.0e-6, 8.0e-6, 5.0e-6, 1.370),
                                                          0.9e-6, 0.6e-6, 1.390)}}),
                         [](const ::testing::TestParamInfo<CellCase>& info) { return info.param.name; });

} // namespace
} // namespace zv::devices::bench::test
