#pragma once

// A field of the emulated dish in focus for the tests of the calibration with cells in view.

#include <hardware/testbench/BenchRecords.h>

#include <array>
#include <vector>

namespace zv::devices::test {

/// A field of the emulated dish in focus: four whole cells with their nuclei, off the centre and
/// of different sizes and indices, and four more cut by the frame's edges (x, y, z centres and
/// semi-axes in micrometres, the index above the medium's or the cell's).
inline std::vector<bench::Ellipsoid> cellsInView()
{
    struct Cell
    {
        std::array<double, 3> centre;
        std::array<double, 3> cell;
        double cellDelta;
        std::array<double, 3> nucleus;
        double nucleusDelta;
    };
    const Cell cells[] = {
        {{-8.83, -5.22, -0.09}, {2.97, 3.32, 3.49}, 0.0277, {1.19, 1.33, 1.75}, 0.0174},
        {{3.16, -5.99, -0.87}, {4.52, 4.38, 3.77}, 0.0270, {1.81, 1.75, 1.89}, 0.0205},
        {{-4.14, 0.15, -0.77}, {2.78, 3.32, 4.39}, 0.0247, {1.11, 1.33, 2.2}, 0.0256},
        {{8.26, 4.45, -0.69}, {4.19, 4.25, 3.64}, 0.0258, {1.68, 1.7, 1.82}, 0.0196},
        {{13.1, -6.1, -0.25}, {4.51, 3.66, 3.8}, 0.0313, {1.8, 1.46, 1.9}, 0.0177},
        {{-15.3, 3.76, 0.39}, {4.88, 5.29, 3.54}, 0.0328, {1.95, 2.11, 1.77}, 0.0158},
        {{3.33, 12.4, -0.21}, {4.15, 3.9, 4.25}, 0.0231, {1.66, 1.56, 2.12}, 0.0274},
        {{-8.22, 14.5, -0.65}, {5.09, 3.6, 4.11}, 0.0282, {2.04, 1.44, 2.06}, 0.0242},
    };
    const auto metres = [](const std::array<double, 3>& micrometres) {
        return std::array<double, 3>{micrometres[0] * 1e-6, micrometres[1] * 1e-6, micrometres[2] * 1e-6};
    };
    std::vector<bench::Ellipsoid> sample;
    for (const Cell& cell : cells) {
        sample.push_back({metres(cell.centre), metres(cell.cell), cell.cellDelta, 0});
        sample.push_back({metres(cell.centre), metres(cell.nucleus), cell.nucleusDelta, 1});
    }
    return sample;
}

} // namespace zv::devices::test
