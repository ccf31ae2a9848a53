/*
 * Runs small inputs with known answers through the device helpers that prepare and correct phase
 * maps: pairing parts into complex values, counting phase jumps, taking the log of a normalised
 * amplitude and removing Zernike terms. Host vectors are uploaded into wrappers, views are built
 * over the wrappers' raw pointers, and results are read back and compared with values worked out
 * on the host. Each wrapper must therefore stay in scope while a view on it is used. Several cases
 * pass one view as both input and output, so the host copy is what keeps the original input.
 */
#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/polynomial_fit/Zernike.h>
#include <algochain/procchain/DiscontinuityLength.h>
#include <algochain/procchain/MakeComplexArray.h>
#include <algochain/procchain/MakeRealRytovField.h>
#include <algochain/procchain/SubtractZernike.h>
#include <algochain/testing/GpuFixture.h>

#include <memory/UnmanagedArray.h>
#include <testsupport/Expect.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using RytovFieldHelpersTest = GpuFixture;
using View2 = memory::UnmanagedArray<float, 2, 1>;
using ComplexView2 = memory::UnmanagedArray<float2, 2, 1>;

// The same float as the literal inside the line of samples below, so that jump equals the
// threshold exactly and shows that the comparison is strict.
constexpr float TWO_PI = 6.2831855f;

TEST_F(RytovFieldHelpersTest, MakeComplexArrayPairsRealAndImaginaryParts)
{
    DeviceVectorWrapper<float> re(std::vector<float>{1, 2});
    DeviceVectorWrapper<float> im(std::vector<float>{3, 4});
    DeviceVectorWrapper<float2> out(2);
    {
        View2 real({1, 2}, re.data());
        View2 imaginary({1, 2}, im.data());
        ComplexView2 output({1, 2}, out.data());
        algochain::makeComplexArray(real, imaginary, output);
        EXPECT_EQ(out[0].x, 1.0f);
        EXPECT_EQ(out[0].y, 3.0f);
        EXPECT_EQ(out[1].x, 2.0f);
        EXPECT_EQ(out[1].y, 4.0f);
    }
    {
        memory::UnmanagedArray<float, 1, 1> real({2}, re.data());
        memory::UnmanagedArray<float, 1, 1> imaginary({2}, im.data());
        memory::UnmanagedArray<float2, 1, 1> output({2}, out.data());
        algochain::makeComplexArray(real, imaginary, output);
        EXPECT_EQ(out[1].x, 2.0f);
        EXPECT_EQ(out[1].y, 4.0f);
    }
}

TEST_F(RytovFieldHelpersTest, MakeComplexArrayRefusesDifferentDims)
{
    // Sixteen elements back each of the shapes below, including 2 x 8, so the shapes can share
    // storage and the refusal comes from the dims alone.
    DeviceVectorWrapper<float> a(16);
    DeviceVectorWrapper<float> b(16);
    DeviceVectorWrapper<float2> c(16);
    View2 square({4, 4}, a.data());
    View2 narrow({4, 3}, b.data());
    View2 alsoSquare({4, 4}, b.data());
    ComplexView2 out({4, 4}, c.data());
    ComplexView2 transposedOut({2, 8}, c.data());
    // The message gives element counts in argument order, not the dims: 4 x 4 is 16, 4 x 3 is 12.
    EXPECT_EQ(messageOf<std::runtime_error>([&] { algochain::makeComplexArray(square, narrow, out); }),
              "Incompatible dimensions (sizes 16 vs 12 vs 16)");
    // Equal counts are not enough: the dims must agree.
    EXPECT_EQ(messageOf<std::runtime_error>([&] { algochain::makeComplexArray(square, alsoSquare, transposedOut); }),
              "Incompatible dimensions (sizes 16 vs 16 vs 16)");
}

