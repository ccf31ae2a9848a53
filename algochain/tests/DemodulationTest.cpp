#include "Holograms.h"

#include <algochain/proc/cuda/DeviceMem.h>
#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/demodulation/ProcDemodulate.h>
#include <algochain/proc/demodulation/ProcDetectCarrierWave.h>
#include <algochain/testing/GpuFixture.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace zv::test {
namespace {

using DemodulationTest = GpuFixture;

constexpr float PI = std::numbers::pi_v<float>;

std::array<int, 2> detect(const std::vector<float2>& spectrum, int rows, int cols, int radius)
{
    const DeviceVectorWrapper<float2> device(spectrum);
    std::array<int, 2> carrier{99, 99};
    algochain::ProcDetectCarrierWave(rows, cols, radius).apply(carrier.data(), device.data());
    std::array<int, 2> unmasked{99, 99};
    detect_carrier_wave(unmasked.data(), device.data(), rows, cols, radius);
    EXPECT_EQ(unmasked, carrier) << "the step's precomputed mask and the free function agree";
    return carrier;
}

/// An 8 x 8 spectrum of small values with the given samples set.
std::vector<float2> spectrum8(const std::vector<std::pair<int, float2>>& samples)
{
    std::vector<float2> spectrum(64, make_float2(0.01f, 0.0f));
    for (const auto& [index, value] : samples)
        spectrum[index] = value;
    return spectrum;
}

TEST_F(DemodulationTest, DetectionFindsTheSignedCarrierOfAHologram)
{
    for (const auto& [k0, k1] : {std::pair{-120, 200}, std::pair{150, 90}}) {
        SCOPED_TRACE(std::to_string(k0) + "," + std::to_string(k1));
        const auto spectrumOwner = hologramSpectrum(1024, k0, k1);
        std::array<int, 2> carrier{};
        algochain::ProcDetectCarrierWave(1024, 1024, 64).apply(carrier.data(), spectrumOwner->data());
        EXPECT_EQ(carrier, (std::array{k0, k1}));
    }
}

TEST_F(DemodulationTest, DetectionRulesOnASmallSpectrum)
{
    // In the 1024-grid unit one step of an 8-sample axis is 128.
    const float2 big = make_float2(10, 0);
    const float2 second = make_float2(0, -5);
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float2>> samples;
        int radius;
        std::array<int, 2> expected;
    };
    const std::vector<Case> cases{
        {"last row is -1", {{7 * 8 + 3, big}}, 64, {-1, 3}},
        {"rows / 2 stays positive", {{4 * 8 + 0, big}}, 64, {4, 0}},
        {"diagonal excluded", {{1 * 8 + 7, big}, {2 * 8 + 1, second}}, 64, {2, 1}},
        {"conjugate half excluded", {{7 * 8 + 7, big}, {2 * 8 + 1, second}}, 64, {2, 1}},
        {"central disc excluded", {{0 * 8 + 1, big}, {2 * 8 + 1, second}}, 200, {2, 1}},
        {"no admissible sample: global maximum", {{7 * 8 + 7, big}, {2 * 8 + 1, second}}, 100000, {-1, -1}},
        {"equal moduli: smaller index", {{2 * 8 + 1, make_float2(3, 4)}, {1 * 8 + 2, make_float2(0, -5)}}, 64, {1, 2}},
        {"equal moduli in a row: the first",
         {{2 * 8 + 3, make_float2(0, 5)}, {2 * 8 + 1, make_float2(-5, 0)}},
         64,
         {2, 1}},
        {"an infinite modulus", {{3 * 8 + 1, big}, {2 * 8 + 2, make_float2(-INFINITY, 1)}}, 64, {2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect(spectrum8(c.samples), 8, 8, c.radius), c.expected);
    }
}

TEST_F(DemodulationTest, DetectionAgreesWithTheFreeFunctionOnSpectraWithTiesAndNaN)
{
    // Moduli from a few values only, so that many samples tie, some infinite or NaN; detect()
    // checks the step against the free function, which ranks every sample in turn.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> level(0, 6);
    std::uniform_int_distribution<int> special(0, 200);
    for (const auto& [rows, cols, radius] :
         {std::tuple{37, 53, 64}, std::tuple{64, 64, 300}, std::tuple{16, 200, 64}, std::tuple{8, 8, 100000}}) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(::testing::Message() << rows << " x " << cols << ", round " << round);
            std::vector<float2> spectrum(static_cast<std::size_t>(rows) * cols);
            for (float2& z : spectrum) {
                const int s = special(random);
                const float m = static_cast<float>(level(random));
                z = s == 0 ? make_float2(INFINITY, 0)
                           : (s == 1 && round >= 2 ? make_float2(NAN, 1) : make_float2(0, -m));
            }
            detect(spectrum, rows, cols, radius);
        }
    }
}

