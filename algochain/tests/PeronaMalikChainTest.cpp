/*
 * Compares the Perona-Malik processing chain with a plain double-precision diffusion, on the host
 * and on the device. Test volumes come from bumpyVolume, references from referenceDiffusion and,
 * where sigma is large enough to smooth, a guide from smoothed. A chain settles its place when it
 * is constructed, so the device state has to be set first; onHost and onDevice keep that order.
 * Other tests cover the border, the extents and settings that change nothing, refused parameters
 * and frames without data.
 */
#include "PostProcessingFrames.h"

#include <algochain/proc/filter/GaussianKernel.h>
#include <algochain/proc/fourier_transform/ProcConvolve.h>
#include <algochain/procchain/ProcChainCudaPeronaMalik.h>
#include <algochain/testing/GpuFixture.h>

#include <cuda/Cuda.h>
#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zv::test {
namespace {

using namespace zv::framedata;
using namespace zv::test::frames;
using zv::algochain::ProcChainCudaPeronaMalik;
using zv::algochain::parameters::PeronaMalik;

/// The diffusion written out plainly, in double: inner elements only, both buffers swapped.
template <std::size_t N>
std::vector<float> referenceDiffusion(const std::vector<float>& image, const std::vector<float>& guide,
                                      const std::array<int, N>& dims, const std::array<double, N>& spacing,
                                      int iterations, double dt, double k)
{
    // Row-major strides with the last axis contiguous: extents {7, 8, 9} give {72, 9, 1}.
    std::array<std::ptrdiff_t, N> strides{};
    strides[N - 1] = 1;
    for (int d = static_cast<int>(N) - 2; d >= 0; --d)
        strides[d] = strides[d + 1] * dims[d + 1];
    // The square is formed in double and then rounded to float, so the reference divides by a
    // threshold of single precision.
    const double k2 = static_cast<float>(static_cast<double>(k) * k);
    std::vector<double> previous(image.begin(), image.end());
    // Starts as a copy because border elements are skipped below. Both buffers then hold the input
    // there, and swapping them cannot bring in anything else.
    std::vector<double> next = previous;
    for (int it = 0; it < iterations; ++it) {
        for (std::size_t i = 0; i < image.size(); ++i) {
            bool inner = true;
            std::size_t rest = i;
            for (std::size_t d = 0; d < N; ++d) {
                // Peels off one coordinate per axis. With strides {72, 9, 1}, i = 100 gives 1 with
                // rest 28, then 3 with rest 1, then 1: the element (1, 3, 1), which is inner. An
                // extent below 3 has no inner coordinate.
                const auto coordinate = static_cast<int>(rest / strides[d]);
                rest %= strides[d];
                inner = inner && coordinate > 0 && coordinate < dims[d] - 1;
            }
            if (!inner)
                continue;
            double sum = 0.0;
            for (std::size_t d = 0; d < N; ++d)
                for (const std::ptrdiff_t step : {strides[d], -strides[d]}) {
                    // The image supplies the flow and the guide the conductance, each difference
                    // being divided once by the spacing. With spacing 4, k = 0.01 and the image as
                    // its own guide, a difference of 0.04 gives g = s = 0.01, a conductance of 0.5
                    // and a contribution of 0.005.
                    const double g = (previous[i + step] - previous[i]) / spacing[d];
                    const double s = (guide[i + step] - guide[i]) / spacing[d];
                    sum += 1.0 / (1.0 + s * s / k2) * g;
                }
            // Reads come from previous and writes go to next, so the order in which elements are
            // visited does not matter.
            next[i] = previous[i] + dt * sum;
        }
        // After the swap previous holds the newest step, which is why it is the one returned; with
        // no iterations that is the input.
        std::swap(previous, next);
    }
    return std::vector<float>(previous.begin(), previous.end());
}

/// The smoothed guide as the chain builds it: a normalised Gaussian of the given extents.
std::vector<float> smoothed(const std::vector<float>& image, const std::array<int, 3>& dims,
                            const std::array<int, 3>& kernelDims, float sigma)
{
    const std::array<std::size_t, 3> extents{static_cast<std::size_t>(kernelDims[0]),
                                             static_cast<std::size_t>(kernelDims[1]),
                                             static_cast<std::size_t>(kernelDims[2])};
    std::vector<float> kernel(extents[0] * extents[1] * extents[2]);
    // Sigma is the same number on each axis, whatever the voxel spacing.
    zv::proc::GaussianKernel<3>().apply(kernel.data(), &extents, {sigma, sigma, sigma}, true, zv::memory_tag::host);
    std::vector<float> out(image.size());
    zv::algochain::ProcConvolve<3>().apply(out.data(), image.data(), kernel.data(), dims, kernelDims,
                                           zv::memory_tag::host);
    return out;
}

// Ordered z, y, x. The three extents differ, so mixed-up axes change the result.
const std::array<int, 3> DIMS{7, 8, 9};

std::vector<float> bumpyVolume()
{
    // A ripple in x and y, a step of 0.02 between x = 4 and x = 5 and a slope along z, which gives
    // differences on both sides of the threshold 0.01 used below.
    return volumeValues<float>(DIMS, [](int z, int y, int x) {
        return 1.33f + 0.01f * std::sin(0.9f * x + 0.4f * y) + (x > 4 ? 0.02f : 0.0f) + 0.003f * z;
    });
}

/// Voxels of width and height 0.1 um, depth 0.4 um.
annotations::RIVol anisotropicRecord()
{
    // The record takes width, height, depth, while the references take depth first and divide by
    // the smallest spacing: 0.4, 0.1, 0.1 becomes {4, 1, 1}.
    return riRecord(1e-7, 1e-7, 4e-7);
}

// A failed ASSERT returns from this helper, not from the calling test. The size check comes first
// so that the loop cannot index past the shorter vector.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], tolerance) << i;
}

