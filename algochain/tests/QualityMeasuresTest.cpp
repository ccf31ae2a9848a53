#include <algochain/ProcessingFatalError.h>
#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/demodulation/ProcFindPhaseResidues.h>
#include <algochain/proc/demodulation/ProcFringeQualityEstimator.h>
#include <algochain/proc/fourier_transform/ProcFFT.h>
#include <algochain/proc/math_basics/ProcComplexToPolarForm.h>
#include <algochain/testing/GpuFixture.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace zv::test {
namespace {

using algochain::FindResidues;
using algochain::ProcFindPhaseResidues;
using Residues = std::tuple<std::vector<int>, std::vector<int>>;

constexpr float PI = std::numbers::pi_v<float>;

using QualityMeasuresTest = GpuFixture;

Residues residues(const std::vector<float>& phase, int rows, int cols, int border)
{
    const DeviceVectorWrapper<float> device(phase);
    Residues out{{-1}, {-1}};
    ProcFindPhaseResidues(rows, cols, border).apply(&out, device.data(), zv::memory_tag::device);
    return out;
}

TEST_F(QualityMeasuresTest, LoopOrderGivesTheResidueSign)
{
    // A phase vortex centred inside the loop at (2, 3) of a 6 x 6 map, turned so that the loop
    // p00, p01, p11, p10 reads 0, pi/2, pi, 3 pi/2 (wrapped); every other loop closes.
    auto at = [](int u, int v) { return u * 6 + v; };
    auto vortex = [&](float sign) {
        std::vector<float> phase(36);
        for (int u = 0; u < 6; ++u)
            for (int v = 0; v < 6; ++v)
                phase[at(u, v)] = FindResidues::wrap(sign * (std::atan2(u - 2.5f, v - 3.5f) + 0.75f * PI));
        return phase;
    };
    std::vector<float> phase = vortex(1.0f);
    EXPECT_NEAR(phase[at(2, 3)], 0.0f, 1e-6f);
    EXPECT_NEAR(phase[at(2, 4)], PI / 2, 1e-6f);
    EXPECT_NEAR(phase[at(3, 4)], PI, 1e-6f);
    EXPECT_NEAR(phase[at(3, 3)], -PI / 2, 1e-6f);
    const auto forward = residues(phase, 6, 6, 1);
    EXPECT_EQ(std::get<0>(forward), (std::vector<int>{at(2, 3)}));
    EXPECT_TRUE(std::get<1>(forward).empty());

    // The mirrored vortex runs the loop the other way.
    phase = vortex(-1.0f);
    const auto reversed = residues(phase, 6, 6, 1);
    EXPECT_TRUE(std::get<0>(reversed).empty());
    EXPECT_EQ(std::get<1>(reversed), (std::vector<int>{at(2, 3)}));
}

TEST_F(QualityMeasuresTest, BorderBandAndLastRowHaveNoCharge)
{
    // A vortex at every loop position of an 8 x 8 map: one vortex per 2 x 2 block, repeated.
    std::vector<float> phase(64);
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            phase[u * 8 + v] = std::vector<float>{0, PI / 2, 3 * PI / 2, PI}[(u % 2) * 2 + v % 2];
    for (int border : {0, 1, 2}) {
        SCOPED_TRACE(border);
        const auto [positive, negative] = residues(phase, 8, 8, border);
        std::vector<int> all = positive;
        all.insert(all.end(), negative.begin(), negative.end());
        EXPECT_FALSE(all.empty());
        for (int i : all) {
            const int u = i / 8;
            const int v = i % 8;
            EXPECT_TRUE(u >= border && u < 7 - border && v >= border && v < 7 - border) << u << "," << v;
        }
        EXPECT_TRUE(std::is_sorted(positive.begin(), positive.end()));
        EXPECT_TRUE(std::is_sorted(negative.begin(), negative.end()));
        // Every interior loop of this pattern is a residue.
        EXPECT_EQ(all.size(), static_cast<std::size_t>((7 - 2 * border) * (7 - 2 * border)));
    }
}

TEST_F(QualityMeasuresTest, ChargesOfAWholeMapAreThoseOfTheOnePixelRule)
{
    // Random phases over several turns with a few NaN and infinite values and extents that leave
    // rows of every length to the side-by-side pass; the step must find what the rule gives for
    // each pixel on its own.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> turn(-4 * PI, 4 * PI);
    for (const auto& [rows, cols, border] : {std::tuple{37, 53, 0}, std::tuple{64, 64, 2}, std::tuple{5, 300, 1},
                                             std::tuple{9, 3, 0}, std::tuple{1, 8, 0}}) {
        SCOPED_TRACE(::testing::Message() << rows << " x " << cols << ", border " << border);
        std::vector<float> phase(static_cast<std::size_t>(rows) * cols);
        for (float& p : phase)
            p = turn(random);
        for (std::size_t k = 0; k < phase.size(); k += 97)
            phase[k] = std::vector<float>{NAN, INFINITY, -INFINITY, 3e9f, -3e9f}[k % 5];
        const DeviceVectorWrapper<float> onDevice(phase);
        std::vector<int> positive;
        std::vector<int> negative;
        const FindResidues rule{rows, cols, border, onDevice.data()};
        for (int i = 0; i < rows * cols; ++i) {
            const int c = rule(i);
            if (c > 0)
                positive.push_back(i);
            if (c < 0)
                negative.push_back(i);
        }
        if (rows * cols > 1000) {
            EXPECT_GT(positive.size() + negative.size(), 10u);
        }
        const auto [foundPositive, foundNegative] = residues(phase, rows, cols, border);
        EXPECT_EQ(foundPositive, positive);
        EXPECT_EQ(foundNegative, negative);
    }
}

TEST_F(QualityMeasuresTest, AFieldsPhasesAndResiduesInOnePassAreThoseOfTheTwoStepsApart)
{
    // Random fields with a few NaN and infinite samples, of extents whose rows end bands of the
    // pass (and a last band of one row): each band's last row meets the next band's first,
    // which the pass works out for itself.
    std::mt19937 random(11);
    std::normal_distribution<float> sample(0.0f, 1.0f);
    for (const auto& [rows, cols, border] :
         {std::tuple{37, 53, 0}, std::tuple{64, 64, 2}, std::tuple{16, 40, 3}, std::tuple{5, 300, 1},
          std::tuple{9, 3, 0}, std::tuple{1, 8, 0}, std::tuple{33, 1, 0}}) {
        SCOPED_TRACE(::testing::Message() << rows << " x " << cols << ", border " << border);
        const std::size_t n = static_cast<std::size_t>(rows) * cols;
        std::vector<float2> field(n);
        for (float2& z : field)
            z = float2{sample(random), sample(random)};
        for (std::size_t k = 5; k < n; k += 89)
            field[k].x = std::vector<float>{NAN, INFINITY, -INFINITY, 0.0f}[k % 4];
        const DeviceVectorWrapper<float2> onDevice(field);
        DeviceVectorWrapper<float> apart(n);
        ProcComplexToPolarForm(rows, cols, true).apply(apart.data(), onDevice.data());
        const std::vector<float> phase(apart.data(), apart.data() + n);
        const auto [positive, negative] = residues(phase, rows, cols, border);

        DeviceVectorWrapper<float> written(n, -7.0f);
        Residues found{{-1}, {-1}};
        ProcFindPhaseResidues(rows, cols, border).applyToField(&found, written.data(), onDevice.data());
        EXPECT_EQ(std::memcmp(written.data(), phase.data(), n * sizeof(float)), 0);
        EXPECT_EQ(std::get<0>(found), positive);
        EXPECT_EQ(std::get<1>(found), negative);
        if (rows >= 16 && cols >= 40) {
            const auto atABandsEnd =
                std::count_if(positive.begin(), positive.end(), [&](int i) { return (i / cols) % 8 == 7; });
            EXPECT_GT(atABandsEnd, 0);
        }
    }
}

TEST_F(QualityMeasuresTest, ResidueToleranceAndWrap)
{
    constexpr float TWO_PI = 6.2831855f;
    EXPECT_EQ(FindResidues::charge(TWO_PI - 5e-5f), 1);
    EXPECT_EQ(FindResidues::charge(TWO_PI - 2e-4f), 0);
    EXPECT_EQ(FindResidues::charge(-TWO_PI + 5e-5f), -1);
    EXPECT_EQ(FindResidues::charge(0.0f), 0);
    EXPECT_FLOAT_EQ(FindResidues::wrap(1.5f * PI), -0.5f * PI);
    EXPECT_FLOAT_EQ(FindResidues::wrap(-1.5f * PI), 0.5f * PI);
    EXPECT_FLOAT_EQ(FindResidues::wrap(PI), PI);
    EXPECT_FLOAT_EQ(FindResidues::wrap(-PI), -PI);
    EXPECT_NEAR(FindResidues::wrap(7 * PI + 0.25f), -PI + 0.25f, 1e-5f);

    // A ramp of 0.9 pi per pixel along the rows has none.
    std::vector<float> ramp(64);
    for (int i = 0; i < 64; ++i)
        ramp[i] = FindResidues::wrap(0.9f * PI * (i % 8));
    const auto [positive, negative] = residues(ramp, 8, 8, 0);
    EXPECT_TRUE(positive.empty());
    EXPECT_TRUE(negative.empty());
}

TEST_F(QualityMeasuresTest, ResiduesNeedDeviceMemory)
{
    const std::vector<float> phase(16, 0.0f);
    Residues out{{5}, {6}};
    expectLoggedThrow<algochain::ProcessingFatalError>(
        [&] { ProcFindPhaseResidues(4, 4, 0).apply(&out, phase.data(), zv::memory_tag::host); },
        "Phase residues can only be found on device memory");
    EXPECT_EQ(std::get<0>(out), std::vector<int>{5});
    expectLoggedThrow<zv::LogicError>([] { ProcFindPhaseResidues(4, 4, -1); },
                                      "Phase residues: the border cannot be negative");
}

/// The fringe quality of a rows x cols hologram given by its grey levels; the whole spectrum is
/// kept (a radius beyond every frequency), so the filtered hologram is the hologram.
double quality(int rows, int cols, const std::function<float(int)>& grey)
{
    std::vector<float2> hologram(static_cast<std::size_t>(rows) * cols);
    for (std::size_t i = 0; i < hologram.size(); ++i)
        hologram[i] = make_float2(grey(static_cast<int>(i)), 0.0f);
    DeviceVectorWrapper<float2> spectrum(hologram);
    const ProcFFT fft(std::vector<int>{rows, cols}, ProcFFT::Forward, {0.0, 0.0});
    fft.apply(spectrum.data(), spectrum.data(), 1.0f);
    double result = -1;
    const ProcFringeQualityEstimator estimator(rows, cols, 100000, 5, 95);
    const ProcFringeQualityEstimator copy = estimator;
    copy.apply(&result, spectrum.data(), {3, 5});
    return result;
}

TEST_F(QualityMeasuresTest, FringeQualityIsThePercentileSpread)
{
    EXPECT_DOUBLE_EQ(quality(64, 64, [](int i) { return static_cast<float>(i % 256); }), (243.0 - 12.0) / 255.0);
    EXPECT_DOUBLE_EQ(quality(32, 48, [](int) { return 117.0f; }), 0.0);
    // Negative intensities count as 0 and those above 255 as 255: half of each spans all.
    EXPECT_DOUBLE_EQ(quality(32, 32, [](int i) { return i % 2 ? -40.0f : 900.0f; }), 1.0);
}

/// The grey level at each percentile 1 .. 100 of the filtered hologram, worked out the plain
/// way: the masked spectrum transformed back whole, its real parts over rows * cols rounded
/// half up into 0 .. 255, the first level whose share of samples at or below reaches p.
std::vector<int> plainLevels(const DeviceVectorWrapper<float2>& spectrum, int rows, int cols, int radius,
                             const std::array<int, 2>& carrier)
{
    const ProcFringeQualityEstimatorData data(rows, cols, radius, 0, 100);
    DeviceVectorWrapper<float2> filtered(static_cast<std::size_t>(rows) * cols);
    ApplyFringeQualityMask(filtered.data(), spectrum.data(), carrier.data(), &data);
    const ProcFFT inverse(std::vector<int>{rows, cols}, ProcFFT::Backward, {0.0, 0.0});
    inverse.apply(filtered.data(), filtered.data(), 1.0f);
    std::array<long long, 256> counts{};
    const std::size_t n = static_cast<std::size_t>(rows) * cols;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = std::clamp(static_cast<double>(filtered[i].x) / static_cast<double>(n), 0.0, 255.0);
        ++counts[static_cast<std::size_t>(std::floor(v + 0.5))];
    }
    std::vector<int> levels;
    for (int p = 1; p <= 100; ++p) {
        long long atOrBelow = 0;
        int k = 0;
        for (; k < 256; ++k) {
            atOrBelow += counts[static_cast<std::size_t>(k)];
            if (static_cast<double>(atOrBelow) / static_cast<double>(n) >= p / 100.0)
                break;
        }
        levels.push_back(k);
    }
    return levels;
}

