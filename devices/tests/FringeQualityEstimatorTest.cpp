/*
 * Checks the Fourier, min/max and histogram estimates of fringe quality against stored reference
 * numbers, against values recomputed on the host from the same bytes, and on holograms rendered by
 * an optical bench. The usual path is to build a hologram in host memory, create an estimator for
 * an image size and a number of tiles per side, call run() and compare quality, intensity, their
 * spreads over the tiles and the carrier coordinates. One test goes below that and launches the
 * kernels directly on small host arrays. The failure tests depend on order: plan faults are armed
 * before the estimator is constructed, runtime faults after a first good run, and device memory is
 * compared once the failure has been handled.
 */
#include "utils/FringeQualityCuda.h"
#include "utils/FringeQualityKernels.h"

#include <devices/utils/FringeQualityEstimator.h>
#include <devices/utils/FringeQualityFourierBased.h>
#include <devices/utils/FringeQualityHistogramBased.h>
#include <devices/utils/FringeQualityMinMaxBased.h>

#include <algochain/proc/cuda/CudaException.h>
#include <algochain/testing/GpuFixture.h>
#include <cuda/Launch.h>
#include "CellsInView.h"

#include <hardware/testbench/BenchEmulation.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace zv::test {
namespace {

// Side of the square holograms and also the length of the cosine table in makeFixedHologram, so
// one table step is one spectrum cycle at one pixel.
constexpr int SIZE = 1024;
// Tiles per side, so 16 tiles in all. With SIZE they are 256 x 256, a multiple of the 8 x 8
// blocks, and no pixel is left over; the tests of remainders use sides of 1000 and 1002 instead.
constexpr int TILES = 4;
const fringeQualityEstimator_t METHODS[] = {FOURIER, MINMAX, HISTOGRAM};

using Image = std::vector<unsigned char>;

/// A fixed hologram as devices/tests/data/fringe_quality_references.py makes it: cosine fringes of
/// an integer carrier with a visibility ramp along the lines, an optional phase bump of whole
/// table steps, and integer hash noise, so that both sides build the same bytes.
struct FixedHologram
{
    const char* name;
    // Whole cycles over all lines (fi) and over all columns (fj). Being integers, they make the
    // fringes periodic over the image, so the carrier falls on one exact spectrum pixel.
    int fi;
    int fj;
    double base;
    // Visibility at the first column and at the last; equal values give a uniform hologram.
    double v0;
    double v1;
    // Height of the phase bump in table steps: 60 of 1024 steps is about 21 degrees. 0 leaves
    // straight fringes.
    double bump;
};

Image makeFixedHologram(const FixedHologram& spec)
{
    // The cosine is tabulated and looked up by an integer index, which keeps the phase exact
    // however large the products of frequency and coordinate become.
    std::array<double, SIZE> table{};
    for (int k = 0; k < SIZE; ++k)
        table[std::size_t(k)] = std::cos(2.0 * std::numbers::pi * double(k) / double(SIZE));
    Image image(std::size_t(SIZE) * SIZE);
    for (std::int64_t y = 0; y < SIZE; ++y)
        for (std::int64_t x = 0; x < SIZE; ++x) {
            // The hash is done in unsigned 64-bit arithmetic and then cut to 32 bits. The cut must
            // stay, because the noise is taken from bits 13 to 16 of the 32-bit product.
            std::uint64_t h = (std::uint64_t(y) * 73856093u) ^ (std::uint64_t(x) * 19349663u);
            h = (h * 2654435761u) & 0xFFFFFFFFu;
            // Four bits give 0 to 15, so the noise runs from -8 to 7 and has a mean of -0.5. That
            // is why the references for a base of 100 show an intensity near 99.5.
            const int noise = int((h >> 13) & 15u) - 8;
            const double r2 = double((y - 600) * (y - 600) + (x - 400) * (x - 400));
            const auto shift = std::int64_t(std::floor(spec.bump * std::exp(-r2 / 20000.0) + 0.5));
            // The remainder of a negative number is negative in C++, as with fi = -150, so SIZE is
            // added and the remainder taken again to land in 0 to SIZE - 1.
            const std::int64_t index = (((spec.fi * y + spec.fj * x + shift) % SIZE) + SIZE) % SIZE;
            const double visibility = spec.v0 + (spec.v1 - spec.v0) * double(x) / (SIZE - 1.0);
            const double value = spec.base * (1.0 + visibility * table[std::size_t(index)]) + noise;
            // Clamping comes before the cast, so a bright pixel saturates at 255 instead of
            // wrapping to a dark one.
            image[std::size_t(y * SIZE + x)] =
                static_cast<unsigned char>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
        }
    return image;
}

// 64-bit FNV-1a over the pixels: the byte is mixed in before the multiplication, and the product
// wraps modulo 2^64. The stored hashes hold only for this order.
std::uint64_t fnv1a(const Image& image)
{
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (unsigned char b : image) {
        h ^= b;
        h *= 0x100000001B3ULL;
    }
    return h;
}

/// I = a (1 + V cos(2 pi (fi y / rows + fj x / cols))), rounded, without noise.
Image fringes(int rows, int cols, double a, double v, int fi, int fj)
{
    Image image(std::size_t(rows) * cols);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const double phase = 2.0 * std::numbers::pi * (double(fi) * y / rows + double(fj) * x / cols);
            // There is no clamp here, so callers must keep a (1 + v) at or below 255 and v at or
            // below 1. The brightest row in use, 127 with v = 0.3, reaches 165.
            image[std::size_t(y) * cols + x] = static_cast<unsigned char>(std::lround(a * (1.0 + v * std::cos(phase))));
        }
    return image;
}