// Both helpers build a new chain per call, after setting the device state, because a chain keeps
// the place it found at construction.
class PeronaMalikChainTest : public GpuFixture
{
protected:
    /// The chain's result on the host place (no device) and on the device place.
    std::vector<float> onHost(const PeronaMalik& param, const RIVol& volume)
    {
        disableDevice();
        const ProcChainCudaPeronaMalik<RIVol> chain;
        return valuesOf(chain(param, volume));
    }
    std::vector<float> onDevice(const PeronaMalik& param, const RIVol& volume)
    {
        // Without a usable device the chain could run on the host and still give good values, so
        // both conditions are checked explicitly.
        EXPECT_GE(useDevices({device("Big", 16, 4 * GiB)}), 0);
        EXPECT_TRUE(zv::Cuda::advancedProcessingsCapable());
        const ProcChainCudaPeronaMalik<RIVol> chain;
        return valuesOf(chain(param, volume));
    }
};

TEST_F(PeronaMalikChainTest, MatchesThePlainStencilWithNormalisedSpacing)
{
    const auto values = bumpyVolume();
    const RIVol volume = riVol(DIMS, values, anisotropicRecord());
    // sigma below 1: no smoothing, the guide is the input itself.
    const PeronaMalik param{4, 0.01f, 0.5f};
    // In three dimensions the expected time step is 0.15; the two-dimensional tests below use
    // 0.25.
    const auto expected = referenceDiffusion<3>(values, values, DIMS, {4.0, 1.0, 1.0}, 4, 0.15, 0.01);
    const auto host = onHost(param, volume);
    expectNear(host, expected, 2e-6f);
    // The device is compared with the host, not with the reference, so its distance from the
    // reference may reach twice the tolerance.
    expectNear(onDevice(param, volume), host, 2e-6f);

    // The spacing matters: isotropic diffusion gives another result.
    const auto isotropic = referenceDiffusion<3>(values, values, DIMS, {1.0, 1.0, 1.0}, 4, 0.15, 0.01);
    float largest = 0.0f;
    for (std::size_t i = 0; i < host.size(); ++i)
        largest = std::max(largest, std::abs(host[i] - isotropic[i]));
    // The limit is fifty times the tolerance above, so a chain that ignored the spacing could not
    // pass both checks.
    EXPECT_GT(largest, 1e-4f);
}

