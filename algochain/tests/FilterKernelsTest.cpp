/*
 * Checks GaussianKernel and SphericalMask on small arrays whose results can be worked out by hand.
 * A test puts its input through SideBuffers into host or device memory, applies the filter with
 * the matching memory tag, reads the result back and compares it on the host. The fixture's kernel
 * and the free function kept wrap that round trip for the two filters. One test instead runs both
 * sides in turn and compares them with each other.
 */
#include "SideBuffers.h"

#include <algochain/proc/filter/GaussianKernel.h>
#include <algochain/proc/filter/SphericalMask.h>
#include <algochain/testing/GpuFixture.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

namespace zv::test {
namespace {

/// Each test runs once with host and once with device memory.
class FilterKernelsTest : public GpuFixture, public ::testing::WithParamInterface<bool>
{
protected:
    // The buffers and tag() both follow the test parameter, so pointer and tag name the same
    // memory; true means device.
    SideBuffers side{GetParam()};
    zv::memory_tag tag() const { return GetParam() ? zv::memory_tag::device : zv::memory_tag::host; }

    template <int N>
    std::vector<float> kernel(const std::array<std::size_t, N>& dims, const std::array<float, N>& sigmas,
                              bool normalise)
    {
        std::size_t n = 1;
        for (std::size_t d : dims)
            n *= d;
        // Filled with -7, which no Gaussian sample can equal, so a sample the filter leaves
        // unwritten shows up in the result.
        float* out = side.put(std::vector<float>(n, -7.0f));
        zv::proc::GaussianKernel<N>().apply(out, &dims, sigmas, normalise, tag());
        return side.get(out, n);
    }
};

INSTANTIATE_TEST_SUITE_P(BothTags, FilterKernelsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "device" : "host"; });

// Every profile peaks at index floor(n / 2). For even n that is n / 2 as before; odd lengths
// changed: n = 5 peaks at 2 (not 3, which made the kernel lopsided and shifted filtered images
// by a sample), and n = 1 holds its one sample at the peak (1.0, not exp(-0.5) from a mean
// outside the axis).
TEST_P(FilterKernelsTest, ProfilesPeakAtTheMiddleSample)
{
    // With sigma 1 a sample at distance d from the peak is exp(-d * d / 2). For n = 4 the peak is
    // at index 2, so index 0 lies at distance 2 and holds exp(-2), and indices 1 and 3 hold
    // exp(-0.5).
    const float e2 = std::exp(-2.0f);
    const float e05 = std::exp(-0.5f);
    const std::vector<std::pair<std::size_t, std::vector<float>>> cases{
        {4, {e2, e05, 1.0f, e05}},
        {5, {e2, e05, 1.0f, e05, e2}},
        {1, {1.0f}},
    };
    for (const auto& [n, expected] : cases) {
        SCOPED_TRACE(n);
        const auto values = kernel<1>({n}, {1.0f}, false);
        ASSERT_EQ(values.size(), expected.size());
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_FLOAT_EQ(values[i], expected[i]) << i;

        // Normalising divides by the sum of the samples: for n = 4 that is about 2.348, so the
        // peak becomes about 0.426.
        const auto normalised = kernel<1>({n}, {1.0f}, true);
        EXPECT_NEAR(std::accumulate(normalised.begin(), normalised.end(), 0.0), 1.0, 1e-6);
        const float sum = std::accumulate(expected.begin(), expected.end(), 0.0f);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_NEAR(normalised[i], expected[i] / sum, 1e-6f) << i;
    }
}

TEST_P(FilterKernelsTest, GridsAreOuterProductsOfTheProfiles)
{
    const auto p0 = kernel<1>({3}, {1.0f}, true);
    const auto p1 = kernel<1>({4}, {2.0f}, true);
    const auto p2 = kernel<1>({5}, {0.7f}, true);
    // Odd extent 3 peaks at 1, even extent 4 at 2.
    EXPECT_GT(p0[1], p0[0]);
    EXPECT_FLOAT_EQ(p0[0], p0[2]);
    EXPECT_FLOAT_EQ(p1[1], p1[3]);

    // The last axis runs fastest: sample (i0, i1) is at i0 * 4 + i1. As each profile sums to 1, so
    // does their product, and the grid needs no further scaling.
    const auto grid2 = kernel<2>({3, 4}, {1.0f, 2.0f}, true);
    for (std::size_t i0 = 0; i0 < 3; ++i0)
        for (std::size_t i1 = 0; i1 < 4; ++i1)
            EXPECT_FLOAT_EQ(grid2[i0 * 4 + i1], p0[i0] * p1[i1]) << i0 << "," << i1;
    EXPECT_NEAR(std::accumulate(grid2.begin(), grid2.end(), 0.0), 1.0, 1e-6);

    const auto grid3 = kernel<3>({3, 4, 5}, {1.0f, 2.0f, 0.7f}, true);
    for (std::size_t i0 = 0; i0 < 3; ++i0)
        for (std::size_t i1 = 0; i1 < 4; ++i1)
            for (std::size_t i2 = 0; i2 < 5; ++i2)
                EXPECT_FLOAT_EQ(grid3[(i0 * 4 + i1) * 5 + i2], (p0[i0] * p1[i1]) * p2[i2]);
    EXPECT_NEAR(std::accumulate(grid3.begin(), grid3.end(), 0.0), 1.0, 1e-6);

    const auto peak = kernel<3>({3, 4, 5}, {1.0f, 2.0f, 0.7f}, false);
    // The peak is at (1, 2, 2), index 32. Each factor there is exp(0), so without normalising the
    // value is exactly 1, whatever the sigmas.
    EXPECT_EQ(peak[(1 * 4 + 2) * 5 + 2], 1.0f);
}

TEST_P(FilterKernelsTest, ZeroExtentWritesNothing)
{
    // The buffer holds four floats although 0 * 4 samples are asked for, so a stray write would
    // change a -7. Normalising is on, which here has no samples to sum.
    float* out = side.put(std::vector<float>(4, -7.0f));
    const std::array<std::size_t, 2> dims{0, 4};
    zv::proc::GaussianKernel<2>().apply(out, &dims, {1.0f, 1.0f}, true, tag());
    EXPECT_EQ(side.get(out, 4), std::vector<float>(4, -7.0f));
}

using GaussianKernelTest = GpuFixture;

// Takes no parameter, because one test needs the results of both sides at once.
TEST_F(GaussianKernelTest, HostAndDeviceAgree)
{
    const std::array<std::size_t, 3> dims{7, 6, 9};
    const std::array<float, 3> sigmas{1.5f, 0.8f, 3.0f};
    std::vector<std::vector<float>> results;
    for (bool device : {false, true}) {
        SideBuffers buffers(device);
        float* out = buffers.put(std::vector<float>(7 * 6 * 9));
        zv::proc::GaussianKernel<3>().apply(out, &dims, sigmas, false,
                                            device ? zv::memory_tag::device : zv::memory_tag::host);
        // Read back inside the loop, as the buffers live for one pass only.
        results.push_back(buffers.get(out, 7 * 6 * 9));
    }
    // The bound is relative, so the faint corners are held as tightly as the peak: sample (0, 0,
    // 0) is about 5e-5 and may differ by about 1e-11 only.
    for (std::size_t i = 0; i < results[0].size(); ++i)
        EXPECT_NEAR(results[0][i], results[1][i], std::abs(results[0][i]) * 2e-7f) << i;
}

/// Indices of the samples that pass a mask of all-ones input, with the output read back.
template <class C, int N>
std::set<std::size_t> kept(SideBuffers& side, zv::memory_tag tag, const std::array<std::size_t, N>& dims,
                           const std::array<float, N>& spacing, const std::array<C, N>& centre, float radius)
{
    std::size_t n = 1;
    for (std::size_t d : dims)
        n *= d;
    std::vector<float2> input(n);
    // No component is 0, so a zero in the output can only come from the mask, and values differ
    // between samples, so one taken from the wrong index is noticed. y is negative to make a
    // product with 0 visible as -0.0f.
    for (std::size_t i = 0; i < n; ++i)
        input[i] = make_float2(1.0f + i, -2.0f - i);
    float2* data = side.put(input);
    // Input and output are the same array, so the tests that go through here also cover masking in
    // place.
    zv::proc::SphericalMask<float2, C, N>().apply(data, data, dims, spacing, centre, radius, tag);
    const auto out = side.get(data, n);
    std::set<std::size_t> result;
    for (std::size_t i = 0; i < n; ++i) {
        // A kept sample must come through unchanged in both components, not merely as nonzero.
        if (out[i].x != 0.0f) {
            EXPECT_EQ(out[i].x, input[i].x);
            EXPECT_EQ(out[i].y, input[i].y);
            result.insert(i);
        } else {
            EXPECT_EQ(out[i].y, 0.0f);
            EXPECT_TRUE(std::signbit(out[i].y)) << "negative inputs give negative zeros";
        }
    }
    return result;
}

TEST_P(FilterKernelsTest, SphericalMaskInOneDimensionWrapsAround)
{
    // Distance is taken the shorter way round: with extent 8 and centre 0, index 6 is 2 away and
    // inside 2.5, while index 5 is 3 away and outside. The extra parentheses keep the commas of
    // the template arguments from splitting the macro's arguments.
    EXPECT_EQ((kept<int, 1>(side, tag(), {8}, {1.0f}, {0}, 2.5f)), (std::set<std::size_t>{0, 1, 2, 6, 7}));
    // Neighbours at exactly the radius are outside: the comparison is strict.
    EXPECT_EQ((kept<int, 1>(side, tag(), {8}, {1.0f}, {4}, 1.0f)), (std::set<std::size_t>{4}));
    // With radius 0 even the centre goes, since 0 < 0 is false.
    EXPECT_TRUE((kept<int, 1>(side, tag(), {8}, {1.0f}, {4}, 0.0f)).empty());
    // A negative radius behaves as its absolute value.
    EXPECT_EQ((kept<int, 1>(side, tag(), {8}, {1.0f}, {4}, -1.5f)), (std::set<std::size_t>{3, 4, 5}));
}

// Covers both centre types, unequal spacing and a centre between samples. With spacing 2 along
// axis 0 the next row is already 2 away, beyond 1.5, so only row 0 is left. Around (1.5, 2.5) the
// four nearest samples lie at about 0.707, just inside 0.75.
TEST_P(FilterKernelsTest, SphericalMaskInTwoDimensions)
{
    auto index = [](std::size_t r, std::size_t c) { return r * 6 + c; };
    // Around (0, 0) diagonal neighbours are at about 1.414 and inside 1.5, samples two steps away
    // are outside. Wrapping turns row -1 into 3 and column -1 into 5, which gives a block of three
    // by three.
    const std::set<std::size_t> disc{index(0, 0), index(0, 1), index(0, 5), index(1, 0), index(3, 0),
                                     index(1, 1), index(1, 5), index(3, 1), index(3, 5)};
    EXPECT_EQ((kept<int, 2>(side, tag(), {4, 6}, {1.0f, 1.0f}, {0, 0}, 1.5f)), disc);
    EXPECT_EQ((kept<float, 2>(side, tag(), {4, 6}, {1.0f, 1.0f}, {0.0f, 0.0f}, 1.5f)), disc);
    // Twice the spacing along axis 0 halves the disc's reach there.
    EXPECT_EQ((kept<int, 2>(side, tag(), {4, 6}, {2.0f, 1.0f}, {0, 0}, 1.5f)),
              (std::set<std::size_t>{index(0, 0), index(0, 1), index(0, 5)}));
    // A fractional centre between samples.
    EXPECT_EQ((kept<float, 2>(side, tag(), {4, 6}, {1.0f, 1.0f}, {1.5f, 2.5f}, 0.75f)),
              (std::set<std::size_t>{index(1, 2), index(1, 3), index(2, 2), index(2, 3)}));
}

TEST_P(FilterKernelsTest, SphericalMaskOutOfPlaceAndNonFiniteInputs)
{
    constexpr float INF = std::numeric_limits<float>::infinity();
    const std::vector<float2> input{{INF, 1.0f}, {2.0f, 3.0f}, {4.0f, -INF}, {5.0f, 6.0f}};
    const float2* in = side.put(input);
    float2* out = side.put(std::vector<float2>(4));
    // Centre 1 with radius 1 keeps index 1 alone, as indices 0 and 2 lie exactly on the radius.
    zv::proc::SphericalMask<float2, int, 1>().apply(out, in, {4}, {1.0f}, {1}, 1.0f, tag());
    const auto result = side.get(out, 4);
    // The mask multiplies by 0 instead of storing 0, and infinity times 0 is NaN. Replacing the
    // product by a plain assignment would change this result.
    EXPECT_TRUE(std::isnan(result[0].x));
    EXPECT_EQ(result[1].x, 2.0f);
    EXPECT_EQ(result[1].y, 3.0f);
    EXPECT_TRUE(std::isnan(result[2].y));
    // Out of place the input must stay as it was: the masked sample 0 still has its y of 1.
    EXPECT_EQ(side.get(in, 4)[0].y, 1.0f);
}

} // namespace
} // namespace zv::test
