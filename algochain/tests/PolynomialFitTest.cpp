/*
 * Tests the fitting code from its basis functions up to the complete fits. The Zernike values are
 * checked first, because the field fits further down build their inputs from the same
 * zernikeAberration. DeviceFitTest then puts synthetic images on the device, fits them and
 * compares the coefficients with those used to make the image. The last part covers the grid, the
 * sine and cosine elements and the weighted Fourier fit, with both solvers run through the same
 * cases. Refused settings are checked for their exact message and for being logged.
 */
#include "SideBuffers.h"

#include <algochain/proc/polynomial_fit/FourierBaseElement1D.h>
#include <algochain/proc/polynomial_fit/ProcFit2DGaussian.h>
#include <algochain/proc/polynomial_fit/ProcFitField.h>
#include <algochain/proc/polynomial_fit/ProcPolyFitFourier.h>
#include <algochain/proc/polynomial_fit/RectangularGrid.h>
#include <algochain/proc/polynomial_fit/Zernike.h>
#include <algochain/testing/GpuFixture.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using zv::Aberration;

constexpr double PI = 3.141592653589793;

/// Runs call and expects std::logic_error with message, logged at error level on "Logging".
void expectLogicError(const std::function<void()>& call, const std::string& message)
{
    // The capture has to exist before the call, or the message would be logged unseen.
    LogCapture log;
    EXPECT_EQ(messageOf<std::logic_error>(call), message);
    EXPECT_TRUE(log.contains(message, spdlog::level::err)) << "not logged: " << message;
}

// --- Zernike polynomials ---

TEST(ZernikeTest, ValuesOfTheTable)
{
    struct Case
    {
        double x, y;
        Aberration a;
        double expected;
    };
    // Puts the point (r, r) on the unit circle at 45 degrees, where the radial parts equal 1 and
    // the angular part alone sets the value.
    const double r = std::sqrt(0.5);
    // The sine terms carry a minus sign: TiltY at (0, 0.5) is -0.5, and TrefoilY at (0, 1) is
    // -sin(270 degrees) = 1. The last row is purely radial: 6 * 0.5^4 - 6 * 0.5^2 + 1 = -0.125.
    const std::vector<Case> cases{
        {0, 0, Aberration::Piston, 1},        {0.3, -0.2, Aberration::Piston, 1},
        {0, 0, Aberration::TiltX, 0},         {0, 0, Aberration::Defocus, -1},
        {0.5, 0, Aberration::TiltX, 0.5},     {0, 0.5, Aberration::TiltY, -0.5},
        {0, -0.5, Aberration::TiltY, 0.5},    {1, 0, Aberration::Defocus, 1},
        {0, 1, Aberration::Spherical, 1},     {r, r, Aberration::Defocus, 1},
        {r, r, Aberration::Spherical, 1},     {0, 1, Aberration::AstigmatismX, -1},
        {r, r, Aberration::AstigmatismY, -1}, {1, 0, Aberration::ComaX, 1},
        {0, 1, Aberration::ComaY, -1},        {1, 0, Aberration::TrefoilX, 1},
        {0, 1, Aberration::TrefoilY, 1},      {0.5, 0, Aberration::Spherical, -0.125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "aberration " << static_cast<int>(c.a) << " at " << c.x << ", " << c.y);
        EXPECT_NEAR(zernikeAberration(c.x, c.y, c.a), c.expected, 1e-12);
    }
    // The angular index -3 selects the sine: -(0.5^3) * sin(90 degrees) = -0.125.
    EXPECT_NEAR(zernikePolar(0.5, PI / 6, 3, -3), -0.125, 1e-12);
    // The radial part for (3, 1) is 3 rho^3 - 2 rho, and at 0.5 the second term is exactly 1.
    EXPECT_DOUBLE_EQ(zernikeRadial(0.5, 3, 1), 3 * 0.125 - 1);
}