/// Michelson contrast of each tile of the bytes, in tile order.
std::vector<double> sampledContrasts(const Image& image, int rows, int cols, int n)
{
    std::vector<double> contrasts;
    // Integer division: lines and columns beyond n whole tiles are not looked at. The callers pass
    // SIZE and TILES, where nothing remains.
    const int h = rows / n;
    const int w = cols / n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Start values are the opposite ends of the 8-bit range, so the first pixel of the
            // tile replaces both.
            int mn = 255;
            int mx = 0;
            for (int y = i * h; y < (i + 1) * h; ++y)
                for (int x = j * w; x < (j + 1) * w; ++x) {
                    mn = std::min<int>(mn, image[std::size_t(y) * cols + x]);
                    mx = std::max<int>(mx, image[std::size_t(y) * cols + x]);
                }
            // (max - min) / (max + min): a tile spanning 50 to 150 gives 100 / 200 = 0.5. The tile
            // must hold at least one non-zero pixel, otherwise this is 0 / 0.
            contrasts.push_back(double(mx - mn) / double(mx + mn));
        }
    return contrasts;
}

std::string methodName(fringeQualityEstimator_t method)
{
    return method == FOURIER ? "fourier" : method == MINMAX ? "minmax" : "histogram";
}

class FringeQualityEstimatorTest : public GpuFixture
{
};

TEST_F(FringeQualityEstimatorTest, MethodsAgreeWithTheNumPyReferencesOnFixedHolograms)
{
    // From devices/tests/data/fringe_quality_references.py. The Fourier spreads there divide by
    // T - 1, the others by T: the ramp hologram's spreads tell the divisors apart.
    struct Expected
    {
        double quality;
        double qualitySpread;
        double intensity;
        double intensitySpread;
    };
    struct Row
    {
        FixedHologram spec;
        std::uint64_t hash;
        int carrierI;
        int carrierJ;
        Expected fourier;
        Expected minmax;
        Expected histogram;
    };
    // The min/max numbers can be checked by hand. For "steady" the extremes are 160 + 7 = 167 and
    // 40 - 8 = 32, so the contrast is 135 / 199 = 0.678392; with the same extremes in each tile
    // the spread is 0. "cell" gives 169 and 70, so 99 / 239 = 0.414226. Changing a spec therefore
    // means new hashes and new references together.
    const Row rows[] = {
        {{"steady", 96, 200, 100.0, 0.6, 0.6, 0},
         0x5721b54724064469ULL,
         96,
         200,
         {0.567535284, 0.00918161782, 7991907.79, 0.00432533395},
         {0.67839196, 0, 99.4974651, 0.0270756113},
         {0.462745098, 0, 99.4974651, 0.0270756113}},
        {{"ramp", -150, 300, 60.0, 0.2, 0.9, 0},
         0xfcaf3c001f5b8063ULL,
         -150,
         300,
         {1.38785013, 0.185402831, 5380256.03, 0.00647193454},
         {0.756302521, 0.188092683, 59.4976444, 0.0276936953},
         {0.263970588, 0.0904378553, 59.4976444, 0.0276936953}},
        {{"cell", 180, 180, 120.0, 0.35, 0.35, 60},
         0xa04ecee69219cab0ULL,
         180,
         180,
         {0.474770676, 0.0330471286, 9311279.84, 0.00379777479},
         {0.414225941, 0, 119.497416, 0.0277269626},
         {0.321568627, 0, 119.497416, 0.0277269626}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.spec.name);
        const Image image = makeFixedHologram(row.spec);
        // Asserted before any estimate is compared: with other bytes the numbers below would mean
        // nothing, and a difference in the generator would look like one in the estimators.
        ASSERT_EQ(fnv1a(image), row.hash) << "the hologram differs from the one the references were computed on";
        for (const auto method : METHODS) {
            SCOPED_TRACE(methodName(method));
            const auto estimator = createFringeQualityEstimator(method, SIZE, SIZE, TILES);
            const auto result = estimator->run(image.data());
            EXPECT_EQ(result.carrierI, row.carrierI);
            EXPECT_EQ(result.carrierJ, row.carrierJ);
            const Expected& e = method == FOURIER ? row.fourier : method == MINMAX ? row.minmax : row.histogram;
            // Single-precision transforms and sums against NumPy's double precision.
            const double relative = method == FOURIER ? 1e-4 : 1e-7;
            // The tolerance is relative because the magnitudes differ widely: a Fourier intensity
            // of 7991907.79 is allowed about 799. The added 1e-8 covers expected values of 0, such
            // as the min/max spread of "steady", where a relative tolerance alone would be 0.
            const auto near = [&](double actual, double expected, const char* what) {
                EXPECT_NEAR(actual, expected, relative * std::abs(expected) + 1e-8) << what;
            };
            near(result.quality, e.quality, "quality");
            near(result.qualitySpread, e.qualitySpread, "quality spread");
            near(result.intensity, e.intensity, "intensity");
            near(result.intensitySpread, e.intensitySpread, "intensity spread");
        }
    }
}

