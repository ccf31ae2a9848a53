/*
 * Tests the single diffusion step on raw arrays, with results small enough to work out by hand.
 * PeronaMalikTest runs its cases for host and device through SideBuffers, which holds the arrays
 * on the chosen side and reads them back. The device tests at the end compare the two sides on
 * random data and inject runtime failures.
 */
#include "SideBuffers.h"

#include <algochain/ProcessingFatalError.h>
#include <algochain/proc/post_processing/ProcPeronaMalikFilter.h>
#include <algochain/testing/GpuFixture.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace zv::test {
namespace {

// With six neighbours at unit spacing and conductances of at most 1, the weights add up to at most
// 0.9. A new value is thus a weighted mean of old ones, and the iteration cannot grow.
constexpr float LAMBDA = 0.15f;

// The seed fixes the sequence, so repeated runs see the same image.
std::vector<float> randomImage(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(1.33f, 1.40f);
    std::vector<float> values(n);
    for (float& v : values)
        v = dist(gen);
    return values;
}

template <std::size_t N>
std::size_t product(const std::array<int, N>& extents)
{
    std::size_t n = 1;
    for (int e : extents)
        n *= static_cast<std::size_t>(e);
    return n;
}

// k2 is the squared threshold. An initialiser such as {7} sets the iterations and leaves k2 at
// 0.01.
struct Diffusion
{
    int iterations = 1;
    float k2 = 0.01f;
};

/// Each test runs on the host and on the device.
class PeronaMalikTest : public GpuFixture, public ::testing::WithParamInterface<bool>
{
protected:
    // A member of the derived class, so it is created after GpuFixture's own state and destroyed
    // before it.
    SideBuffers side{GetParam()};

    template <int N>
    void apply(float* out, const float* in, const float* guide, const std::array<int, N>& extents,
               const std::array<float, N>& spacing, const Diffusion& run)
    {
        // The place is a template argument, 1 for the device and 0 for the host, so a run-time
        // choice needs both instantiations.
        if (side.onDevice())
            ProcPeronaMalikFilter<N, 1>().apply(out, in, guide, extents, spacing, run.iterations, LAMBDA, run.k2);
        else
            ProcPeronaMalikFilter<N, 0>().apply(out, in, guide, extents, spacing, run.iterations, LAMBDA, run.k2);
    }