TEST_F(DemodulationTest, DetectionSeesABrightSampleAtEveryPosition)
{
    // One bright sample over a dim, uneven background, at every position in turn, on two sizes
    // with odd and even extents: an admissible one is found wherever it lies in its row, an
    // inadmissible one loses to the brightest admissible background sample (as the free
    // function, which ranks every sample, says). The tall one's rows are searched in several
    // bands, the last one shorter.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> dim(0.0f, 1.0f);
    for (const auto& [rows, cols, radius] : {std::tuple{12, 16, 150}, std::tuple{9, 14, 120}, std::tuple{41, 6, 100}}) {
        std::vector<float2> background(static_cast<std::size_t>(rows) * cols);
        for (float2& z : background)
            z = make_float2(dim(random), -dim(random));
        std::vector<unsigned char> admissible(background.size());
        {
            DeviceVectorWrapper<unsigned char> mask(background.size());
            zv::isInDetectCarrierWaveMask(mask.data(), rows, cols, radius);
            mask.copyTo(admissible);
        }
        for (int i = 0; i < rows * cols; ++i) {
            SCOPED_TRACE(::testing::Message() << rows << " x " << cols << ", sample " << i);
            auto spectrum = background;
            spectrum[static_cast<std::size_t>(i)] = make_float2(-3.0f, 4.0f);
            const auto found = detect(spectrum, rows, cols, radius);
            const int u = i / cols;
            const int v = i % cols;
            const std::array<int, 2> at{u > rows / 2 ? u - rows : u, v > cols / 2 ? v - cols : v};
            EXPECT_EQ(found == at, admissible[static_cast<std::size_t>(i)] != 0);
        }
    }
}

TEST_F(DemodulationTest, MaskMarksTheAdmissibleHalfPlaneOutsideTheDisc)
{
    DeviceVectorWrapper<unsigned char> mask(6 * 8, 7);
    zv::isInDetectCarrierWaveMask(mask.data(), 6, 8, 200);
    std::vector<unsigned char> bytes;
    mask.copyTo(bytes);
    for (int u = 0; u < 6; ++u) {
        for (int v = 0; v < 8; ++v) {
            const int su = u > 3 ? u - 6 : u;
            const int sv = v > 4 ? v - 8 : v;
            const double f0 = 1024.0 / 6 * su;
            const double f1 = 1024.0 / 8 * sv;
            const bool admissible = std::hypot(f0, f1) >= 200 && f0 + f1 > 1e-3;
            EXPECT_EQ(bytes[u * 8 + v], admissible ? 1 : 0) << u << "," << v;
        }
    }
}

TEST_F(DemodulationTest, RecoversTheObjectPhaseOfAHologram)
{
    const int n = 1024;
    const int k0 = -120;
    const int k1 = 200;
    auto spectrumOwner = hologramSpectrum(n, k0, k1);
    auto& spectrum = *spectrumOwner;
    DeviceMem mem;
    const ProcDemodulate demodulate(n, n, 512, 512, 0.0625f, mem);
    demodulate.apply(spectrum.data(), spectrum.data(), {double(k0), double(k1), 100.0}, {k0, k1});
    std::vector<float2> field;
    spectrum.copyTo(field);

    // The 512 x 512 field samples every second hologram pixel; its phase is the object phase
    // (the reference is plane, so no offset), within 0.02 rad away from the taper's ringing.
    float worst = 0;
    for (int r = 16; r < 496; ++r) {
        for (int c = 16; c < 496; ++c) {
            const std::complex<float> z(field[r * 512 + c].x, field[r * 512 + c].y);
            const float expected = objectPhase(2.0f * r, 2.0f * c, n);
            worst = std::max(worst, std::abs(std::arg(z * std::polar(1.0f, -expected))));
        }
    }
    EXPECT_LT(worst, 0.02f);
}