TEST_F(FringeQualityEstimatorTest, MinMaxQualityIsTheSampledContrastAndTheCarrierTheKnownFrequency)
{
    struct Row
    {
        double a;
        double v;
        int fi;
        int fj;
        int carrierI; // the admissible one of the pair of conjugate peaks
        int carrierJ;
    };
    // A cosine is unchanged when its phase changes sign, so -200, 60 and 200, -60 describe the
    // same fringes and both rows expect the carrier 200, -60. The rows also cover fringes along a
    // single axis, full visibility and negative frequencies.
    const Row rows[] = {
        {100.0, 0.5, 96, 200, 96, 200},   {80.0, 0.9, -150, 300, -150, 300}, {120.0, 0.2, 200, -60, 200, -60},
        {100.0, 0.7, -200, 60, 200, -60}, {60.0, 1.0, 0, 128, 0, 128},       {127.0, 0.3, 160, 0, 160, 0},
    };
    // The three estimators are built once and reused for all rows, so a result that depended on
    // the previous hologram would show up as a wrong carrier in a later row.
    const FringeQualityMinMaxBased minmax(SIZE, SIZE, TILES);
    const FringeQualityFourierBased fourier(SIZE, SIZE, TILES);
    const FringeQualityHistogramBased histogram(SIZE, SIZE, TILES);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.fi) + "," + std::to_string(row.fj) + " V=" + std::to_string(row.v));
        const Image image = fringes(SIZE, SIZE, row.a, row.v, row.fi, row.fj);
        const auto contrasts = sampledContrasts(image, SIZE, SIZE, TILES);
        double mean = 0;
        for (double c : contrasts)
            mean += c;
        mean /= double(contrasts.size());
        double squares = 0;
        for (double c : contrasts)
            squares += (c - mean) * (c - mean);
        const auto result = minmax.run(image.data());
        // The mean of the contrasts computed from the very bytes is expected almost to the last
        // bit, whereas the nominal visibility below is met only within 0.02 because the pixels are
        // rounded. For a = 127 and v = 0.3 the extremes become 165 and 89, which gives 76 / 254 =
        // 0.2992.
        EXPECT_DOUBLE_EQ(result.quality, mean);
        // 16 is TILES * TILES, the number of contrasts; the spread is the population deviation,
        // without the - 1.
        EXPECT_NEAR(result.qualitySpread, std::sqrt(squares / 16.0), 1e-12);
        EXPECT_NEAR(result.quality, row.v, 0.02);
        // Every method reports the carrier detection's coordinates.
        for (const FringeQualityEstimator* estimator :
             {static_cast<const FringeQualityEstimator*>(&minmax), static_cast<const FringeQualityEstimator*>(&fourier),
              static_cast<const FringeQualityEstimator*>(&histogram)}) {
            const auto r = estimator->run(image.data());
            EXPECT_EQ(r.carrierI, row.carrierI);
            EXPECT_EQ(r.carrierJ, row.carrierJ);
        }
    }
}

TEST_F(FringeQualityEstimatorTest, MinMaxSpreadDividesByTheTileCount)
{
    // Contrast grows along the lines, so the tile columns differ.
    Image image(std::size_t(SIZE) * SIZE);
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x) {
            const double v = 0.1 + 0.8 * x / (SIZE - 1.0);
            // 64 cycles over 1024 lines make a period of 16 lines, so a tile of 256 lines holds 16
            // full periods, and contrast varies from column to column only.
            image[std::size_t(y) * SIZE + x] = static_cast<unsigned char>(
                std::lround(100.0 * (1.0 + v * std::cos(2.0 * std::numbers::pi * 64 * y / SIZE))));
        }
    const auto contrasts = sampledContrasts(image, SIZE, SIZE, TILES);
    double mean = 0;
    for (double c : contrasts)
        mean += c;
    mean /= 16.0;
    double squares = 0;
    for (double c : contrasts)
        squares += (c - mean) * (c - mean);
    const auto result = FringeQualityMinMaxBased(SIZE, SIZE, TILES).run(image.data());
    EXPECT_NEAR(result.qualitySpread, std::sqrt(squares / 16.0), 1e-12);
    // Makes sure the check above can tell the divisors apart. The tile columns reach contrasts of
    // about 0.3, 0.5, 0.7 and 0.9, so the spread is near 0.224 with 16 and near 0.231 with 15,
    // well over 1e-3 apart.
    EXPECT_GT(std::abs(result.qualitySpread - std::sqrt(squares / 15.0)), 1e-3);
}