    /// The image filtered with itself as guide, in separate arrays.
    template <int N>
    std::vector<float> filtered(const std::vector<float>& image, const std::array<int, N>& extents,
                                const std::array<float, N>& spacing, const Diffusion& run)
    {
        const float* in = side.put(image);
        // The images hold no negative values, so an element the filter failed to write would show
        // up as -1.
        float* out = side.put(std::vector<float>(image.size(), -1.0f));
        apply<N>(out, in, in, extents, spacing, run);
        EXPECT_EQ(side.get(in, image.size()), image) << "the input changed";
        return side.get(out, image.size());
    }
};

TEST_P(PeronaMalikTest, ConstantImagesAndZeroIterationsKeepTheInput)
{
    // With all differences zero the sum is exactly zero, so the values must come back bit for bit.
    EXPECT_EQ(filtered<2>(std::vector<float>(30, 1.35f), {5, 6}, {1, 1}, {7}), std::vector<float>(30, 1.35f));
    EXPECT_EQ(filtered<3>(std::vector<float>(60, 2.0f), {3, 4, 5}, {1, 1, 2}, {4}), std::vector<float>(60, 2.0f));
    const auto image = randomImage(48, 3);
    EXPECT_EQ(filtered<3>(image, {3, 4, 4}, {1, 1, 1}, {0}), image);
    // A negative iteration count behaves like zero: the input is copied to the output.
    EXPECT_EQ(filtered<2>(image, {6, 8}, {1, 1}, {-2}), image);
}

TEST_P(PeronaMalikTest, OnlyInnerElementsChange)
{
    const auto image = randomImage(9, 4);
    // In a 3 x 3 image only index 4 has neighbours on both sides of each axis.
    const auto out = filtered<2>(image, {3, 3}, {1, 1}, {3});
    for (std::size_t i = 0; i < 9; ++i) {
        if (i == 4)
            EXPECT_NE(out[i], image[i]) << "the centre";
        else
            EXPECT_EQ(out[i], image[i]) << "border element " << i;
    }
    // Extent 2: no inner element at all.
    const auto narrow = randomImage(14, 5);
    EXPECT_EQ(filtered<2>(narrow, {2, 7}, {1, 1}, {3}), narrow);
    EXPECT_EQ(filtered<3>(narrow, {7, 1, 2}, {1, 1, 1}, {3}), narrow);
}

TEST_P(PeronaMalikTest, ADifferenceOfKContributesHalfItsWeight)
{
    const float k = 2.0f;
    // One step, unit spacings, the neighbour on axis 1 one K above the centre.
    std::vector<float> image(9, 0.0f);
    // Index 5 is row 1, column 2, the right-hand neighbour of the centre. The guide difference
    // equals K, so the conductance is 1 / (1 + 1) and the centre moves from 0 to 0.15 * 0.5 * 2 =
    // 0.15.
    image[5] = k;
    EXPECT_FLOAT_EQ(filtered<2>(image, {3, 3}, {1, 1}, {1, k * k})[4], LAMBDA * 0.5f * k);

    // Spacing (2, 1, 1): the difference along axis 0 is halved, g = 1 / (1/4 + 1).
    std::vector<float> volume(27, 0.0f);
    // In a 3 x 3 x 3 volume, 9 elements are one step along axis 0. The halved difference is 1 and
    // the conductance 0.8, so the centre becomes 0.15 * 0.8 * 1 = 0.12.
    volume[13 + 9] = k;
    EXPECT_FLOAT_EQ(filtered<3>(volume, {3, 3, 3}, {2, 1, 1}, {1, k * k})[13], LAMBDA * 0.8f * (k / 2));
    // Spacing (0.2, 0.2, 0.4) normalises to (1, 1, 2): now axis 2 is the halved one.
    std::vector<float> along2(27, 0.0f);
    along2[13 - 1] = k;
    EXPECT_FLOAT_EQ(filtered<3>(along2, {3, 3, 3}, {0.2f, 0.2f, 0.4f}, {1, k * k})[13], LAMBDA * 0.8f * (k / 2));
    // Clears the first neighbour so that a single difference acts again. The next one, 3 elements
    // back, lies along axis 1, whose normalised spacing is 1, so half weight returns.
    along2[13 - 1] = 0.0f;
    along2[13 - 3] = k;
    EXPECT_FLOAT_EQ(filtered<3>(along2, {3, 3, 3}, {0.2f, 0.2f, 0.4f}, {1, k * k})[13], LAMBDA * 0.5f * k);
}

TEST_P(PeronaMalikTest, TheGuideSetsTheConductance)
{
    // The same image step, but a flat guide: full conductance, the whole difference moves.
    std::vector<float> image(9, 0.0f);
    image[5] = 2.0f;
    const float* in = side.put(image);
    const float* guide = side.put(std::vector<float>(9, 5.0f));
    float* out = side.put(std::vector<float>(9, 0.0f));
    // A flat guide has no differences, so the conductance is 1 and the centre gets 0.15 * 2 = 0.3,
    // twice what the image would give as its own guide.
    apply<2>(out, in, guide, {3, 3}, {1, 1}, {1, 4.0f});
    EXPECT_FLOAT_EQ(side.get(out, 9)[4], LAMBDA * 2.0f);
}

TEST_P(PeronaMalikTest, OutputInputAndGuideMayBeOneArray)
{
    const std::array<int, 3> extents{5, 6, 7};
    const auto image = randomImage(product(extents), 6);
    const Diffusion run{4, 0.0004f};
    const auto separate = filtered<3>(image, extents, {1, 1, 1}, run);
    float* data = side.put(image);
    // The filter has to read the input and the guide before it overwrites them; the run with
    // separate arrays is the yardstick.
    apply<3>(data, data, data, extents, {1, 1, 1}, run);
    const auto aliased = side.get(data, image.size());
    // Compares bit patterns, which is stricter than float equality.
    for (std::size_t i = 0; i < image.size(); ++i)
        ASSERT_TRUE(sameBits(aliased[i], separate[i])) << i;
}

TEST_P(PeronaMalikTest, SmoothsNoiseButKeepsAStep)
{
    // Noise of 0.002 on two plateaus 0.05 apart, K = 0.01: the plateaus flatten, the edge stays.
    const std::array<int, 2> extents{16, 16};
    auto image = randomImage(256, 7);
    // The random values lie within 0.035 of 1.365, and dividing by 35 leaves noise of at most
    // 0.001 on either side of the plateau.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = (i % 16 < 8 ? 1.35f : 1.40f) + (image[i] - 1.365f) / 35.0f;
    const auto out = filtered<2>(image, extents, {1, 1}, {20, 0.0001f});
    // Range of a column between rows 2 and 13, leaving out the rows at the top and bottom where
    // the fixed border has most effect.
    auto spread = [](const std::vector<float>& v, int column) {
        float lo = 10, hi = -10;
        for (int r = 2; r < 14; ++r) {
            lo = std::min(lo, v[static_cast<std::size_t>(r * 16 + column)]);
            hi = std::max(hi, v[static_cast<std::size_t>(r * 16 + column)]);
        }
        return hi - lo;
    };
    EXPECT_LT(spread(out, 4), spread(image, 4) / 2);
    // Columns 7 and 8 face each other across the edge. A step of 0.05 is five times K, so its
    // conductance is 1 / 26 and little flows over it.
    EXPECT_GT(out[8 * 16 + 8] - out[8 * 16 + 7], 0.04f);
}

INSTANTIATE_TEST_SUITE_P(Sides, PeronaMalikTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "device" : "host"; });

