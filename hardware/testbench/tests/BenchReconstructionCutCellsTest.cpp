// Cells cut by the field's right edge leave the medium beside them at the edge as it is, through
// the run's reconstruction.

#include "BenchReconstructionCells.h"

namespace zv::devices::bench::test {
namespace {

const Ellipsoid CUT = cellAt(10.5e-6, 2.0e-6, 0.0, 6.0e-6, 5.0e-6, 3.5e-6, 1.368);
// 16 um across, a quarter of it beyond the field's right edge.
const Ellipsoid LARGE_CUT = cellAt(9.0e-6, -1.5e-6, 0.0, 8.0e-6, 6.5e-6, 4.0e-6, 1.366);

INSTANTIATE_TEST_SUITE_P(CutCells, BenchReconstructionCells,
                         ::testing::Values(CellCase{"CutByTheEdge", {CUT, nucleusOf(CUT, -0.8e-6, 0.5e-6, 1.387)}},
                                           CellCase{"LargeCutByTheEdge",
                                                    {LARGE_CUT, nucleusOf(LARGE_CUT, -1.2e-6, 0.6e-6, 1.386)}}),
                         [](const ::testing::TestParamInfo<CellCase>& info) { return info.param.name; });

} // namespace
} // namespace zv::devices::bench::test