TEST_F(FringeQualityEstimatorTest, UniformAndBlackHolograms)
{
    const FringeQualityMinMaxBased minmax(SIZE, SIZE, TILES);
    // A constant non-zero image has max - min = 0 over a positive sum, hence a quality of exactly
    // 0. Black is handled apart, since its sum is 0 as well.
    for (const int v : {1, 37, 255}) {
        SCOPED_TRACE(v);
        const Image image(std::size_t(SIZE) * SIZE, static_cast<unsigned char>(v));
        const auto result = minmax.run(image.data());
        EXPECT_EQ(result.quality, 0.0);
        EXPECT_EQ(result.qualitySpread, 0.0);
        EXPECT_DOUBLE_EQ(result.intensity, double(v));
        EXPECT_EQ(result.intensitySpread, 0.0);
    }
    const Image black(std::size_t(SIZE) * SIZE, 0);
    const auto result = minmax.run(black.data());
    // For a black tile the contrast is 0 / 0, and the NaN is carried through the mean and the
    // spread. Intensity has no such division by the pixel sum and stays 0.
    EXPECT_TRUE(std::isnan(result.quality));
    EXPECT_TRUE(std::isnan(result.qualitySpread));
    EXPECT_EQ(result.intensity, 0.0);
}

TEST_F(FringeQualityEstimatorTest, GridsRoundDownWhileMeansDivideByTheWholeTile)
{
    // 1000 / 4 = 250 lines per tile, of which the 8 x 8 blocks cover 248: the rest counts as 0.
    const int side = 1000;
    const Image uniform(std::size_t(side) * side, 100);
    for (const auto method : {MINMAX, HISTOGRAM}) {
        SCOPED_TRACE(methodName(method));
        const auto result = createFringeQualityEstimator(method, side, side, TILES)->run(uniform.data());
        // 248 x 248 counted pixels in each of 16 tiles, divided by all 1000 x 1000 pixels: 100
        // becomes 98.4064. The Fourier method is left out because its intensity is on another
        // scale, as the references above show.
        EXPECT_NEAR(result.intensity, 100.0 * 248.0 * 248.0 * 16.0 / 1e6, 1e-9);
        EXPECT_NEAR(result.intensitySpread, 0.0, 1e-9);
    }
    // Nothing outside the grids depends on what the memory held: runs repeat exactly. 1002 lines
    // are not a multiple of 4 tiles either: tiles stay 250 x 250, stored one after the other.
    for (const int size : {side, 1002}) {
        const Image image = fringes(size, size, 100.0, 0.5, 96, 200);
        const Image other(std::size_t(size) * size, 100);
        for (const auto method : METHODS) {
            SCOPED_TRACE(methodName(method) + " " + std::to_string(size));
            const auto first = createFringeQualityEstimator(method, size, size, TILES);
            // This run fills the estimator's buffers with another image, so leftovers outside the
            // grids would make b differ from c, which comes from a fresh estimator.
            first->run(other.data());
            const auto b = first->run(image.data());
            const auto c = createFringeQualityEstimator(method, size, size, TILES)->run(image.data());
            EXPECT_EQ(b.carrierI, 96);
            EXPECT_EQ(b.carrierJ, 200);
            // Guards the exact comparisons that follow: two qualities of 0 would also be equal.
            EXPECT_GT(b.quality, 0.1);
            EXPECT_EQ(b.quality, c.quality);
            EXPECT_EQ(b.qualitySpread, c.qualitySpread);
            EXPECT_EQ(b.intensity, c.intensity);
            EXPECT_EQ(b.intensitySpread, c.intensitySpread);
        }
    }
}

TEST_F(FringeQualityEstimatorTest, SizesWithoutPixelsPerTileAreRefused)
{
    struct Row
    {
        int rows;
        int columns;
        int tiles;
    };
    // No tiles, no lines, a negative width, and 3 lines for 4 tiles, where 3 / 4 is 0 in integer
    // division. The row with 0 tiles needs its refusal before anything is divided by the tile
    // count.
    for (const Row row : {Row{1024, 1024, 0}, Row{0, 1024, 4}, Row{1024, -8, 4}, Row{3, 1024, 4}}) {
        for (const auto method : METHODS) {
            SCOPED_TRACE(methodName(method) + " " + std::to_string(row.rows) + "x" + std::to_string(row.columns) + "/"
                         + std::to_string(row.tiles));
            expectLoggedThrow<LogicError>(
                [&] { createFringeQualityEstimator(method, row.rows, row.columns, row.tiles); },
                "Fringe quality estimation needs at least one pixel per tile (rows=" + std::to_string(row.rows)
                    + ", columns=" + std::to_string(row.columns) + ", tilesPerSide=" + std::to_string(row.tiles) + ")");
        }
    }
    // Tiles smaller than one 8 x 8 block leave no grid: the first run fails in the launch check.
    const Image image(16 * 16, 50);
    EXPECT_THROW(FringeQualityMinMaxBased(16, 16, 4).run(image.data()), CudaException);
}

