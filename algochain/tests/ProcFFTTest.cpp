/*
 * Tests ProcFFT on the device against results worked out on the host, then its reaction to bad
 * shapes and failing CUDA calls. The numeric tests upload samples, apply a transform to raw device
 * pointers and copy the result back for comparison. The failure tests arm an error for a named
 * library call through the fixture, then check the exception, the log and the device memory still
 * in use. An armed error must be set after the setup that has to succeed and before the call that
 * should fail.
 */
#include "proc/fourier_transform/TukeyWindow.h"

#include <algochain/ProcessingFatalError.h>
#include <algochain/proc/cuda/CudaException.h>
#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/fourier_transform/ProcFFT.h>
#include <algochain/testing/GpuFixture.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using algochain::ProcessingFatalError;
using Extents = std::vector<int>;

// Multiplies in std::size_t so that large extents do not overflow int; an empty list gives 1.
std::size_t product(const Extents& extents)
{
    std::size_t n = 1;
    for (int e : extents)
        n *= static_cast<std::size_t>(e);
    return n;
}

// The fixed seed makes runs repeatable. The offsets move x to about -0.5 to 1.5 and y to about
// -1.25 to 0.75, so the mean is clearly not zero and a taper toward zero would not pass for one
// toward the mean.
std::vector<float2> randomSamples(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float2> v(n);
    for (auto& c : v)
        c = float2{dist(gen) + 0.5f, dist(gen) - 0.25f};
    return v;
}

// A failed ASSERT leaves this helper but not the calling test, which carries on. A tolerance of 0
// demands equal values.
void expectNear(const std::vector<float2>& actual, const std::vector<float2>& expected, float tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i].x, expected[i].x, tolerance) << "at " << i;
        ASSERT_NEAR(actual[i].y, expected[i].y, tolerance) << "at " << i;
    }
}

std::vector<float2> hostCopy(const DeviceVectorWrapper<float2>& device)
{
    std::vector<float2> host;
    device.copyTo(host);
    return host;
}

using ProcFFTTest = GpuFixture;

TEST_F(ProcFFTTest, ForwardThenScaledBackwardGivesTheInputBack)
{
    for (const Extents& extents : {Extents{12}, Extents{6, 10}, Extents{4, 6, 5}}) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(::testing::Message() << extents.size() << "-D, in place " << inPlace);
            // The transforms are unnormalised, so forward followed by backward multiplies each
            // sample by n. Passing n as the backward factor divides that out: 60 for the 6 by 10
            // shape.
            const std::size_t n = product(extents);
            const std::vector<double> noWindow(extents.size(), 0.0);
            const ProcFFT forward(extents, ProcFFT::Forward, noWindow);
            const ProcFFT backward(extents, ProcFFT::Backward, noWindow);
            const auto input = randomSamples(n, static_cast<unsigned>(n));
            DeviceVectorWrapper<float2> in(input);
            DeviceVectorWrapper<float2> spectrum(n);
            // The backward step runs in place on the target in both cases; inPlace decides whether
            // the forward step overwrites its input.
            float2* target = inPlace ? in.data() : spectrum.data();
            forward.apply(target, in.data(), 1.0f);
            backward.apply(target, target, static_cast<float>(n));
            expectNear(inPlace ? hostCopy(in) : hostCopy(spectrum), input, 1e-5f);
            // An out-of-place transform must leave its source untouched, hence the zero tolerance.
            if (!inPlace)
                expectNear(hostCopy(in), input, 0.0f);
        }
    }
}

TEST_F(ProcFFTTest, ForwardUsesTheNegativeExponentAndBackwardThePositive)
{
    constexpr int n = 8;
    std::vector<float2> delta(n, float2{0, 0});
    // An impulse at index 1 exposes the sign of the exponent, while one at index 0 would give 1
    // everywhere for both directions. At k = 2 the output is (0, -1) forward and (0, 1) backward.
    delta[1] = float2{1, 0};
    for (auto [dir, sign] : {std::pair{ProcFFT::Forward, -1.0}, std::pair{ProcFFT::Backward, 1.0}}) {
        SCOPED_TRACE(sign);
        DeviceVectorWrapper<float2> data(delta);
        ProcFFT(Extents{n}, dir, {0.0}).apply(data.data(), data.data(), 1.0f);
        const auto out = hostCopy(data);
        for (int k = 0; k < n; ++k) {
            const auto expected = std::polar(1.0, sign * 2 * std::numbers::pi * k / n);
            EXPECT_NEAR(out[k].x, expected.real(), 1e-6) << k;
            EXPECT_NEAR(out[k].y, expected.imag(), 1e-6) << k;
        }
    }
}