TEST(ZernikeTest, TheThreeFailuresAreLoggedThenThrown)
{
    // Valid index pairs beyond the implemented range get a message of their own, including those
    // of order 4 with a non-zero second index.
    expectLogicError([] { zernikeRadial(0.5, 4, 2); }, "Zernike polynomials greater than (4,0) are not implemented");
    expectLogicError([] { zernikeRadial(0.5, 5, 1); }, "Zernike polynomials greater than (4,0) are not implemented");
    // These pairs name no polynomial at all: 3 and 0 differ by an odd number, 2 exceeds 1, and an
    // order cannot be negative.
    expectLogicError([] { zernikeRadial(0.5, 3, 0); }, "Invalid zernike indices");
    expectLogicError([] { zernikeRadial(0.5, 1, 2); }, "Invalid zernike indices");
    expectLogicError([] { zernikeRadial(0.5, -2, -2); }, "Invalid zernike indices");
    // The casts produce values outside the enumeration on both sides, which must be refused
    // instead of being evaluated.
    expectLogicError([] { zernikeAberration(0.1, 0.1, static_cast<Aberration>(11)); }, "undefined aberration");
    expectLogicError([] { zernikeAberration(0.1, 0.1, static_cast<Aberration>(-1)); }, "undefined aberration");
}

// --- Fits of device images ---

class DeviceFitTest : public GpuFixture
{
protected:
    // Holds the images on the device, where the fits read them.
    SideBuffers side{true};
};

/// dimM x dimN field whose value at (r, c) is f(r, c).
std::vector<float> fieldOf(int dimM, int dimN, const std::function<double(int, int)>& f)
{
    // Row-major storage. The function is evaluated in double and rounded once on storing, and it
    // is called in storage order, which the noise generator further down relies on.
    std::vector<float> field(static_cast<std::size_t>(dimM * dimN));
    for (int r = 0; r < dimM; ++r)
        for (int c = 0; c < dimN; ++c)
            field[static_cast<std::size_t>(r * dimN + c)] = static_cast<float>(f(r, c));
    return field;
}

TEST_F(DeviceFitTest, GaussianOfASingleSample)
{
    // 20 x 30, borders 5 and 10, strides larger than the rest: one sample at (5, 10).
    std::vector<float> image(600, 100.0f);
    // The borders leave 10 rows and 10 columns, and strides of 10 take the first of each. The
    // other pixels hold 100, so reading one of them would change the maximum.
    image[5 * 30 + 10] = 2.0f;
    std::array<double, 6> result{};
    ProcFit2DGaussian(20, 30, 5, 10, 10, 10).apply(&result, side.put(image));
    EXPECT_EQ(result[0], 2.0);
    EXPECT_EQ(result[1], 5.0);
    EXPECT_EQ(result[2], 10.0);
    // The width is sqrt(0.5 / pi) times the larger extent, 30, or about 11.97. With a single
    // sample the ratio under the root is 1.
    EXPECT_NEAR(result[3], std::sqrt(0.5 / PI) * 30, 1e-12);
    // The fit is round: both widths are equal, and the last value is 0.
    EXPECT_EQ(result[4], result[3]);
    EXPECT_EQ(result[5], 0.0);
}