TEST_F(FringeQualityEstimatorTest, HistogramBoundsAndRange)
{
    // The bound is a share of one tile's pixels: 1024 * 1024 / 16 = 65536, of which 5 % is 3276.8
    // and 95 % is 62259.2. It stays fractional, so whole counts fall clearly on one side of it.
    EXPECT_DOUBLE_EQ(FringeQualityCuda_histogramBound(SIZE, SIZE, TILES, 0.05), 3276.8);
    EXPECT_DOUBLE_EQ(FringeQualityCuda_histogramBound(SIZE, SIZE, TILES, 0.95), 62259.2);
    // 3276 values do not reach the low bound, 3277 do; likewise 62259 and 62260.
    std::array<unsigned, 256> cumulative{};
    for (int k = 0; k < 256; ++k)
        cumulative[std::size_t(k)] = k < 10 ? 3276 : k < 20 ? 3277 : k < 200 ? 62259 : k < 210 ? 62260 : 65536;
    // Each end is the first bin whose cumulative count reaches its bound. Bin 10 is the first with
    // 3277 and bin 200 the first with 62260; bin 199, with 62259, is still short by 0.2.
    EXPECT_EQ(FringeQualityCuda_histogramRange(cumulative, 3276.8, 62259.2), std::make_pair(10, 200));
    // When no bin reaches a bound, the ends stay at 0 and 255, the full range.
    const std::array<unsigned, 256> empty{};
    EXPECT_EQ(FringeQualityCuda_histogramRange(empty, 3276.8, 62259.2), std::make_pair(0, 255));
}

TEST_F(FringeQualityEstimatorTest, KernelsFollowTheirElementRules)
{
    using namespace fringe_quality;
    // Magnitudes and the 8-bit conversion with its scale and low-byte wrap.
    EXPECT_FLOAT_EQ(abs_CuComplex{}(make_float2(3.0f, -4.0f)), 5.0f);
    EXPECT_EQ(abs_CuComplex{}(make_float2(0.0f, 0.0f)), 0.0f);
    // The order is by magnitude: 1.41 is less than 2. Comparing real parts (1 and 0) or imaginary
    // parts (1 and -2) would give false.
    EXPECT_TRUE(compare_cuComplex{}(make_float2(1.0f, 1.0f), make_float2(0.0f, -2.0f)));
    // Divides the real part by the scale and drops the fraction: 37.9 becomes 37. 300 keeps its
    // low byte, 44, while a negative value becomes 0 instead of wrapping or being taken by
    // magnitude.
    const cuComplex_to_uchar toByte{4.0f};
    EXPECT_EQ(toByte(make_float2(4.0f * 37.9f, 5.0f)), 37);
    EXPECT_EQ(toByte(make_float2(4.0f * 300.0f, 0.0f)), 300 - 256);
    EXPECT_EQ(toByte(make_float2(-8.0f, 0.0f)), 0);

    // One 16 x 16 tile: the disk of radius 3 around the zero frequency (closed) moves out of the
    // spectrum, the disk around a peak (open) stays.
    const int h = 16;
    const int w = 16;
    std::vector<float2> spectrum(std::size_t(h) * w, make_float2(1.0f, 0.0f));
    std::vector<float2> copy(spectrum.size());
    const int zero = 0;
    // One thread per block and one block per spectrum pixel, unlike the 8 x 8 blocks of the
    // launches below. The extents must match the kernel's own indexing.
    ASSERT_EQ(gpu::launch(dim3(w, h), dim3(1, 1), maskTiled, spectrum.data(), copy.data(), h, w, 1, 3, &zero),
              cudaSuccess);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int dx = wrapped(x, w);
            const int dy = wrapped(y, h);
            // Closed disk: the pixels at distance exactly 3, such as (3, 0), belong to it and must
            // leave the spectrum, so what is moved and what stays add up to the original.
            const bool inside = dx * dx + dy * dy <= 9;
            const std::size_t i = std::size_t(y) * w + x;
            EXPECT_EQ(copy[i].x, inside ? 1.0f : 0.0f) << x << "," << y;
            EXPECT_EQ(spectrum[i].x, inside ? 0.0f : 1.0f) << x << "," << y;
        }
    // The previous launch cleared a disk in this array, so it is filled again before the second
    // mask is tried.
    std::fill(spectrum.begin(), spectrum.end(), make_float2(1.0f, 0.0f));
    // The peak is passed as a linear index, 2 * 16 + 14 = 46. It lies near the tile's edge on
    // purpose of the check: column 0 is two pixels away through the wrap and must be kept, which
    // plain column differences would miss.
    const int peak = 2 * w + 14; // line 2, position 14 -> wrapped (-2, 2)
    ASSERT_EQ(gpu::launch(dim3(w / 8, h / 8), dim3(8, 8), maskCarrierWave, spectrum.data(), h, w, 3, &peak),
              cudaSuccess);
    int kept = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int dx = wrapped(x, w) + 2;
            const int dy = wrapped(y, h) - 2;
            const bool inside = dx * dx + dy * dy < 9;
            kept += inside;
            EXPECT_EQ(spectrum[std::size_t(y) * w + x].x, inside ? 1.0f : 0.0f) << x << "," << y;
        }
    // 29 integer points lie within distance 3 and 4 of them exactly on it, so the open disk has
    // 25. This catches a wrong boundary rule even if the loop above shared it.
    EXPECT_EQ(kept, 25);

    // The two-stage histogram of a 256 x 256 tile: 1024 partial histograms, summed.
    const int side = 256;
    Image tile(std::size_t(side) * side);
    // 251 is prime and does not divide 7919, so the values step through 0 to 250 and each occurs
    // 261 or 262 times, while bins 251 to 255 must stay empty.
    for (std::size_t i = 0; i < tile.size(); ++i)
        tile[i] = static_cast<unsigned char>((i * 7919) % 251);
    const int blocks = (side / 8) * (side / 8);
    EXPECT_EQ(blocks, 1024);
    // One histogram of 256 bins for each block of 64 pixels. Both arrays start at zero, and the
    // second launch reads what the first one wrote, so their order is fixed.
    std::vector<unsigned> partial(std::size_t(blocks) * 256, 0);
    std::vector<unsigned> bins(256, 0);
    ASSERT_EQ(gpu::launch(dim3(side / 8, side / 8), dim3(8, 8), makeHistogramPartial,
                          static_cast<const unsigned char*>(tile.data()), side, side, partial.data()),
              cudaSuccess);
    ASSERT_EQ(gpu::launch(dim3(side / 8, side / 8), dim3(8, 8), makeHistogramAccum,
                          static_cast<const unsigned*>(partial.data()), blocks, bins.data()),
              cudaSuccess);
    std::vector<unsigned> expected(256, 0);
    for (unsigned char v : tile)
        ++expected[v];
    EXPECT_EQ(bins, expected);
}