TEST_F(ProcFFTTest, WindowTapersTheBordersTowardTheMean)
{
    const Extents extents{8, 10};
    const std::vector<double> fractions{0.5, 0.25};
    const std::size_t n = product(extents);
    const auto input = randomSamples(n, 21);
    std::complex<double> sum;
    for (const auto& v : input)
        sum += std::complex<double>(v.x, v.y);
    const float2 mean{static_cast<float>(sum.real() / n), static_cast<float>(sum.imag() / n)};
    const auto weights = algochain::tukeyWindow2D(extents[0], extents[1], fractions[0], fractions[1]);
    std::vector<float2> expected(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The weight blends between sample and mean: 1 keeps the sample, 0 replaces it with the
        // mean, and 0.25 moves it three quarters of the way there.
        const float keep = 1 - weights[i];
        expected[i] = float2{input[i].x + keep * (mean.x - input[i].x), input[i].y + keep * (mean.y - input[i].y)};
    }
    // Border rows and columns become the mean; where the weight is 1 the sample stays.
    EXPECT_EQ(weights[0], 0.0f);
    // Samples are stored row by row, so row 4, column 5 of the 8 by 10 shape is index 45.
    EXPECT_EQ(weights[4 * 10 + 5], 1.0f);

    const ProcFFT windowed(extents, ProcFFT::Forward, fractions);
    // The inverse has no window, so going back yields the tapered samples themselves, which can be
    // compared with the host calculation.
    const ProcFFT inverse(extents, ProcFFT::Backward, {0.0, 0.0});
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace);
        DeviceVectorWrapper<float2> in(input);
        DeviceVectorWrapper<float2> out(n);
        float2* target = inPlace ? in.data() : out.data();
        windowed.apply(target, in.data(), 1.0f);
        inverse.apply(target, target, static_cast<float>(n));
        const auto result = inPlace ? hostCopy(in) : hostCopy(out);
        expectNear(result, expected, 1e-5f);
        EXPECT_NEAR(result[0].x, mean.x, 1e-5f);
        EXPECT_NEAR(result[0].y, mean.y, 1e-5f);
    }
}

TEST_F(ProcFFTTest, TukeyWindowFollowsTheRaisedCosine)
{
    EXPECT_EQ(algochain::tukeyWindow1D(5, 0.0), std::vector<float>(5, 1.0f));
    // Half of 8 samples is a rise of 4: 0 at index 0, 0.5 halfway at index 2, 1 at index 4. The
    // fall starts right after that, with index 5 at 0.5 * (0.7071 + 1), about 0.854.
    const auto w = algochain::tukeyWindow1D(8, 0.5);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[2], 0.5f, 1e-7f);
    EXPECT_EQ(w[4], 1.0f);
    EXPECT_NEAR(w[5], 0.5f * (std::cos(std::numbers::pi / 4) + 1), 1e-6f);
    // One sample: no taper position falls on it below a fraction of 1.
    EXPECT_EQ(algochain::tukeyWindow1D(1, 0.5), std::vector<float>{1.0f});
    // An axis without taper contributes a factor of 1 everywhere.
    const auto wB = algochain::tukeyWindow1D(3, 0.5);
    const auto w3 = algochain::tukeyWindow3D(2, 3, 4, 0.0, 0.5, 0.0);
    for (std::size_t i = 0; i < w3.size(); ++i)
        EXPECT_EQ(w3[i], wB[(i / 4) % 3]) << i;
}