TEST_F(DeviceFitTest, GaussianTiesAndConstantImages)
{
    // Constant image: the first sample, sigma from a ratio of 1.
    std::array<double, 6> result{};
    // The samples are rows 2, 6, 10 and columns 3, 8, 13, 18; row 14 already belongs to the
    // border. The same settings serve the second half of the test.
    ProcFit2DGaussian(16, 24, 2, 3, 4, 5).apply(&result, side.put(std::vector<float>(16 * 24, 3.0f)));
    EXPECT_EQ(result[0], 3.0);
    EXPECT_EQ(result[1], 2.0);
    EXPECT_EQ(result[2], 3.0);
    EXPECT_NEAR(result[3], 0.3989422804 * 24, 1e-8);

    // Equal maxima: the smaller row wins, then the smaller column; border and between-stride
    // pixels, larger still, are never read.
    std::vector<float> image(16 * 24, 1.0f);
    image[10 * 24 + 3] = 7.0f;  // sampled: row 10 = 2 + 2·4
    image[6 * 24 + 13] = 7.0f;  // sampled: row 6, column 13 = 3 + 2·5
    image[6 * 24 + 18] = 7.0f;  // sampled, same row, later column
    image[0] = 50.0f;           // border
    image[7 * 24 + 13] = 50.0f; // between sampled rows
    image[6 * 24 + 14] = 50.0f; // between sampled columns
    ProcFit2DGaussian(16, 24, 2, 3, 4, 5).apply(&result, side.put(image));
    EXPECT_EQ(result[0], 7.0);
    EXPECT_EQ(result[1], 6.0);
    EXPECT_EQ(result[2], 13.0);
}

TEST_F(DeviceFitTest, GaussianSettingsWithoutSamplesAreRefused)
{
    // Each row gives height, width, the two borders and the two strides. In the first, two borders
    // of 8 use up the 16 rows; in the fourth, a stride of 17 exceeds the 16 rows that remain.
    const std::vector<std::array<int, 6>> refused{
        {16, 16, 8, 0, 1, 1},  {16, 16, 0, 0, 0, 1}, {16, 16, 0, 0, 1, -2},
        {16, 16, 0, 0, 17, 1}, {0, 16, 0, 0, 1, 1},  {16, 16, -1, 0, 1, 1},
    };
    for (const auto& s : refused) {
        SCOPED_TRACE(::testing::Message()
                     << s[0] << " " << s[1] << " " << s[2] << " " << s[3] << " " << s[4] << " " << s[5]);
        // The constructor itself refuses, so no image is needed.
        expectLoggedThrow<zv::LogicError>([&] { ProcFit2DGaussian(s[0], s[1], s[2], s[3], s[4], s[5]); },
                                          "the borders and strides leave no sample of the image");
    }
}

/// Normalised coordinates of pixel (r, c) as the field fit uses them.
double xOf(int c, int dimN)
{
    // Runs from -0.5 in the first column to just below 0.5: column 64 of 128 is 0. Together with
    // yOf this keeps the field inside the unit circle.
    return static_cast<double>(c) / dimN - 0.5;
}
double yOf(int r, int dimM)
{
    // Rows count downwards and y upwards, so row 0 is at 0.5.
    return 0.5 - static_cast<double>(r) / dimM;
}

TEST_F(DeviceFitTest, FieldFitRecoversKnownCoefficientsOverSeveralTilings)
{
    const int dimM = 96;
    const int dimN = 128;
    const std::array<Aberration, 3> aberrations{Aberration::Piston, Aberration::TiltX, Aberration::TiltY};
    // TiltX is x and TiltY is -y, so this is the plane 0.75 + 2.5 x + 1.25 y.
    const auto field = fieldOf(dimM, dimN, [&](int r, int c) {
        return 0.75 + 2.5 * zernikeAberration(xOf(c, dimN), yOf(r, dimM), Aberration::TiltX)
               - 1.25 * zernikeAberration(xOf(c, dimN), yOf(r, dimM), Aberration::TiltY);
    });
    const float* device = side.put(field);
    // border, tiles and strides per axis
    const std::vector<std::array<int, 8>> tilings{
        {0, 0, 1, 1, 1, 1, 1, 1},
        {8, 16, 2, 3, 4, 4},
        {16, 0, 4, 2, 2, 8},
        {0, 4, 3, 5, 16, 8},
    };
    // Six values per row are used. In the last row, 96 rows in 3 tiles with stride 16 give 2
    // sampled rows, and 128 - 8 columns in 5 tiles with stride 8 give 3 columns: 6 samples per
    // tile for 3 unknowns.
    for (const auto& t : tilings) {
        SCOPED_TRACE(::testing::Message() << "tiles " << t[2] << "x" << t[3] << " strides " << t[4] << "x" << t[5]);
        // Coefficients come out in the order of the aberrations array, here piston, TiltX, TiltY.
        float out[3] = {};
        ProcFitField(dimM, dimN, t[0], t[1], t[2], t[3], t[4], t[5], aberrations).apply(out, device);
        EXPECT_NEAR(out[0], 0.75f, 1e-4f);
        EXPECT_NEAR(out[1], 2.5f, 1e-4f);
        EXPECT_NEAR(out[2], -1.25f, 1e-4f);
    }
}