TEST_F(DemodulationTest, BlockIsDividedByTheIntegerSizeQuotient)
{
    DeviceMem mem;
    std::mt19937 gen(4);
    std::uniform_real_distribution<float> dist(-3, 3);
    // A lone sample at the carrier becomes the constant value / ((8 * 8) / (c * d)): 4 for a
    // 4 x 4 block, 7 (not 64 / 9) for a 3 x 3 one. An earlier call with other data must leave
    // nothing behind in the row and column an odd block leaves open.
    for (const auto& [c, d, divisor] : {std::tuple{4, 4, 4.0f}, std::tuple{3, 3, 7.0f}, std::tuple{8, 5, 1.0f}}) {
        SCOPED_TRACE(std::to_string(c) + "x" + std::to_string(d));
        const ProcDemodulate demodulate(8, 8, c, d, 0.0625f, mem);
        std::vector<float2> noise(64);
        for (auto& z : noise)
            z = make_float2(dist(gen), dist(gen));
        DeviceVectorWrapper<float2> data(noise);
        demodulate.apply(data.data(), data.data(), {0.0, 0.0, 5000.0}, {0, 0});

        std::vector<float2> spectrum(64, make_float2(0, 0));
        spectrum[2 * 8 + 7] = make_float2(28, -14); // signed frequency (2, -1)
        DeviceVectorWrapper<float2> in(spectrum);
        DeviceVectorWrapper<float2> out(64, make_float2(9, 9));
        demodulate.apply(out.data(), in.data(), {2.0, -1.0, 300.0}, {2, -1});
        for (int i = 0; i < c * d; ++i) {
            EXPECT_NEAR(out[i].x, 28 / divisor, 1e-5f) << i;
            EXPECT_NEAR(out[i].y, -14 / divisor, 1e-5f) << i;
        }
        for (int i = c * d; i < 64; ++i) {
            EXPECT_EQ(out[i].x, 9.0f) << "past the block out keeps what it held: " << i;
            EXPECT_EQ(out[i].y, 9.0f) << i;
        }
    }
}

TEST_F(DemodulationTest, BlockIsTheWindowedSpectrumAroundTheCarrier)
{
    // Random spectra, off-centre carriers of both signs, three sizes: the block, read back through
    // a forward transform, holds the input samples around the carrier (signed output frequency f
    // takes input frequency f + carrier) inside the window, divided by the size quotient, and 0
    // outside it; the taper's ring between is left out. Whole rows lie outside the window. The
    // last size's window is centred beside the carrier, and its 20 columns are not a whole
    // number of the transform's chunks.
    DeviceMem mem;
    std::mt19937 gen(8);
    std::uniform_real_distribution<float> dist(-3, 3);
    for (const auto& [a, b, c, d, k0, k1, radius, w0, w1] :
         {std::tuple{48, 64, 24, 32, -7, 11, 150, -7, 11}, std::tuple{40, 30, 20, 16, 5, -4, 180, 5, -4},
          std::tuple{64, 60, 32, 20, -9, 13, 200, -8, 11}}) {
        SCOPED_TRACE(std::to_string(a) + "x" + std::to_string(b));
        std::vector<float2> spectrum(static_cast<std::size_t>(a) * b);
        for (auto& z : spectrum)
            z = make_float2(dist(gen), dist(gen));
        const DeviceVectorWrapper<float2> in(spectrum);
        DeviceVectorWrapper<float2> out(static_cast<std::size_t>(c) * d);
        const ProcDemodulate demodulate(a, b, c, d, 0.0625f, mem);
        demodulate.apply(out.data(), in.data(), {double(w0), double(w1), double(radius)}, {k0, k1});
        const ProcFFT forward(std::vector<int>{c, d}, ProcFFT::Forward, {0.0, 0.0});
        forward.apply(out.data(), out.data(), static_cast<float>(c * d));
        const float divisor = static_cast<float>((a * b) / (c * d));
        int inside = 0;
        int outsideRows = 0;
        // The signed input frequency of input index i on an axis of n.
        const auto signedOf = [](int i, int n) { return i > n / 2 ? i - n : i; };
        for (int r = 0; r < c; ++r) {
            const int fr = r < c / 2 ? r : r - c;
            const int u = ((fr + k0) % a + a) % a;
            const double rowDistance = 1024.0 / a * (signedOf(u, a) - w0);
            outsideRows += std::abs(rowDistance) >= radius ? 1 : 0;
            for (int q = 0; q < d; ++q) {
                const int fq = q < d / 2 ? q : q - d;
                const int v = ((fq + k1) % b + b) % b;
                const double distance = std::hypot(rowDistance, 1024.0 / b * (signedOf(v, b) - w1));
                const float2 got = out[static_cast<std::size_t>(r) * d + q];
                if (distance < radius * (1 - 0.0625 / 2) - 1) {
                    const float2 z = spectrum[static_cast<std::size_t>(u) * b + v];
                    EXPECT_NEAR(got.x, z.x / divisor, 1e-4f) << r << "," << q;
                    EXPECT_NEAR(got.y, z.y / divisor, 1e-4f) << r << "," << q;
                    ++inside;
                } else if (distance >= radius + 1) {
                    EXPECT_NEAR(got.x, 0.0f, 1e-4f) << r << "," << q;
                    EXPECT_NEAR(got.y, 0.0f, 1e-4f) << r << "," << q;
                }
            }
        }
        EXPECT_GT(inside, 20);
        EXPECT_GT(outsideRows, 2);
    }
}