TEST_F(RytovFieldHelpersTest, EmptyViewsAreRefusedByTheViews)
{
    DeviceVectorWrapper<float> a(4);
    // A zero extent is refused even with a valid pointer, and a null pointer even with non-zero
    // extents. Both raise logic_error, while mismatched dims raise runtime_error.
    EXPECT_EQ(messageOf<std::logic_error>([&] { View2({0, 4}, a.data()); }), "Empty arrays are not supported");
    EXPECT_EQ(messageOf<std::logic_error>([&] { View2({2, 2}, nullptr); }), "Empty arrays are not supported");
}

// The values are row-major and their number must equal rows * cols, because the view gets only a
// pointer and the dims. The wrapper lives until the count has been returned.
std::uint64_t discontinuities(const std::vector<float>& values, std::size_t rows, std::size_t cols, float threshold)
{
    DeviceVectorWrapper<float> device(values);
    return algochain::discontinuityLength(View2({rows, cols}, device.data()), threshold);
}

TEST_F(RytovFieldHelpersTest, DiscontinuityLengthCountsEachNeighbourPairOnce)
{
    EXPECT_EQ(discontinuities({0, 7, 0, 0}, 2, 2, TWO_PI), 2u) << "right of element 0 and down of element 1";

    // A 1 x n view has right neighbours only, an n x 1 view down neighbours only: the same jumps
    // count the same in both.
    const std::vector<float> line{0, 7, 7, 0, 0, 6.2831855f, 0, std::numeric_limits<float>::quiet_NaN(), 0};
    // Of the eight neighbour pairs only 0 to 7 and 7 to 0 exceed the threshold. The steps to and
    // from 6.2831855 equal it, and a comparison with NaN is false.
    EXPECT_EQ(discontinuities(line, 1, line.size(), TWO_PI), 2u)
        << "a jump equal to the threshold and NaN do not count";
    EXPECT_EQ(discontinuities(line, line.size(), 1, TWO_PI), 2u);

    // In a 3 x 3 map with one high pixel in the middle, its four edges count.
    EXPECT_EQ(discontinuities({0, 0, 0, 0, 9, 0, 0, 0, 0}, 3, 3, TWO_PI), 4u);
    EXPECT_EQ(discontinuities({0, 0, 0, 0, 9, 0, 0, 0, 0}, 3, 3, 10.0f), 0u);
}

TEST_F(RytovFieldHelpersTest, RealPartIsTheLogOfTheAmplitudeOverTheGaussian)
{
    const std::size_t rows = 6;
    const std::size_t cols = 8;
    // Order: amplitude, row centre, column centre, row width, column width, correlation. The loop
    // below repeats these numbers, so change both together.
    const std::array<double, 6> gaussian{2.0, 2.5, 3.0, 1.5, 2.0, 0.0};
    std::vector<float> amplitude(rows * cols);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            const double q = std::pow((r - 2.5) / 1.5, 2) + std::pow((c - 3.0) / 2.0, 2);
            // The amplitude is the Gaussian itself, so each quotient is 1 and its log 0. The
            // smallest value, at column 7 of the first and last rows, is about 0.067, far above
            // the 1e-6 floor.
            amplitude[r * cols + c] = static_cast<float>(2.0 * std::exp(-0.5 * q));
        }
    DeviceVectorWrapper<float> data(amplitude);
    View2 view({rows, cols}, data.data());
    algochain::makeRealRytovField(view, gaussian, view);
    std::vector<float> out;
    data.copyTo(out);
    for (float v : out)
        EXPECT_NEAR(v, 0.0f, 1e-5f);

    // Where the Gaussian falls below 1e-6 the divisor is 1e-6.
    DeviceVectorWrapper<float> far(std::vector<float>{1e-3f, 0.0f});
    View2 farView({1, 2}, far.data());
    // With the column centre at 500 and width 1, the Gaussian underflows to 0 at both samples and
    // the floor takes over: 1e-3 / 1e-6 is 1000, whose log is about 6.908. The zero amplitude
    // gives log(0).
    algochain::makeRealRytovField(farView, {1.0, 0.0, 500.0, 1.0, 1.0, 0.0}, farView);
    EXPECT_NEAR(far[0], std::log(1e-3f / 1e-6f), 1e-4f);
    EXPECT_EQ(far[1], -std::numeric_limits<float>::infinity());

    DeviceVectorWrapper<float> other(12);
    View2 otherView({3, 4}, other.data());
    EXPECT_EQ(messageOf<std::runtime_error>([&] { algochain::makeRealRytovField(view, gaussian, otherView); }),
              "Incompatible dimensions (sizes 48 vs 12)");
}