TEST_F(DeviceFitTest, FieldFitOfConstantsAndColumnRamps)
{
    const int dimM = 64;
    const int dimN = 80;
    // TiltY stands before TiltX here and in the tests below, so index 2 is the slope along the
    // columns.
    const std::array<Aberration, 3> aberrations{Aberration::Piston, Aberration::TiltY, Aberration::TiltX};
    const ProcFitField fit(dimM, dimN, 8, 8, 1, 1, 4, 4, aberrations);
    float out[3] = {};
    fit.apply(out, side.put(std::vector<float>(dimM * dimN, 4.5f)));
    EXPECT_NEAR(out[0], 4.5f, 1e-5f);
    EXPECT_NEAR(out[1], 0.0f, 1e-5f);
    EXPECT_NEAR(out[2], 0.0f, 1e-5f);

    const double g = 0.03;
    fit.apply(out, side.put(fieldOf(dimM, dimN, [&](int, int c) { return g * c; })));
    // Since c = dimN * (x + 0.5), a slope of 0.03 per column over 80 columns is a TiltX of 2.4.
    // The rest of the ramp, 1.2, goes into the piston.
    EXPECT_NEAR(out[2], g * dimN, 1e-4);
    EXPECT_NEAR(out[1], 0.0f, 1e-4f);
}

TEST_F(DeviceFitTest, FieldFitIgnoresBordersAndUnsampledPixels)
{
    const int dimM = 48;
    const int dimN = 48;
    const int border = 4;
    const int stride = 4;
    const std::array<Aberration, 3> aberrations{Aberration::Piston, Aberration::TiltY, Aberration::TiltX};
    const ProcFitField fit(dimM, dimN, border, border, 2, 2, stride, stride, aberrations);
    const auto clean = fieldOf(dimM, dimN, [](int r, int c) { return 1.0 + 0.01 * r - 0.02 * c; });
    auto dirty = clean;
    for (int r = 0; r < dimM; ++r) {
        for (int c = 0; c < dimN; ++c) {
            // Strides count from the border, not from pixel 0. Tiles of 20 rows are a multiple of
            // the stride, so a single rule describes the samples of both tiles: 4, 8 and so on up
            // to 40.
            const bool sampled = r >= border && r < dimM - border && c >= border && c < dimN - border
                                 && (r - border) % stride == 0 && (c - border) % stride == 0;
            if (!sampled)
                dirty[static_cast<std::size_t>(r * dimN + c)] = 1e6f;
        }
    }
    float expected[3] = {};
    float actual[3] = {};
    fit.apply(expected, side.put(clean));
    fit.apply(actual, side.put(dirty));
    // Exact equality is possible because both fits must see identical samples; a single 1e6 among
    // them would shift the coefficients far away.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(actual[k], expected[k]);
}