TEST_F(FringeQualityEstimatorTest, FailedPlansAreLoggedAndTheFirstRunThrows)
{
    struct Row
    {
        fringeQualityEstimator_t method;
        const char* call;
        int faults; // the plans of that call that fail, in construction order
        std::vector<std::string> messages;
    };
    const std::string full = "FringeQualityCuda_init: could not initialize cufft plan, err=5";
    // The second HISTOGRAM message is contained in the first, so looking for it alone proves
    // little; the number of matching lines, compared below, shows that both plans reported their
    // failure.
    const Row rows[] = {
        {MINMAX, "cufftPlan2d", 1, {full}},
        {FOURIER, "cufftPlanMany", 1, {full}},
        // The full-image plan, then the histogram's tile plan, which logs without the prefix.
        {HISTOGRAM, "cufftPlan2d", 2, {full, "could not initialize cufft plan, err=5"}},
    };
    const Image image = fringes(SIZE, SIZE, 100.0, 0.5, 96, 200);
    for (const auto& row : rows) {
        SCOPED_TRACE(methodName(row.method));
        const std::uint64_t before = usedDeviceMemory();
        {
            LogCapture log;
            // Armed before construction, because the plans are made there. CUFFT_INTERNAL_ERROR is
            // the 5 in the messages.
            failFftCalls(CUFFT_INTERNAL_ERROR, row.call, row.faults);
            const auto estimator = createFringeQualityEstimator(row.method, SIZE, SIZE, TILES);
            // A failed plan does not stop construction: the estimator exists, has logged the
            // error, and throws only when it is run.
            ASSERT_NE(estimator, nullptr);
            const auto lines = log.matching("could not initialize cufft plan, err=5");
            ASSERT_EQ(lines.size(), row.messages.size());
            for (std::size_t i = 0; i < lines.size(); ++i)
                EXPECT_EQ(lines[i].level, spdlog::level::err);
            for (const auto& message : row.messages)
                EXPECT_TRUE(log.contains(message, spdlog::level::err)) << message;
            EXPECT_THROW(estimator->run(image.data()), CudaException);
        }
        // Read after the block has destroyed the estimator, so memory kept by a partly initialised
        // one would show as a difference.
        EXPECT_EQ(usedDeviceMemory(), before);
    }
}