TEST_F(ProcFFTTest, FactorDividesOnlyWhenItDiffersFromOneByMoreThanAThousandth)
{
    // The transform of a unit impulse at 0 is 1 everywhere.
    for (auto [factor, expected] : {std::pair{1.0005f, 1.0f}, std::pair{1.002f, 1.0f / 1.002f}}) {
        SCOPED_TRACE(factor);
        std::vector<float2> impulse(16, float2{0, 0});
        impulse[0] = float2{1, 0};
        DeviceVectorWrapper<float2> data(impulse);
        ProcFFT(Extents{4, 4}, ProcFFT::Forward, {0, 0}).apply(data.data(), data.data(), factor);
        for (const auto& v : hostCopy(data)) {
            EXPECT_EQ(v.x, expected);
            EXPECT_EQ(v.y, 0.0f);
        }
    }
}

TEST_F(ProcFFTTest, ArrayShapesBuildTheSameTransform)
{
    const auto input = randomSamples(6 * 10, 3);
    DeviceVectorWrapper<float2> a(input);
    DeviceVectorWrapper<float2> b(input);
    // The uneven window and the factor of 2 would show a constructor that swapped the axes or lost
    // the fractions.
    ProcFFT(Extents{6, 10}, ProcFFT::Forward, {0.25, 0.0}).apply(a.data(), a.data(), 2.0f);
    ProcFFT(std::array<std::size_t, 2>{6, 10}, ProcFFT::Forward, {0.25, 0.0}).apply(b.data(), b.data(), 2.0f);
    expectNear(hostCopy(a), hostCopy(b), 0.0f);
}

// One rejected shape. The message must equal the exception text and also end the log line; the
// name becomes part of the test name, so it has to be a valid identifier piece.
struct BadShape
{
    std::string name;
    Extents extents;
    std::vector<double> window;
    std::string message;
};

class ProcFFTShapeTest : public GpuFixture, public ::testing::WithParamInterface<BadShape>
{
};

TEST_P(ProcFFTShapeTest, IsRejectedWithOneLogLineBeforeAnyDeviceWork)
{
    const BadShape& shape = GetParam();
    LogCapture log;
    try {
        ProcFFT fft(shape.extents, ProcFFT::Forward, shape.window);
        ADD_FAILURE() << "no exception";
    } catch (const LogicError& e) {
        EXPECT_EQ(std::string(e.what()), shape.message);
    }
    const auto lines = log.matching("[Algochain");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_TRUE(lines[0].text.ends_with(" " + shape.message + "\r\n"));
    // A shape must be refused before anything is allocated, so nothing may be in use even though
    // the constructor threw.
    EXPECT_EQ(usedDeviceMemory(), 0u);
}