TEST_F(PeronaMalikChainTest, BorderKeepsTheInputValues)
{
    const auto values = bumpyVolume();
    const auto host = onHost({6, 0.02f, 1.0f}, riVol(DIMS, values, anisotropicRecord()));
    for (int z = 0; z < DIMS[0]; ++z)
        for (int y = 0; y < DIMS[1]; ++y)
            for (int x = 0; x < DIMS[2]; ++x) {
                const bool border =
                    z == 0 || y == 0 || x == 0 || z == DIMS[0] - 1 || y == DIMS[1] - 1 || x == DIMS[2] - 1;
                if (!border)
                    continue;
                // The same row-major order as DIMS: (1, 2, 3) is (1 * 8 + 2) * 9 + 3 = 93. The
                // comparison is exact, since border values are carried over and not recomputed.
                const std::size_t i = (static_cast<std::size_t>(z) * DIMS[1] + y) * DIMS[2] + x;
                ASSERT_EQ(host[i], values[i]) << z << " " << y << " " << x;
            }
}

TEST_F(PeronaMalikChainTest, SmoothingKernelIsClippedToTheFrame)
{
    const auto values = bumpyVolume();
    const RIVol volume = riVol(DIMS, values, anisotropicRecord());
    // The kernel extents are in the order of DIMS, so the clipped case cuts 9 to 7 in depth and to
    // 8 in height and leaves the width alone.
    struct Case
    {
        float sigma;
        std::array<int, 3> kernel;
    };
    // sigma 1.9 gives 5 samples per axis; sigma 2 gives 9, clipped to 7 x 8 x 9.
    for (const Case& c : {Case{1.9f, {5, 5, 5}}, Case{2.0f, {7, 8, 9}}}) {
        SCOPED_TRACE(c.sigma);
        const PeronaMalik param{3, 0.01f, c.sigma};
        const auto guide = smoothed(values, DIMS, c.kernel, c.sigma);
        // Only the guide is smoothed; the diffusion itself starts from the unsmoothed values.
        const auto expected = referenceDiffusion<3>(values, guide, DIMS, {4.0, 1.0, 1.0}, 3, 0.15, 0.01);
        const auto host = onHost(param, volume);
        expectNear(host, expected, 2e-6f);
        expectNear(onDevice(param, volume), host, 2e-6f);
    }
}

TEST_F(PeronaMalikChainTest, ZeroIterationsIsTheIdentity)
{
    const auto values = bumpyVolume();
    // Sigma 1.5 is large enough to smooth the guide, so exact equality also shows that the
    // smoothed values do not reach the output.
    EXPECT_EQ(onHost({0, 0.01f, 1.5f}, riVol(DIMS, values)), values);
    EXPECT_EQ(onDevice({0, 0.01f, 1.5f}, riVol(DIMS, values)), values);

    // Bytes have to survive the chain unchanged as well, including the extremes 0 and 255.
    const std::vector<unsigned char> pixels{10, 200, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 0, 255, 7, 9};
    disableDevice();
    const ProcChainCudaPeronaMalik<FluoImage> fluo;
    EXPECT_EQ(valuesOf(fluo({0, 5.0f, 1.0f}, fluoImage({4, 4}, pixels))), pixels);
}

TEST_F(PeronaMalikChainTest, PlanesDiffuseInTwoDimensions)
{
    const std::array<int, 2> dims{6, 7};
    std::vector<float> values(42);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 1.33f + 0.01f * static_cast<float>((i * 7) % 5);
    // The plane's voxels are 0.2 um high and 0.1 um wide.
    const auto plane = frameOf<RIPlane>(dims, values, annotations::RIPlane(riRecord(1e-7, 2e-7, 4e-7), 3));
    const PeronaMalik param{5, 0.02f, 0.0f};
    // Height comes first: 0.2 um over 0.1 um gives the spacing {2, 1}. Sigma 0 leaves the guide
    // unsmoothed.
    const auto expected = referenceDiffusion<2>(values, values, dims, {2.0, 1.0}, 5, 0.25, 0.02);
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device);
        // The loop variable hides the fixture's device(), which is why the call below goes through
        // this->.
        if (device)
            useDevices({this->device("Big", 16, 4 * GiB)});
        else
            disableDevice();
        const ProcChainCudaPeronaMalik<RIPlane> chain;
        const RIPlane output = chain(param, plane);
        expectNear(valuesOf(output), expected, 2e-6f);
        EXPECT_EQ(output.annotations().z().value(), 3);
    }
}