TEST_F(FringeQualityEstimatorTest, GpuFailuresInsideARunThrowAndReleaseTheRunsScratch)
{
    const Image image = fringes(SIZE, SIZE, 100.0, 0.5, 96, 200);
    for (const auto method : METHODS) {
        for (const char* call : {"launch", "cudaMemcpy", "cudaMalloc"}) {
            SCOPED_TRACE(methodName(method) + " " + call);
            const auto estimator = createFringeQualityEstimator(method, SIZE, SIZE, TILES);
            // A good run first, so that memory the estimator keeps between runs is already part of
            // the figure taken next. Only what the failing run leaves behind can then change it.
            estimator->run(image.data());
            const std::uint64_t before = usedDeviceMemory();
            failRuntimeCalls(cudaErrorLaunchFailure, call);
            // For "cudaMalloc" this also requires the second run to allocate again: scratch memory
            // belongs to a run and is not kept from the first.
            EXPECT_THROW(estimator->run(image.data()), CudaException);
            // Fetching the last error also resets it, so a stale error cannot be picked up by a
            // later check in this thread.
            cudaGetLastError();
            EXPECT_EQ(usedDeviceMemory(), before);
            // The estimator still works afterwards.
            EXPECT_EQ(estimator->run(image.data()).carrierJ, 200);
        }
    }
}

/// A method whose evaluation reports a failure status.
class FailingEstimator : public FringeQualityMinMaxBased
{
public:
    using FringeQualityMinMaxBased::FringeQualityMinMaxBased;
    // The base class does the real evaluation first and only the status is replaced. The NaNs the
    // test sees therefore come from run() reacting to the non-zero status, not from missing
    // results.
    int compute(const unsigned char* hologram, Result& result) const override
    {
        FringeQualityMinMaxBased::compute(hologram, result);
        return 3;
    }
};

TEST_F(FringeQualityEstimatorTest, AFailedStepGivesNaNQualityAndIntensityAndIsLogged)
{
    LogCapture log;
    const Image image = fringes(SIZE, SIZE, 100.0, 0.5, 96, 200);
    const auto result = FailingEstimator(SIZE, SIZE, TILES).run(image.data());
    EXPECT_TRUE(std::isnan(result.quality));
    EXPECT_TRUE(std::isnan(result.intensity));
    // The carrier does not depend on the failed evaluation and keeps its detected value.
    EXPECT_EQ(result.carrierI, 96);
    EXPECT_EQ(result.carrierJ, 200);
    EXPECT_TRUE(log.contains("FringeQuality:", spdlog::level::err));
    EXPECT_TRUE(log.contains("Fringe quality estimation failed with status 3", spdlog::level::err));
    // NaN never wins a search for the best quality.
    const std::vector<double> scan = {0.2, result.quality, 0.3};
    // With NaN any comparison is false, so 0.2 stays the largest when NaN is met and is then
    // replaced by 0.3, at index 2.
    EXPECT_EQ(std::max_element(scan.begin(), scan.end(), [](double a, double b) { return a < b; }) - scan.begin(), 2);
}

TEST_F(FringeQualityEstimatorTest, OnBenchHologramsTheQualityPeaksAtTheTrueOpticalPath)
{
    using namespace devices;
    using namespace devices::bench;
    OpticalBench bench;
    const auto truth = bench.truth();
    auto state = bench.state();
    state.laserOn = true;
    state.dac = 255;
    state.armPosition = 800;
    const double theta = 2.0 * std::numbers::pi * state.armPosition / bench.optics().armStepsPerTurn;
    // The main mirror is set for this arm angle, so that over the scan only the optical path
    // changes.
    state.tm1 = bench.tm1Star(theta);
    // Rounded to a whole step, so the middle frame of the scan is the whole position nearest to
    // the true optimum.
    const double best = std::round(bench.opdStar(theta));
    CameraFrameRequest request;
    request.mode = CameraMode::Acquisition;
    request.exposureMicroseconds = 500;
    request.hologramCount = 30;
    std::vector<Image> frames;
    for (int offset = -10; offset <= 10; ++offset) {
        state.opdWire = truth.opdZeroOffset + best + offset;
        bench.setState(state);
        const auto plane = bench.render(request);
        ASSERT_EQ(plane.width(), SIZE);
        ASSERT_EQ(plane.height(), SIZE);
        // The pixels are copied out, because the rendered plane lives for one pass of the loop
        // only, while the frames are used again for each method.
        frames.emplace_back(plane.data(), plane.data() + std::size_t(SIZE) * SIZE);
    }
    for (const auto method : METHODS) {
        SCOPED_TRACE(methodName(method));
        const auto estimator = createFringeQualityEstimator(method, SIZE, SIZE, TILES);
        std::vector<double> qualities;
        for (const auto& frame : frames)
            qualities.push_back(estimator->run(frame.data()).quality);
        const auto peak = std::max_element(qualities.begin(), qualities.end()) - qualities.begin();
        // Frames run from offset -10 to 10, so index 10 is offset 0; the difference reads directly
        // as the error in steps.
        EXPECT_EQ(peak - 10, 0) << "qualities from -10: " << ::testing::PrintToString(qualities);
    }
}