TEST_F(QualityMeasuresTest, FringeQualityPercentilesAreThoseOfThePlainInverse)
{
    // Spectra of complex fields, so that the spectrum is not that of a real hologram and only
    // the real part of the inverse counts; fringes off the centre, asymmetric carriers, an odd
    // column count beside even ones, and narrow discs on tall spectra, whose few rows are
    // transformed by lines. With 0 as low percentile the quality is the level at the
    // high one: every percentile is compared.
    for (const auto& [rows, cols, carrier, radius] :
         {std::tuple{48, 64, std::array{7, -12}, 120}, std::tuple{60, 40, std::array{-9, 5}, 200},
          std::tuple{36, 45, std::array{4, 9}, 150}, std::tuple{128, 40, std::array{-21, 6}, 40},
          std::tuple{160, 50, std::array{30, -7}, 30}}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
        std::mt19937 gen(41);
        std::uniform_real_distribution<float> noise(-20.0f, 20.0f);
        std::vector<float2> field(static_cast<std::size_t>(rows) * cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const double fringe =
                    2.0 * std::numbers::pi * (carrier[0] * r / double(rows) + carrier[1] * c / double(cols));
                const double blob =
                    std::exp(-((r - 0.3 * rows) * (r - 0.3 * rows) + (c - 0.7 * cols) * (c - 0.7 * cols)) / 60.0);
                field[static_cast<std::size_t>(r) * cols + c] = make_float2(
                    static_cast<float>(120.0 + 90.0 * std::cos(fringe + 2.0 * blob) + 40.0 * blob) + noise(gen),
                    static_cast<float>(60.0 * std::sin(fringe)) + noise(gen));
            }
        DeviceVectorWrapper<float2> spectrum(field);
        const ProcFFT forward(std::vector<int>{rows, cols}, ProcFFT::Forward, {0.0, 0.0});
        forward.apply(spectrum.data(), spectrum.data(), 1.0f);
        const auto expected = plainLevels(spectrum, rows, cols, radius, carrier);
        EXPECT_GT(expected[94] - expected[4], 40);
        for (int p = 1; p <= 100; ++p) {
            const ProcFringeQualityEstimator estimator(rows, cols, radius, 0, p);
            double quality = -1;
            estimator.apply(&quality, spectrum.data(), carrier);
            // A sample within rounding of a level's edge may land on either side of it.
            EXPECT_NEAR(quality * 255.0, expected[static_cast<std::size_t>(p - 1)], 1.0 + 1e-9) << p;
        }
    }
}

