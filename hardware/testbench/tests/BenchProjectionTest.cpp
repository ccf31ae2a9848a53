// The phase the bench's objects give a frame under a tilted illumination: each pixel's ray, along
// the illumination, through the object as a whole. A sphere looks the same from every direction:
// its longest chord is its diameter under every illumination, and its footprint on the frame is
// stretched along the tilt by 1 / cos(theta) (a tall object's parts above and below its centre
// shift apart), both of which a projection of its vertical thickness shifted whole gets wrong.

#include "OpticalBench_P.h"

#include <definitions/microscope/Configuration.h>

#include <cuda/Fft.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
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

TEST(BenchProjection, TheBenchsPupilIsTheConfiguredBandPass)
{
    // The reconstruction takes the configured band-pass's radius for what the detection reaches:
    // a pupil the bench cut narrower left zeros there that the regularisation kept as measured.
    const Configuration configuration;
    const BenchOptics optics;
    const auto radiusOf = [](const BenchOptics& o) {
        return o.numericalAperture / o.wavelength * o.samplePixel() * 1024.0;
    };
    EXPECT_NEAR(radiusOf(optics), configuration.bandPassRadius, 0.05);
    Configuration other;
    other.bandPassRadius = 150.0;
    other.magnification = 40.0;
    EXPECT_NEAR(radiusOf(BenchOptics::fromConfiguration(other)), 150.0, 1e-9);

    // A hologram's object wave reaches the band-pass's rim: small beads scatter up to the pupil,
    // around the reference's carrier, and nothing beyond it but the noise.
    constexpr int side = 256;
    auto truth = BenchTruth();
    truth.opdCos = 0;
    truth.opdSin = 0;
    OpticalBench bench(optics, truth);
    std::vector<Ellipsoid> beads;
    for (int k = 0; k < 9; ++k) {
        Ellipsoid bead;
        bead.centre = {(k % 3 - 1) * 6.1e-6 + 0.7e-6, (k / 3 - 1) * 5.7e-6 - 0.4e-6, 0.0};
        bead.semiAxes = {0.35e-6, 0.35e-6, 0.35e-6};
        bead.delta = 0.08;
        beads.push_back(bead);
    }
    bench.setSample(beads);
    bench.setCalibratedTurn(truth.sampleFocusZ);
    CameraFrameRequest frame;
    frame.mode = CameraMode::Acquisition;
    frame.hologramCount = 30;
    frame.exposureMicroseconds = 1000;
    frame.window.width = side;
    frame.window.height = side;
    const auto plane = bench.render(frame);
    ASSERT_EQ(plane.width(), side);
    std::vector<cufftComplex> spectrum(std::size_t(side) * side);
    double mean = 0;
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        mean += plane.data()[i];
    mean /= double(spectrum.size());
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] = cufftComplex{static_cast<float>(plane.data()[i] - mean), 0.0f};
    cufftHandle plan;
    ASSERT_EQ(cufftPlan2d(&plan, side, side, CUFFT_C2C), CUFFT_SUCCESS);
    ASSERT_EQ(cufftExecC2C(plan, spectrum.data(), spectrum.data(), CUFFT_FORWARD), CUFFT_SUCCESS);
    cufftDestroy(plan);
    // The power in two rings around the carrier: inside the band-pass's rim and beyond it.
    const double radius = configuration.bandPassRadius * side / 1024.0;
    const double cr = optics.carrier.first * side / 1024.0;
    const double cc = optics.carrier.second * side / 1024.0;
    double inner = 0, outer = 0;
    int innerCount = 0, outerCount = 0;
    for (int a = 0; a < side; ++a)
        for (int b = 0; b < side; ++b) {
            const double fr = a > side / 2 ? a - side : a;
            const double fc = b > side / 2 ? b - side : b;
            const double dr = fr - cr;
            const double dc = fc - cc;
            const double rho = std::hypot(dr, dc) / radius;
            const std::complex<float> value(spectrum[std::size_t(a) * side + b].x,
                                            spectrum[std::size_t(a) * side + b].y);
            if (rho > 0.75 && rho < 0.95) {
                inner += std::norm(value);
                ++innerCount;
            } else if (rho > 1.1 && rho < 1.3) {
                outer += std::norm(value);
                ++outerCount;
            }
        }
    ASSERT_GT(innerCount, 0);
    ASSERT_GT(outerCount, 0);
    EXPECT_GT(inner / innerCount, 5.0 * outer / outerCount);
}

} // namespace
} // namespace zv::devices::bench