TEST_F(DemodulationTest, ZeroWindowRadiusGivesZeros)
{
    DeviceMem mem;
    auto spectrumOwner = hologramSpectrum(64, 10, 12);
    auto& spectrum = *spectrumOwner;
    const ProcDemodulate demodulate(64, 64, 32, 32, 0.0625f, mem);
    demodulate.apply(spectrum.data(), spectrum.data(), {10.9, 12.2, 0.7}, {10, 12});
    for (int i = 0; i < 32 * 32; ++i) {
        ASSERT_EQ(spectrum[i].x, 0.0f) << i;
        ASSERT_EQ(spectrum[i].y, 0.0f) << i;
    }
}

TEST_F(DemodulationTest, TaperFallsFromOneToZeroAtTheWindowEdge)
{
    // 2-row spectra of 1024 columns: along a row a frequency step is one 1024-grid unit, so the
    // window
    // weight of column v < 512 is that of t = v / radius. With radius 500 and taper 0.0625 the
    // weight is 1 up to t = 0.96875 (v = 484) and 0 from t = 1 (v = 500).
    DeviceMem mem;
    const ProcDemodulate demodulate(2, 1024, 2, 1024, 0.0625f, mem);
    std::vector<float2> ones(2048, make_float2(1, 0));
    // The inverse transform of the windowed spectrum is checked through a forward one.
    DeviceVectorWrapper<float2> data(ones);
    demodulate.apply(data.data(), data.data(), {0.0, 0.0, 500.0}, {0, 0});
    const ProcFFT forward(std::vector<int>{2, 1024}, ProcFFT::Forward, {0.0, 0.0});
    forward.apply(data.data(), data.data(), 2048.0f);
    EXPECT_NEAR(data[484].x, 1.0f, 1e-4f);
    EXPECT_LT(data[492].x, 0.9f);
    EXPECT_GT(data[492].x, 0.1f);
    EXPECT_NEAR(data[500].x, 0.0f, 1e-4f);
    EXPECT_NEAR(data[1024 - 484].x, 1.0f, 1e-4f);
    EXPECT_NEAR(data[1024 - 500].x, 0.0f, 1e-4f);
}

TEST_F(DemodulationTest, LargerOutputIsRefused)
{
    DeviceMem mem;
    for (const auto& [c, d] : {std::pair{9, 8}, std::pair{8, 9}}) {
        expectLoggedThrow<zv::LogicError>(
            [&] { ProcDemodulate(8, 8, c, d, 0.0625f, mem); },
            "Demodulation: output dimensions cannot be larger than the input dimensions.");
    }
    LogCapture log;
    EXPECT_THROW(ProcDemodulate(8, 8, 0, 4, 0.0625f, mem), zv::LogicError);
    EXPECT_EQ(log.matching("Demodulation:").size(), 1u);
}

} // namespace
} // namespace zv::test