using PeronaMalikDeviceTest = GpuFixture;

TEST_F(PeronaMalikDeviceTest, HostAndDeviceAgreeWithinRounding)
{
    const std::array<int, 3> extents{9, 12, 14};
    const std::size_t n = product(extents);
    const auto image = randomImage(n, 8);
    const auto guideValues = randomImage(n, 9);
    std::vector<float> host(n);
    // Image and guide are different random arrays, so exchanging the two would show as a
    // disagreement.
    ProcPeronaMalikFilter<3, 0>().apply(host.data(), image.data(), guideValues.data(), extents, {1.5f, 1, 1}, 6, LAMBDA,
                                        0.0004f);
    SideBuffers device(true);
    const float* in = device.put(image);
    const float* guide = device.put(guideValues);
    float* out = device.put(std::vector<float>(n));
    ProcPeronaMalikFilter<3, 1>().apply(out, in, guide, extents, {1.5f, 1, 1}, 6, LAMBDA, 0.0004f);
    const auto onDevice = device.get(out, n);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The tolerance is relative, a little over three times the float epsilon.
        EXPECT_NEAR(onDevice[i], host[i], 4e-7f * std::abs(host[i])) << i;
        // Adds one for each unequal element. If none differed, the device run could not be told
        // apart from the host code.
        differing += onDevice[i] != host[i];
    }
    EXPECT_GT(differing, 0u) << "the device path should fuse its multiply-adds";
}

TEST_F(PeronaMalikDeviceTest, DeviceFailuresAreLoggedAndFatal)
{
    SideBuffers device(true);
    const auto image = randomImage(64, 10);
    const float* in = device.put(image);
    float* out = device.put(std::vector<float>(64));
    // Allocation, kernel launch and copy are made to fail in turn, and each must end in the same
    // kind of exception.
    for (const char* call : {"cudaMalloc", "launch", "cudaMemcpy"}) {
        SCOPED_TRACE(call);
        // A new capture for each failure, so the count of one below refers to this call alone.
        LogCapture log;
        failRuntimeCalls(cudaErrorLaunchFailure, call);
        const ProcPeronaMalikFilter<2, 1> step;
        const std::array<int, 2> extents{8, 8};
        const std::array<float, 2> spacing{1, 1};
        EXPECT_THROW(step.apply(out, in, in, extents, spacing, 2, LAMBDA, 0.01f), algochain::ProcessingFatalError);
        EXPECT_EQ(log.matching("ProcPeronaMalikFilter_apply: ").size(), 1u);
        // The runtime's last error must be cleared too, or it would be taken for a failure of some
        // later call.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
}

} // namespace
} // namespace zv::test