TEST_F(QualityMeasuresTest, FringeMaskKeepsTheCentralAndBothSideLobes)
{
    // 16 x 16: a frequency step is 64 in the 1024-grid unit; radius 100 keeps offsets with
    // 64^2 (du^2 + dv^2) < 100^2, that is du^2 + dv^2 <= 2.
    const ProcFringeQualityEstimatorData data(16, 16, 100, 5, 95);
    const DeviceVectorWrapper<float2> spectrum(std::vector<float2>(256, make_float2(1, -1)));
    DeviceVectorWrapper<float2> out(256);
    const int carrier[2] = {5, -3};
    ApplyFringeQualityMask(out.data(), spectrum.data(), carrier, &data);
    for (int u = 0; u < 16; ++u) {
        for (int v = 0; v < 16; ++v) {
            const int su = u > 8 ? u - 16 : u;
            const int sv = v > 8 ? v - 16 : v;
            auto near = [](int a, int b) { return a * a + b * b <= 1 || (a * a + b * b == 2); };
            const bool kept = near(su, sv) || near(su - 5, sv + 3) || near(su + 5, sv - 3);
            EXPECT_EQ(out[u * 16 + v].x, kept ? 1.0f : 0.0f) << u << "," << v;
        }
    }
}

TEST_F(QualityMeasuresTest, FringeMaskAtTheDiscsEdgeIsThatOfTheRoundedDistance)
{
    // Radii that samples reach within rounding (3 steps of 1024 / 48 make 64, 5 steps of
    // 1024 / 40 make 128) or just miss (steps (3, 1) of 1024 / 48 lie at 0.992 of 68),
    // off-centre carriers of both signs: a sample is kept when the rounded root of its rounded
    // squared distance to a disc's centre is below the radius.
    for (const auto& [rows, cols, radius, carrier] :
         {std::tuple{48, 48, 64, std::array{7, -5}}, std::tuple{48, 48, 68, std::array{-9, 4}},
          std::tuple{40, 60, 128, std::array{-6, 11}}}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
        const ProcFringeQualityEstimatorData data(rows, cols, radius, 5, 95);
        const std::size_t n = static_cast<std::size_t>(rows) * cols;
        std::vector<float2> samples(n);
        for (std::size_t i = 0; i < n; ++i)
            samples[i] = make_float2(static_cast<float>(i + 1), 2.0f);
        const DeviceVectorWrapper<float2> spectrum(samples);
        DeviceVectorWrapper<float2> out(n);
        ApplyFringeQualityMask(out.data(), spectrum.data(), carrier.data(), &data);
        const float s0 = 1024.0f / static_cast<float>(rows);
        const float s1 = 1024.0f / static_cast<float>(cols);
        const auto inside = [&](int a, int b) {
            return std::sqrt((s0 * s0 * static_cast<float>(a)) * static_cast<float>(a)
                             + (s1 * s1 * static_cast<float>(b)) * static_cast<float>(b))
                   < static_cast<float>(radius);
        };
        int kept = 0;
        for (int u = 0; u < rows; ++u) {
            for (int v = 0; v < cols; ++v) {
                const int su = u > rows / 2 ? u - rows : u;
                const int sv = v > cols / 2 ? v - cols : v;
                const bool keep = inside(su, sv) || inside(su - carrier[0], sv - carrier[1])
                                  || inside(su + carrier[0], sv + carrier[1]);
                kept += keep ? 1 : 0;
                const std::size_t i = static_cast<std::size_t>(u) * cols + v;
                ASSERT_EQ(out[i].x, keep ? samples[i].x : 0.0f) << u << "," << v;
                ASSERT_EQ(out[i].y, keep ? 2.0f : 0.0f) << u << "," << v;
            }
        }
        EXPECT_GT(kept, 60);
    }
}

TEST_F(QualityMeasuresTest, FringeMaskOfAWholeOrEmptyPlaneWritesEverySample)
{
    // A radius beyond the plane keeps every sample, a radius of 0 none; what out held before is
    // overwritten either way.
    for (const auto& [radius, kept] : {std::pair{5000, true}, std::pair{0, false}}) {
        SCOPED_TRACE(radius);
        const ProcFringeQualityEstimatorData data(12, 20, radius, 5, 95);
        std::vector<float2> samples(240);
        for (int i = 0; i < 240; ++i)
            samples[i] = make_float2(static_cast<float>(i + 1), -1.0f);
        const DeviceVectorWrapper<float2> spectrum(samples);
        DeviceVectorWrapper<float2> out(std::vector<float2>(240, make_float2(7, 7)));
        const int carrier[2] = {-5, 9};
        ApplyFringeQualityMask(out.data(), spectrum.data(), carrier, &data);
        for (int i = 0; i < 240; ++i) {
            ASSERT_EQ(out[i].x, kept ? samples[i].x : 0.0f) << i;
            ASSERT_EQ(out[i].y, kept ? -1.0f : 0.0f) << i;
        }
    }
}

} // namespace
} // namespace zv::test