TEST_F(RytovFieldHelpersTest, RealPartFollowsTheOneSampleRuleAtTheEdgesOfItsInput)
{
    // Zero, negative, subnormal, infinite and NaN amplitudes on rows long enough for the
    // side-by-side pass, against the rule worked out for one sample in double precision: the
    // same -inf, NaN and inf, finite values within single-precision round-off.
    const float inf = std::numeric_limits<float>::infinity();
    // Negative zero must give -inf like zero, while -1 and -inf give NaN. The 1e30 entry stays
    // finite even over the smallest divisor: 1e30 / 1e-6 is 1e36, within float range.
    const std::vector<float> edges{0.0f, -0.0f, -1.0f, 1e-45f, 1e-38f,
                                   1.0f, 1e30f, inf,   -inf,   std::numeric_limits<float>::quiet_NaN()};
    const std::size_t rows = 5;
    // An odd width leaves a partial group at the end of each row for a pass that takes samples in
    // even-sized groups. As 37 is not a multiple of 3, the edge values also shift columns from row
    // to row.
    const std::size_t cols = 37;
    std::vector<float> amplitude(rows * cols);
    for (std::size_t k = 0; k < amplitude.size(); ++k)
        amplitude[k] = k % 3 == 0 ? edges[(k / 3) % edges.size()] : 0.25f + 0.01f * static_cast<float>(k);
    // The first Gaussian has a correlation term. The second peaks at 1e-9, so the floor is the
    // divisor everywhere. The third is so narrow that only (0, 0), (0, 1) and (1, 0) stay above
    // the floor: one step away it is about 1.1e-5, on the diagonal about 4e-11.
    for (const std::array<double, 6>& gaussian :
         {std::array<double, 6>{2.0, 2.5, 18.0, 1.5, 9.0, 0.3}, std::array<double, 6>{1e-9, 2.0, 3.0, 1.0, 1.0, 0.0},
          std::array<double, 6>{3.0, 0.0, 0.0, 0.2, 0.2, 0.0}}) {
        SCOPED_TRACE(::testing::Message() << "amplitude " << gaussian[0] << ", widths " << gaussian[3]);
        // Uploaded afresh for each Gaussian, because the call overwrites its input.
        DeviceVectorWrapper<float> data(amplitude);
        View2 view({rows, cols}, data.data());
        algochain::makeRealRytovField(view, gaussian, view);
        std::vector<float> out;
        data.copyTo(out);
        const auto [a, rowCentre, colCentre, rowWidth, colWidth, rho] = gaussian;
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c) {
                const double dr = static_cast<double>(r) - rowCentre;
                const double dc = static_cast<double>(c) - colCentre;
                const double q = dr * dr / (rowWidth * rowWidth) + dc * dc / (colWidth * colWidth)
                                 - 2.0 * rho * dr * dc / (rowWidth * colWidth);
                // Evaluated in double and rounded to float before the floor and the division,
                // which are then done in single precision.
                const float g = static_cast<float>(a * std::exp(-0.5 / (1.0 - rho * rho) * q));
                const float expected = std::log(amplitude[r * cols + c] / std::fmax(g, 1e-6f));
                const float got = out[r * cols + c];
                SCOPED_TRACE(::testing::Message() << "(" << r << ", " << c << ") of " << amplitude[r * cols + c]);
                if (std::isfinite(expected)) {
                    // Absolute below magnitude 1, relative above it: a log near -73.7, from 1e-38
                    // over the floor, is allowed about 1.5e-4.
                    EXPECT_NEAR(got, expected, 2e-6f * std::fmax(1.0f, std::fabs(expected)));
                } else if (std::isnan(expected)) {
                    EXPECT_TRUE(std::isnan(got)) << got;
                } else {
                    // Equality also checks the sign of the infinity; a difference of two
                    // infinities would be NaN and fail a tolerance check.
                    EXPECT_EQ(got, expected);
                }
            }
    }
}