// A NaN compares false with everything, so a range check that merely asks whether a fraction is
// below 0 or above 1 would let it through.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// TooManySamples has extents that each fit an int, but their product is 2^32, which would wrap to
// 0 in 32 bits. The count therefore has to be checked in a wider type.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ProcFFTShapeTest,
    ::testing::Values(
        BadShape{"FourExtents", {2, 2, 2, 2}, {0, 0, 0, 0}, "FFT dimensionality greater than 3 not supported"},
        BadShape{"NoExtent", {}, {}, "FFT dimensionality greater than 3 not supported"},
        BadShape{"FewerFractions", {4, 4, 4}, {0, 0}, "inconsistant number of dimentions"},
        BadShape{"ZeroExtent", {4, 0}, {0, 0}, "FFT extents must be positive"},
        BadShape{"NegativeExtent", {-3}, {0}, "FFT extents must be positive"},
        BadShape{"TooManySamples", {2048, 2048, 1024}, {0, 0, 0}, "FFT size exceeds 2147483647 samples"},
        BadShape{"NaNFraction", {8}, {NaN}, "FFT window fractions must lie between 0 and 1"},
        BadShape{"FractionAboveOne", {8, 8}, {0.1, 1.5}, "FFT window fractions must lie between 0 and 1"},
        BadShape{"NegativeFraction", {8}, {-0.1}, "FFT window fractions must lie between 0 and 1"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ProcFFTTest, ShapeExtentBeyondIntIsRejected)
{
    // 2^32 would become 0 if narrowed to a 32-bit int, so the range has to be checked before the
    // conversion.
    EXPECT_THROW(ProcFFT(std::array<std::size_t, 1>{std::size_t(1) << 32}, ProcFFT::Forward, {0.0}), LogicError);
}

TEST_F(ProcFFTTest, FailedPlanIsThrownAtConstruction)
{
    // Each dimensionality creates its plan through a different cuFFT function, so each needs its
    // own armed failure. The nonzero fractions request a window, and one left behind after the
    // throw would show up in the memory check.
    for (const auto& [extents, call] : {std::pair{Extents{8}, "cufftPlan1d"}, std::pair{Extents{4, 4}, "cufftPlan2d"},
                                        std::pair{Extents{2, 2, 2}, "cufftPlan3d"}}) {
        SCOPED_TRACE(call);
        LogCapture log;
        failFftCalls(CUFFT_ALLOC_FAILED, call);
        try {
            ProcFFT fft(extents, ProcFFT::Forward, std::vector<double>(extents.size(), 0.25));
            ADD_FAILURE() << "no exception";
        } catch (const CudaException& e) {
            EXPECT_NE(std::string(e.what()).find("Error description: cufft error\n/ProcFFT.cpp@"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(": code = 2."), std::string::npos);
        }
        EXPECT_EQ(log.matching("cufft error").size(), 1u);
        EXPECT_EQ(usedDeviceMemory(), 0u);
    }
}

TEST_F(ProcFFTTest, FailedExecutionIsReportedAndTheStepStaysUsable)
{
    const ProcFFT fft(Extents{4, 4}, ProcFFT::Forward, {0, 0});
    DeviceVectorWrapper<float2> data(16, float2{1, 0});
    // Armed after construction, so the plan exists and the execution is what fails. The second
    // apply succeeds without disarming, so the test relies on the error striking once.
    failFftCalls(CUFFT_EXEC_FAILED, "cufftExecC2C");
    LogCapture log;
    try {
        fft.apply(data.data(), data.data(), 1.0f);
        ADD_FAILURE() << "no exception";
    } catch (const ProcessingFatalError& e) {
        EXPECT_NE(std::string(e.what()).find("cufft error"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(": code = 6."), std::string::npos);
    }
    EXPECT_EQ(log.matching("[Algochain").size(), 1u);

    fft.apply(data.data(), data.data(), 1.0f);
    // The zero-frequency term is the sum of the 16 unit samples. Getting 16 also shows that the
    // failed attempt left the in-place data unchanged.
    EXPECT_EQ(data[0].x, 16.0f);
}

TEST_F(ProcFFTTest, FailedCopyOfTheInputIsReported)
{
    const ProcFFT fft(Extents{8}, ProcFFT::Backward, {0});
    DeviceVectorWrapper<float2> in(8, float2{1, 0});
    // A separate output makes apply copy the input across first, which is the call armed to fail;
    // 700 is the code of cudaErrorIllegalAddress.
    DeviceVectorWrapper<float2> out(8);
    failRuntimeCalls(cudaErrorIllegalAddress, "cudaMemcpyAsync");
    try {
        fft.apply(out.data(), in.data(), 1.0f);
        ADD_FAILURE() << "no exception";
    } catch (const ProcessingFatalError& e) {
        EXPECT_NE(std::string(e.what()).find("(700)."), std::string::npos) << e.what();
    }
    // cudaGetLastError also clears the error it returns, so one left pending here would be blamed
    // on a later, unrelated call.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the reported failure does not linger";
}

TEST_F(ProcFFTTest, FailedPlanDestructionIsOnlyLogged)
{
    LogCapture log;
    {
        const ProcFFT fft(Extents{4}, ProcFFT::Forward, {0.5});
        failFftCalls(CUFFT_INVALID_PLAN, "cufftDestroy");
    }
    EXPECT_EQ(log.matching("Error description: cufft error").size(), 1u);
    EXPECT_TRUE(log.contains(": code = 1.", spdlog::level::err));
    EXPECT_EQ(usedDeviceMemory(), 0u) << "the window is freed all the same";
}

} // namespace
} // namespace zv::test