TEST_F(DeviceFitTest, ABackgroundFitLeavesOutWhatStandsOnTheBackground)
{
    // A tilted plane under a phase map's cells: a large dome off the middle, towards the right
    // and the top, and one cut by the field's left edge, both lifting 2 to 5 radians over a third
    // of the field, with noise of 0.02 radians on every pixel.
    const int dim = 240;
    const std::array<Aberration, 3> aberrations{Aberration::Piston, Aberration::TiltY, Aberration::TiltX};
    // The upper half of an ellipsoid, placed by its centre and two radii in pixels; a negative
    // height makes a hollow.
    struct Dome
    {
        double row, column, rowRadius, columnRadius, height;
    };
    struct Case
    {
        std::string name;
        std::vector<Dome> domes;
    };
    const std::vector<Case> cases{
        {"none", {}},
        {"large off the middle", {{100, 138, 78, 92, 4.5}}},
        {"large and cut by the edge", {{150, 120, 62, 80, -3.0}, {60, -20, 50, 58, 2.0}}},
    };
    const double piston = 0.4;
    const double tiltX = 1.7;
    const double tiltY = -0.9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarted for each case, so the cases share the same noise and differ in their domes
        // alone.
        unsigned seed = 7;
        const auto field = fieldOf(dim, dim, [&](int r, int col) {
            double value = piston + tiltX * zernikeAberration(xOf(col, dim), yOf(r, dim), Aberration::TiltX)
                           + tiltY * zernikeAberration(xOf(col, dim), yOf(r, dim), Aberration::TiltY);
            for (const Dome& d : c.domes) {
                const double u = (r - d.row) / d.rowRadius;
                const double v = (col - d.column) / d.columnRadius;
                // Inside the ellipse the lift falls from the full height in the centre to 0 at the
                // rim; outside nothing is added.
                if (u * u + v * v < 1.0)
                    value += d.height * std::sqrt(1.0 - u * u - v * v);
            }
            // Unsigned arithmetic wraps modulo 2^32, which this generator needs and the language
            // guarantees.
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits give a fraction from 0 to just below 1. Centred and multiplied by
            // 3.46, about the square root of 12, it has a standard deviation close to 1, which
            // 0.02 then scales.
            return value + 0.02 * ((seed >> 8) / 16777216.0 - 0.5) * 3.46;
        });
        const float* device = side.put(field);
        float background[3] = {};
        // The last argument turns on the background fit. One tile with stride 8 samples 30 x 30 =
        // 900 pixels.
        ProcFitField(dim, dim, 0, 0, 1, 1, 8, 8, aberrations, true).apply(background, device);
        EXPECT_NEAR(background[0], piston, 0.01);
        EXPECT_NEAR(background[1], tiltY, 0.01);
        EXPECT_NEAR(background[2], tiltX, 0.01);
        // The plain fit takes the domes for part of the plane.
        float plain[3] = {};
        ProcFitField(dim, dim, 0, 0, 1, 1, 8, 8, aberrations).apply(plain, device);
        // Without domes the two fits must agree. With domes the plain fit has to be off by more
        // than 0.3 in total, which shows that the field is hard enough for the background result
        // to mean something.
        if (c.domes.empty()) {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(plain[k], background[k], 1e-3) << k;
        } else {
            EXPECT_GT(std::fabs(plain[0] - piston) + std::fabs(plain[1] - tiltY) + std::fabs(plain[2] - tiltX), 0.3);
        }
    }
}