TEST_F(RytovFieldHelpersTest, ZernikeSubtractionRemovesPistonAndTilts)
{
    const std::size_t d0 = 8;
    const std::size_t d1 = 10;
    const std::array<Aberration, 3> aberrations{Aberration::Piston, Aberration::TiltY, Aberration::TiltX};
    const algochain::ZernikeBasis basis({d0, d1}, aberrations);
    const std::array<double, 3> known{1.5, 2.0, -3.0};
    std::vector<float> phase(d0 * d1);
    for (std::size_t r = 0; r < d0; ++r)
        for (std::size_t c = 0; c < d1; ++c) {
            // The coordinates of the field fit: x to the right, y upwards, both in [-0.5, 0.5).
            const double x = static_cast<double>(c) / d1 - 0.5;
            // Row 0 gives 0.5 and row 7 gives -0.375: y falls as the row index grows.
            const double y = 0.5 - static_cast<double>(r) / d0;
            // A product term that piston and tilts cannot represent. It must survive, since
            // subtract removes the given coefficients and fits nothing.
            double value = 0.3 * r * c;
            for (std::size_t j = 0; j < 3; ++j)
                value += known[j] * zernikeAberration(x, y, aberrations[j]);
            phase[r * d1 + c] = static_cast<float>(value);
        }
    DeviceVectorWrapper<float> data(phase);
    View2 view({d0, d1}, data.data());
    const float none[3] = {0.0f, 0.0f, 0.0f};
    // Zero coefficients must leave each value exactly equal, not merely close. This runs first
    // because the next call starts from the same array.
    basis.subtract(view, none, view);
    std::vector<float> unchanged;
    data.copyTo(unchanged);
    EXPECT_EQ(unchanged, phase);

    const float coefficients[3] = {1.5f, 2.0f, -3.0f};
    basis.subtract(view, coefficients, view);
    std::vector<float> in;
    data.copyTo(in);
    for (std::size_t r = 0; r < d0; ++r)
        for (std::size_t c = 0; c < d1; ++c)
            EXPECT_NEAR(in[r * d1 + c], 0.3f * r * c, 1e-5f) << r << " " << c;

    // Into another array the three terms still add up.
    DeviceVectorWrapper<float> source(phase);
    DeviceVectorWrapper<float> target(d0 * d1);
    View2 sourceView({d0, d1}, source.data());
    View2 targetView({d0, d1}, target.data());
    // With a separate target, a term-by-term subtraction that restarted from the source each time
    // would keep only the last term. In place that mistake would not show.
    basis.subtract(sourceView, coefficients, targetView);
    std::vector<float> out;
    target.copyTo(out);
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i], in[i], 1e-5f);
    std::vector<float> sourceAfter;
    source.copyTo(sourceAfter);
    EXPECT_EQ(sourceAfter, phase);

    // 10 x 8 against 8 x 10: all counts are 80, so only a comparison of the dims themselves can
    // refuse it.
    View2 wrong({d1, d0}, target.data());
    EXPECT_EQ(messageOf<std::runtime_error>([&] { basis.subtract(wrong, coefficients, view); }),
              "Incompatible dimensions (sizes 80 vs 80 vs 80)");
}

} // namespace
} // namespace zv::test