TEST_F(FringeQualityEstimatorTest, WithCellsInFocusTheCarrierIsFoundOutsideTheZeroOrderAtEveryAngle)
{
    // The run commands' bench with cells in focus, its 256 x 256 holograms over one turn of the
    // arm: once on the best optical path, once where its fringes have all but gone (as at the arm
    // positions a flat optical path misses), where the cells' own relief in the zero order
    // outshines the carrier at some angles.
    using namespace devices;
    using namespace devices::bench;
    constexpr int side = 256;
    constexpr int frames = 30;
    OpticalBench bench;
    prepareRunBench(bench);
    bench.setSample(devices::test::cellsInView());
    const auto truth = bench.truth();
    auto state = bench.state();
    state.laserOn = true;
    state.dac = 0;
    state.stage = {0.0, 0.0, truth.sampleFocusZ};
    CameraFrameRequest request;
    request.mode = CameraMode::Acquisition;
    request.exposureMicroseconds = 1000;
    request.hologramCount = frames;
    request.window = {1, 1, side, side};
    // Two estimators that differ only in the zero-order radius: this one keeps the default and
    // shows how hard the frames are, the configured one must find the carrier.
    const auto estimator = createFringeQualityEstimator(HISTOGRAM, side, side, TILES);
    ASSERT_EQ(estimator->zeroOrderRadius(), DEFAULT_ZERO_ORDER_RADIUS);
    const auto configured = createFringeQualityEstimator(HISTOGRAM, side, side, TILES);
    configured->setZeroOrderRadius(zeroOrderRadius(170.0));
    const BenchOptics& optics = bench.optics();
    // Aperture over wavelength is a spatial frequency. Multiplied by the field's width,
    // samplePixel() * side, it becomes cycles over the hologram, which is the ring's radius in
    // spectrum pixels.
    const double ring =
        optics.illuminationRing * optics.numericalAperture / optics.wavelength * optics.samplePixel() * side;
    int outshone = 0;
    for (int k = 0; k < frames; ++k) {
        SCOPED_TRACE(k);
        state.armPosition = k * bench.optics().armStepsPerTurn / double(frames);
        // The same angle as the arm position above, in radians: k = 15 is half a turn, or pi.
        const double theta = 2.0 * std::numbers::pi * k / frames;
        state.tm1 = bench.tm1Star(theta);
        request.turnPosition = static_cast<std::size_t>(k);
        state.opdWire = truth.opdZeroOffset + bench.opdStar(theta);
        bench.setState(state);
        const auto sharp = bench.render(request);
        // Only the optical path moves off the optimum; arm and mirror stay. The next pass sets the
        // path anew, so the shifts do not add up.
        state.opdWire += 8.5;
        bench.setState(state);
        const auto faint = bench.render(request);
        const auto reference = configured->run(sharp.data());
        const auto found = configured->run(faint.data());
        const auto plain = estimator->run(faint.data());
        // The illumination's carrier on the ring around the reference's (88, 88).
        EXPECT_NEAR(std::hypot(reference.carrierI - 88.0, reference.carrierJ - 88.0), ring, 2.0);
        // The carrier is set by the illumination angle, which both frames share, so the sharp
        // frame gives the exact pixel expected from the faint one.
        EXPECT_EQ(found.carrierI, reference.carrierI);
        EXPECT_EQ(found.carrierJ, reference.carrierJ);
        // The reference's carrier (88, 88) is about 124 pixels from the zero frequency, so a peak
        // nearer than 40 is counted as sample relief.
        if (std::hypot(double(plain.carrierI), double(plain.carrierJ)) < 40.0)
            ++outshone;
    }
    // Without the zero order left out the faint frames' carrier was the cells' relief at some angles.
    EXPECT_GT(outshone, 0);
}

// The zero order the carrier is looked for outside of, in spectrum pixels: the band-pass radius
// to the nearest pixel, at least 32 (the zero frequency's own spread on a hologram without cells),
// at most 1024; what is no radius (negative, NaN) leaves the 32.
TEST(FringeQualityZeroOrder, TheBandPassRadiusBoundsTheZeroOrderBetween32And1024Pixels)
{
    const auto estimator = createFringeQualityEstimator(HISTOGRAM, 64, 64, TILES);
    EXPECT_EQ(estimator->zeroOrderRadius(), 32) << "before a band-pass is known";
    // Halves round up (170.5 gives 171), and the limits apply to both sides: 31.9 gives 32 and
    // 1023.6 gives 1024. Infinity and NaN have no int value, so they must be dealt with before the
    // conversion.
    const std::pair<double, int> cases[] = {
        {170.0, 170},       {170.4, 170},   {170.5, 171},   {64.6, 65},
        {32.6, 33},         {32.4, 32},     {32.0, 32},     {31.9, 32},
        {20.0, 32},         {0.0, 32},      {-5.0, 32},     {-std::numeric_limits<double>::infinity(), 32},
        {std::nan(""), 32}, {1023.6, 1024}, {5000.0, 1024}, {std::numeric_limits<double>::infinity(), 1024},
    };
    for (const auto& [bandPass, radius] : cases) {
        SCOPED_TRACE(bandPass);
        EXPECT_EQ(zeroOrderRadius(bandPass), radius);
    }
}

} // namespace
} // namespace zv::test