TEST_F(DeviceFitTest, FieldFitSettingsAreChecked)
{
    const std::array<Aberration, 3> a{Aberration::Piston, Aberration::TiltY, Aberration::TiltX};
    struct Case
    {
        // Height, width, row and column border, then tiles and strides, rows first. With border 10
        // there are 80 rows left: 3 tiles do not divide them, and 4 tiles of 20 rows are not
        // divisible by a stride of 3.
        std::array<int, 8> settings;
        std::string message;
    };
    // The last three cases divide evenly and fail on the count of samples: border 50 leaves no
    // rows, and strides of 50 and 100 leave 2 samples for 3 aberrations.
    const std::vector<Case> cases{
        {{100, 100, 10, 0, 3, 1, 1, 1}, "incompatible rowTiles with dimM and rowBorder"},
        {{100, 100, 10, 0, 4, 1, 3, 1}, "incompatible rowStride with dimM, rowBorder and rowTiles"},
        {{100, 100, 0, 10, 1, 3, 1, 1}, "incompatible columnTiles with dimN and columnBorder"},
        {{100, 100, 0, 10, 1, 4, 1, 3}, "incompatible columnStride with dimN, columnBorder and columnTiles"},
        {{100, 100, 0, 0, 0, 1, 1, 1}, "tiles and strides must be positive"},
        {{100, 100, 0, 0, 1, -1, 1, 1}, "tiles and strides must be positive"},
        {{100, 100, 0, 0, 1, 1, 0, 1}, "tiles and strides must be positive"},
        {{100, 100, 0, 0, 1, 1, 1, -5}, "tiles and strides must be positive"},
        {{0, 100, 0, 0, 1, 1, 1, 1}, "the field must not be empty and its borders must not be negative"},
        {{100, 100, -2, 0, 1, 1, 1, 1}, "the field must not be empty and its borders must not be negative"},
        {{100, 100, 50, 0, 1, 1, 1, 1}, "the tiles hold fewer samples than aberrations to fit"},
        {{100, 100, 0, 0, 1, 1, 50, 100}, "the tiles hold fewer samples than aberrations to fit"},
        {{100, 100, 60, 0, 1, 1, 1, 1}, "the tiles hold fewer samples than aberrations to fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto& s = c.settings;
        expectLogicError([&] { ProcFitField(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], a); }, c.message);
    }
}

TEST_F(DeviceFitTest, ASolverFailureIsAReportedErrorNotAveragedIn)
{
    // The solver refuses a NaN sample (argument 8, the samples): no coefficient is written.
    const std::array<Aberration, 3> a{Aberration::Piston, Aberration::TiltY, Aberration::TiltX};
    const ProcFitField fit(32, 32, 0, 0, 2, 1, 2, 2, a);
    std::vector<float> field(32 * 32, 1.0f);
    // Row 20 lies in the second tile, rows 16 to 31, and both indices are even, so stride 2
    // samples this pixel.
    field[20 * 32 + 4] = std::nanf("");
    float out[3] = {-7.0f, -7.0f, -7.0f};
    expectLoggedThrow<zv::RuntimeError>([&] { fit.apply(out, side.put(field)); },
                                        "the least-squares fit of tile 1 failed (LAPACK code -8)");
    // The first tile has no bad sample, yet its solution must not reach the output; the -7 set
    // above has to survive.
    EXPECT_EQ(out[0], -7.0f);
}

// --- Fourier-series fit ---

TEST(RectangularGridTest, AccessorsAndLinearIndices)
{
    // max is the end of the extent, one step past the last point: 1 + 4 * 0.5 = 3, while the last
    // of the four points lies at 2.5.
    const zv::proc::RectangularGrid<float, 1> line({4}, {1.0f}, {0.5f});
    EXPECT_EQ(line.max()[0], 3.0f);
    EXPECT_EQ(line.valuesAtIndices(2)[0], 2.0f);
    EXPECT_EQ(line.size(), 4u);

    const zv::proc::RectangularGrid<int, 3> box({2, 3, 4}, {10, 20, 30}, {1, 2, 3});
    // The last axis runs fastest in a linear index, as the decomposition of 17 below shows; each
    // index is then scaled by its step and added to the minimum.
    EXPECT_EQ(box.size(), 24u);
    EXPECT_EQ(box.max(), (std::array<int, 3>{12, 26, 42}));
    // 17 = 1·12 + 1·4 + 1
    EXPECT_EQ(box.valuesAtLinearIndex(17), (std::array<int, 3>{11, 22, 33}));
    const zv::proc::RectangularGrid<int, 2> plane({3, 5}, {0, 0}, {1, 1});
    EXPECT_EQ(plane.valuesAtLinearIndex(7), (std::array<int, 2>{1, 2}));
}