TEST_F(PeronaMalikChainTest, FluorescenceDiffusesWithUnitSpacing)
{
    const std::array<int, 2> dims{5, 6};
    std::vector<unsigned char> pixels(30);
    // The values stay between 40 and 189, away from the ends of the byte range.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(40 + (i * 37) % 150);
    const std::vector<float> asFloat(pixels.begin(), pixels.end());
    const auto expected = referenceDiffusion<2>(asFloat, asFloat, dims, {1.0, 1.0}, 2, 0.25, 30.0);
    disableDevice();
    const ProcChainCudaPeronaMalik<FluoImage> chain;
    const auto output = valuesOf(chain({2, 30.0f, 0.0f}, fluoImage(dims, pixels)));
    // The output is cut to whole bytes. A float result just below an integer and a double just
    // above it, such as 99.9999 and 100.0001, truncate to 99 and 100, hence the tolerance of 1.
    for (std::size_t i = 0; i < output.size(); ++i)
        EXPECT_NEAR(output[i], std::trunc(expected[i]), 1.0) << i;
}

TEST_F(PeronaMalikChainTest, RefusesThresholdZeroAndNegativeSigma)
{
    disableDevice();
    const ProcChainCudaPeronaMalik<RIVol> chain;
    const RIVol volume = riVol(DIMS, bumpyVolume());
    // The conductance divides by the squared threshold, so 0 has no meaning there. Both refusals
    // must be logged as well as thrown.
    expectLoggedThrow<LogicError>(
        [&] {
            chain({2, 0.0f, 1.0f}, volume);
        },
        "Perona-Malik filter: a threshold of 0 is not supported");
    expectLoggedThrow<LogicError>(
        [&] {
            chain({2, 0.01f, -1.0f}, volume);
        },
        "Perona-Malik filter: a sigma of -1 is not supported");
    // The chain stays usable.
    EXPECT_EQ(valuesOf(chain({0, 0.01f, 1.0f}, volume)), bumpyVolume());
}

TEST_F(PeronaMalikChainTest, ExtentsBelowThreeReturnTheInput)
{
    const std::array<int, 3> flat{2, 8, 9};
    const auto values = volumeValues<float>(flat, [](int z, int y, int x) { return 1.3f + 0.01f * (x * y + z); });
    // With depth 2 each element lies on the border, so the result is exact in spite of five
    // iterations and a large sigma.
    EXPECT_EQ(onHost({5, 0.01f, 3.0f}, riVol(flat, values)), values);
    EXPECT_EQ(onDevice({5, 0.01f, 3.0f}, riVol(flat, values)), values);
}

TEST_F(PeronaMalikChainTest, CallsKeepThePlaceChosenAtConfiguration)
{
    const auto values = bumpyVolume();
    const PeronaMalik param{2, 0.01f, 1.0f};
    disableDevice();
    const ProcChainCudaPeronaMalik<RIVol> hostChain;
    const auto host = valuesOf(hostChain(param, riVol(DIMS, values)));
    // A device appears after configuration: the host filter still serves the calls.
    useDevices({device("Big", 16, 4 * GiB)});
    // Compared without the tolerance used between the two places, because the same host filter
    // must give the same bits.
    EXPECT_EQ(valuesOf(hostChain(param, riVol(DIMS, values))), host);
}

TEST_F(PeronaMalikChainTest, NamesAndPlace)
{
    EXPECT_EQ(ProcChainCudaPeronaMalik<RIVol>().name(), "filterPeronaMalikRI3D");
    EXPECT_EQ(ProcChainCudaPeronaMalik<RIPlane>().name(), "filterPeronaMalikRI2D");
    EXPECT_EQ(ProcChainCudaPeronaMalik<FluoImage>().name(), "filterPeronaMalikFluo");
    disableDevice();
    // True even with the device disabled: the answer describes the kind of chain, not the place it
    // runs on.
    EXPECT_TRUE(ProcChainCudaPeronaMalik<RIVol>().isCuda());
}

TEST_F(PeronaMalikChainTest, FrameWithoutDataGivesAnEmptyFrame)
{
    // A frame without pixels passes through as one without pixels and raises no error, checked
    // both before and after the device is disabled.
    EXPECT_EQ(ProcChainCudaPeronaMalik<RIVol>()({2, 0.01f, 1.0f}, RIVol()).data(), nullptr);
    disableDevice();
    EXPECT_EQ(ProcChainCudaPeronaMalik<FluoImage>()({2, 5.0f, 1.0f}, FluoImage()).data(), nullptr);
}

} // namespace
} // namespace zv::test
