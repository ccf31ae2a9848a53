// The phase the bench's objects give a frame under a tilted illumination: each pixel's ray, along
// the illumination, through the object as a whole. A sphere looks the same from every direction:
// its longest chord is its diameter under every illumination, and its footprint on the frame is
// stretched along the tilt by 1 / cos(theta) (a tall object's parts above and below its centre
// shift apart), both of which a projection of its vertical thickness shifted whole gets wrong.

#include "OpticalBench_P.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace zv::devices::bench {
namespace {

constexpr int ROWS = 256;
constexpr int COLUMNS = 240;

struct Footprint
{
    double peak = 0;
    double sum = 0;
    double area = 0; // pixels
    double row = 0;  // the phase-weighted centre
    double column = 0;
    int rowExtent = 0; // pixels from the first row of the footprint to its last
    int columnExtent = 0;
};

Footprint footprintOf(const std::vector<double>& phase)
{
    Footprint found;
    int rowFrom = ROWS, rowTo = -1, columnFrom = COLUMNS, columnTo = -1;
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) {
            const double p = phase[std::size_t(r) * COLUMNS + c];
            if (p <= 0.0)
                continue;
            found.peak = std::max(found.peak, p);
            found.sum += p;
            found.area += 1;
            found.row += p * r;
            found.column += p * c;
            rowFrom = std::min(rowFrom, r);
            rowTo = std::max(rowTo, r);
            columnFrom = std::min(columnFrom, c);
            columnTo = std::max(columnTo, c);
        }
    found.row /= found.sum;
    found.column /= found.sum;
    found.rowExtent = rowTo - rowFrom;
    found.columnExtent = columnTo - columnFrom;
    return found;
}

struct Tilt
{
    double fr;
    double fc;
};

TEST(BenchProjection, ASphereShowsItsDiameterAndAFootprintStretchedAlongTheTiltUnderEveryIllumination)
{
    const BenchOptics optics;
    const double pixel = optics.samplePixel();
    const double km = optics.medium / optics.wavelength;
    const double k0 = 2.0 * std::numbers::pi / optics.wavelength;
    // Off the frame's centre along both axes and above the focal plane.
    Ellipsoid sphere;
    constexpr double radius = 3.5e-6;
    sphere.centre = {2.1e-6, -1.4e-6, 2.6e-6};
    sphere.semiAxes = {radius, radius, radius};
    sphere.delta = 0.03;
    // Straight down, tilted along the rows, against the columns, and along both (sines up to 0.55).
    for (const Tilt tilt : {Tilt{0.0, 0.0}, Tilt{34.0, 0.0}, Tilt{0.0, -30.0}, Tilt{22.0, 20.0}}) {
        SCOPED_TRACE(testing::Message() << "illumination (" << tilt.fr << ", " << tilt.fc << ")");
        std::vector<double> phase;
        projectObjects(phase, ROWS, COLUMNS, tilt.fr, tilt.fc, {sphere}, -1, optics);
        ASSERT_EQ(phase.size(), std::size_t(ROWS) * COLUMNS);
        const double sr = tilt.fr / (ROWS * pixel) / km;
        const double sc = tilt.fc / (COLUMNS * pixel) / km;
        const double cosine = std::sqrt(1.0 - sr * sr - sc * sc);
        const Footprint found = footprintOf(phase);

        EXPECT_NEAR(found.peak, k0 * sphere.delta * 2.0 * radius, 0.002 * found.peak);
        // The rays cross the frame's plane at cos(theta) of the density they cross a plane across
        // them: the phase over the frame is the sphere's volume over cos(theta).
        const double volume = 4.0 / 3.0 * std::numbers::pi * radius * radius * radius;
        EXPECT_NEAR(found.sum * pixel * pixel, k0 * sphere.delta * volume / cosine, 0.005 * found.sum * pixel * pixel);
        EXPECT_NEAR(found.area * pixel * pixel, std::numbers::pi * radius * radius / cosine,
                    0.01 * found.area * pixel * pixel);
        // The centre where its ray meets the frame: the frame's rows run against the stage's y.
        const double tanRows = sr / cosine;
        const double tanColumns = sc / cosine;
        EXPECT_NEAR(found.row, ROWS / 2 - sphere.centre[1] / pixel + sphere.centre[2] * tanRows / pixel, 0.05);
        EXPECT_NEAR(found.column, COLUMNS / 2 + sphere.centre[0] / pixel + sphere.centre[2] * tanColumns / pixel, 0.05);
        // Along one axis, the footprint is the ellipse of semi-axes r sqrt(1 + tan^2) along it and r across.
        if (tilt.fc == 0.0) {
            EXPECT_NEAR(found.rowExtent, 2.0 * radius * std::sqrt(1.0 + tanRows * tanRows) / pixel, 2.0);
            EXPECT_NEAR(found.columnExtent, 2.0 * radius / pixel, 2.0);
        }
        if (tilt.fr == 0.0) {
            EXPECT_NEAR(found.rowExtent, 2.0 * radius / pixel, 2.0);
            EXPECT_NEAR(found.columnExtent, 2.0 * radius * std::sqrt(1.0 + tanColumns * tanColumns) / pixel, 2.0);
        }
    }
}

TEST(BenchProjection, ACompartmentsRaysGiveTheirLengthsThroughItsObjectsOnly)
{
    // The fluorescence's view, straight down: the nucleus's thickness, not the cell's.
    const BenchOptics optics;
    const double pixel = optics.samplePixel();
    Ellipsoid cell;
    cell.centre = {-1.0e-6, 0.5e-6, 0.0};
    cell.semiAxes = {6.0e-6, 5.0e-6, 3.0e-6};
    cell.delta = 0.025;
    Ellipsoid nucleus = cell;
    nucleus.semiAxes = {2.4e-6, 2.0e-6, 1.5e-6};
    nucleus.delta = 0.02;
    nucleus.compartment = 1;
    std::vector<double> thickness;
    projectObjects(thickness, ROWS, COLUMNS, 0.0, 0.0, {cell, nucleus}, 1, optics);
    const Footprint found = footprintOf(thickness);
    EXPECT_NEAR(found.peak, 2.0 * nucleus.semiAxes[2], 0.002 * found.peak);
    EXPECT_NEAR(found.area * pixel * pixel, std::numbers::pi * nucleus.semiAxes[0] * nucleus.semiAxes[1],
                0.01 * found.area * pixel * pixel);
    EXPECT_NEAR(found.row, ROWS / 2 - nucleus.centre[1] / pixel, 0.05);
    EXPECT_NEAR(found.column, COLUMNS / 2 + nucleus.centre[0] / pixel, 0.05);
}

} // namespace
} // namespace zv::devices::bench