TEST(FourierBaseElementTest, SinglePrecisionStep)
{
    std::uint32_t bits = 0;
    // Copies the bytes, since reading a float through an integer pointer is undefined behaviour.
    // The pattern is that of the float nearest to 2 pi.
    std::memcpy(&bits, &zv::proc::TWO_PI_F, sizeof bits);
    EXPECT_EQ(bits, 0x40C90FDBu);
    const zv::proc::FourierBaseElementCos1D<float> cosine(2, 8.0f, 0.5f);
    const zv::proc::FourierBaseElementSin1D<int> sine(1, 16, 1);
    // Exact equality makes the order of the float operations part of the contract: order, 2 pi,
    // step, division by the length, then the index. Regrouping them may change the last bit.
    EXPECT_EQ(cosine(3), cosf(2.0f * zv::proc::TWO_PI_F * 0.5f / 8.0f * 3.0f));
    // A quarter of the 16-sample period, where the sine reaches 1.
    EXPECT_NEAR(sine(4), 1.0f, 1e-6f);
    // Order 0 gives the constant 1 at any index, the element that stands for the mean.
    EXPECT_EQ(zv::proc::FourierBaseElementCos1D<int>(0, 16, 1)(9), 1.0f);
}

// The parameter is the solver, so each case has to hold for the least-squares and the
// normal-equations solution alike.
class FourierFitTest : public ::testing::TestWithParam<zv::proc::POLYFIT_TYPE>
{
protected:
    /// The 2K + 1 coefficients of a fit of y with weights w over a grid starting at min.
    std::vector<float> fit(const std::vector<float>& y, std::vector<float> w, std::size_t order, float min = 0.0f,
                           float mesh = 1.0f)
    {
        // The filler -99 is far from the expected coefficients and would reveal one that was not
        // written. The weights arrive by value, so the caller's vector stays unchanged whatever
        // the fit does with its copy.
        std::vector<float> out(2 * order + 1, -99.0f);
        const zv::proc::RectangularGrid<float, 1> grid({y.size()}, {min}, {mesh});
        zv::proc::PolyFitFourier1D<float>().apply(out.data(), y.data(), w.data(), grid, order, GetParam(),
                                                  zv::memory_tag::host);
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(BothSolvers, FourierFitTest,
                         ::testing::Values(zv::proc::POLYFIT_TYPE::LEAST_SQUARES,
                                           zv::proc::POLYFIT_TYPE::NORMAL_EQUATIONS),
                         [](const auto& info) {
                             return info.param == zv::proc::POLYFIT_TYPE::LEAST_SQUARES ? "qr" : "cholesky";
                         });

// One full period in n samples without repeating the first point at the end, so it matches the
// period the fit assumes: a mean of 1 and a sine of amplitude 3.
std::vector<float> sinusoid(std::size_t n)
{
    std::vector<float> y(n);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = static_cast<float>(3.0 * std::sin(2 * PI * i / n) + 1.0);
    return y;
}

TEST_P(FourierFitTest, OrderZeroIsTheMean)
{
    const std::vector<float> y{1, 2, 6, 7};
    // With equal weights the constant is the plain average, (1 + 2 + 6 + 7) / 4 = 4.
    EXPECT_NEAR(fit(y, {1, 1, 1, 1}, 0)[0], 4.0f, 1e-5f);
}

TEST_P(FourierFitTest, RecoversAShiftedSine)
{
    for (std::size_t order : {1u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "order " << order);
        const auto c = fit(sinusoid(32), std::vector<float>(32, 1.0f), order);
        ASSERT_EQ(c.size(), 2 * order + 1);
        // The constant comes first and the first-order sine second. Order 3 adds terms the signal
        // does not contain, and they must come out as 0.
        EXPECT_NEAR(c[0], 1.0f, 1e-4f);
        EXPECT_NEAR(c[1], 3.0f, 1e-4f);
        for (std::size_t i = 2; i < c.size(); ++i)
            EXPECT_NEAR(c[i], 0.0f, 1e-4f) << "coefficient " << i;
    }
}

TEST_P(FourierFitTest, WeightScaleAndGridOriginChangeNothing)
{
    auto y = sinusoid(24);
    // Takes the data off the pure sine. An exact fit would have no residual and give the same
    // coefficients for any positive weights, so a fault in the weighting would go unseen.
    y[5] += 0.7f;
    y[17] -= 1.1f;
    std::vector<float> w(24);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = 0.5f + 0.1f * static_cast<float>(i % 5);
    std::vector<float> doubled = w;
    for (float& v : doubled)
        v *= 2.0f;
    const auto reference = fit(y, w, 2, 0.0f, 0.25f);
    const auto twice = fit(y, doubled, 2, 0.0f, 0.25f);
    // The basis functions start at the grid's minimum, so moving the origin moves no phase.
    const auto moved = fit(y, w, 2, -13.5f, 0.25f);
    for (std::size_t i = 0; i < reference.size(); ++i) {
        EXPECT_NEAR(twice[i], reference[i], 1e-4f) << "coefficient " << i;
        EXPECT_NEAR(moved[i], reference[i], 1e-4f) << "coefficient " << i;
    }
}

TEST(FourierFitFailureTest, TheDeviceTagIsRefusedWithItsMessage)
{
    std::vector<float> y(8, 1.0f);
    std::vector<float> w(8, 1.0f);
    std::vector<float> out(3, 5.0f);
    const zv::proc::RectangularGrid<int, 1> grid({8}, {0}, {1});
    // The trailing space belongs to the expected message.
    expectLoggedThrow<zv::RuntimeError>(
        [&] {
            zv::proc::PolyFitFourier1D<int>().apply(out.data(), y.data(), w.data(), grid, 1,
                                                    zv::proc::POLYFIT_TYPE::LEAST_SQUARES, zv::memory_tag::device);
        },
        "That proc requires a linear solve method. The latter is not implemented on GPU yet. ");
    // The refusal comes before any coefficient is written.
    EXPECT_EQ(out, std::vector<float>(3, 5.0f));

    LogCapture log;
    EXPECT_THROW(zv::proc::PolyFitFourier1D<int>().apply(out.data(), y.data(), w.data(), grid, 1,
                                                         zv::proc::POLYFIT_TYPE::LEAST_SQUARES, zv::memory_tag::device),
                 zv::RuntimeError);
    // The logged line puts a prefix with a number before the message; the test compares it
    // literally, so changing the prefix in the fit breaks this check.
    EXPECT_TRUE(log.contains("ProcPolyFitFourier:56 That proc", spdlog::level::err));
}

TEST(FourierFitFailureTest, UnknownSolverAndEmptyGridsAreRefused)
{
    std::vector<float> y(8, 1.0f);
    std::vector<float> w(8, 1.0f);
    // Order 0 needs 2 * 0 + 1 = 1 coefficient.
    std::vector<float> out(1);
    const zv::proc::PolyFitFourier1D<int> step;
    expectLoggedThrow<zv::LogicError>(
        [&] {
            step.apply(out.data(), y.data(), w.data(), zv::proc::RectangularGrid<int, 1>({8}, {0}, {1}), 0,
                       static_cast<zv::proc::POLYFIT_TYPE>(2), zv::memory_tag::host);
        },
        "unknown Fourier fit solver type");
    // The extent is points times step, so a grid of 0 points and one of 8 points with step 0 are
    // both empty; the period would be 0 and the basis functions divide by it.
    for (const auto& grid :
         {zv::proc::RectangularGrid<int, 1>({0}, {0}, {1}), zv::proc::RectangularGrid<int, 1>({8}, {0}, {0})}) {
        expectLoggedThrow<zv::LogicError>(
            [&] {
                step.apply(out.data(), y.data(), w.data(), grid, 0, zv::proc::POLYFIT_TYPE::NORMAL_EQUATIONS,
                           zv::memory_tag::host);
            },
            "the Fourier fit needs a grid of positive extent");
    }
}

} // namespace
} // namespace zv::test
