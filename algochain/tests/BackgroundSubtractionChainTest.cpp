/*
 * Checks how the background subtraction chains treat values inside a band. The index chain takes
 * each band voxel's excess over the lower index bound, counts other voxels as 0, and subtracts the
 * box mean of that map from the index; the fluorescence chain sets band pixels to 0.
 * referenceSubtraction works out the index result by brute force as the yardstick. Tests that loop
 * over {false, true} pick host, then device, through usePlace before they build a chain; the
 * remaining chain calls run with the device disabled.
 */
#include "PostProcessingFrames.h"

#include <algochain/procchain/ProcChainBackgroundSubtraction.h>
#include <algochain/testing/GpuFixture.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace zv::test {
namespace {

using namespace zv::framedata;
using namespace zv::test::frames;
using zv::algochain::ProcChainBackgroundSubtraction;
using zv::algochain::parameters::ValRange;
using IndexChain = ProcChainBackgroundSubtraction<RIGradVol>;
using FluoChain = ProcChainBackgroundSubtraction<FluoImage>;

// In the float2 form, first is the index band and second the gradient band, each with its lower
// bound in x and its upper bound in y. The unsigned char form used for fluorescence differs: there
// first and second are themselves the lower and upper bound.
ValRange<float2> bands(float loX, float hiX, float loY, float hiY, int radius)
{
    ValRange<float2> range;
    range.first = {loX, hiX};
    range.second = {loY, hiY};
    range.filterSize = radius;
    return range;
}

/// The box mean written out plainly: wrapped box of the given extents, in double.
std::vector<float> referenceSubtraction(const std::vector<float2>& pairs, const std::array<int, 3>& dims,
                                        const ValRange<float2>& range, const std::array<int, 3>& box)
{
    std::vector<double> background(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const float2 v = pairs[i];
        const bool inside =
            range.first.x <= v.x && v.x < range.first.y && range.second.x <= v.y && v.y < range.second.y;
        // With an index band of 1.33 to 1.34, an index of 1.336 leaves a background of 0.006,
        // while 1.34 itself is outside and leaves 0.
        background[i] = inside ? static_cast<double>(v.x) - range.first.x : 0.0;
    }
    // The divisor is the full tap count, so voxels outside the band dilute the mean with their
    // zeros instead of being left out.
    const double m = static_cast<double>(box[0]) * box[1] * box[2];
    std::vector<float> out(pairs.size());
    for (int z = 0; z < dims[0]; ++z)
        for (int y = 0; y < dims[1]; ++y)
            for (int x = 0; x < dims[2]; ++x) {
                double sum = 0.0;
                // Integer division makes an extent of 3 run from -1 to 1 and 5 from -2 to 2.
                // Extents must be odd: 4 would visit five offsets while m counts four.
                for (int dz = -box[0] / 2; dz <= box[0] / 2; ++dz)
                    for (int dy = -box[1] / 2; dy <= box[1] / 2; ++dy)
                        for (int dx = -box[2] / 2; dx <= box[2] / 2; ++dx) {
                            // Adding the extent keeps the left operand of % non-negative as long
                            // as half the box fits the volume. For z = 0, dz = -1 and 6 slices, (0
                            // - 1 + 6) % 6 gives 5, the last slice.
                            const int zz = (z + dz + dims[0]) % dims[0];
                            const int yy = (y + dy + dims[1]) % dims[1];
                            const int xx = (x + dx + dims[2]) % dims[2];
                            sum += background[(static_cast<std::size_t>(zz) * dims[1] + yy) * dims[2] + xx];
                        }
                const std::size_t i = (static_cast<std::size_t>(z) * dims[1] + y) * dims[2] + x;
                out[i] = static_cast<float>(pairs[i].x - sum / m);
            }
    return out;
}

class BackgroundSubtractionChainTest : public GpuFixture
{
protected:
    // A failed ASSERT_GE returns from this helper only, so the calling test carries on. The ASSERT
    // macros also need the void return type.
    void usePlace(bool device)
    {
        // The bool parameter hides the fixture's device() function, hence the this-> in the call
        // below.
        if (device)
            ASSERT_GE(useDevices({this->device("Big", 16, 4 * GiB)}), 0);
        else
            disableDevice();
    }
};

TEST_F(BackgroundSubtractionChainTest, KernelExtentsFollowTheFinestAxis)
{
    // The radius counts voxels of the finest axis, and the expected extents follow 2 *
    // round(radius * finest / voxel) + 1. Radius 3 on a voxel of 2 gives 1.5, rounded to 2, hence
    // 5 taps; the axes of voxel 1 get 7.
    EXPECT_EQ(IndexChain::kernelExtents(3, {2.0, 1.0, 1.0}), (std::array<int, 3>{5, 7, 7}));
    EXPECT_EQ(IndexChain::kernelExtents(0, {2.0, 1.0, 1.0}), (std::array<int, 3>{1, 1, 1}));
    EXPECT_EQ(IndexChain::kernelExtents(2, {2e-7, 1e-7, 1e-7}), (std::array<int, 3>{3, 5, 5}));
    // 1 * 1 / 4 = 0.25 rounds to 0, so the coarse axis keeps a single tap and is not averaged.
    EXPECT_EQ(IndexChain::kernelExtents(1, {1.0, 4.0, 1.0}), (std::array<int, 3>{3, 1, 3}));
    expectLoggedThrow<LogicError>(
        [] {
            IndexChain::kernelExtents(-1, {1.0, 1.0, 1.0});
        },
        "Background subtraction: a radius of -1 is not supported");
    EXPECT_THROW(IndexChain::kernelExtents(1, {0.0, 1.0, 1.0}), LogicError);
}

TEST_F(BackgroundSubtractionChainTest, RadiusZeroBringsBandVoxelsToTheLowerBound)
{
    // Index band [1.33, 1.34), gradient band [0.1, 0.2): edges included below, excluded above.
    const std::vector<float2> pairs{{1.33f, 0.15f}, {1.335f, 0.1f},  {1.34f, 0.15f},  {1.335f, 0.2f},
                                    {1.32f, 0.15f}, {1.338f, 0.05f}, {1.336f, 0.19f}, {1.5f, 0.5f}};
    const auto range = bands(1.33f, 1.34f, 0.1f, 0.2f, 0);
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device);
        usePlace(device);
        const IndexChain chain;
        // True on the host pass as well, so it tells the kind of chain, not the place it runs.
        EXPECT_TRUE(chain.isCuda());
        const RIGradVol input = frameOf<RIGradVol>({2, 2, 2}, pairs, gradRecord(0.0, 0.5));
        const RIVol output = chain(range, input);
        EXPECT_EQ(output.type(), FrameDataType::RIVolume);
        EXPECT_EQ(output.dims(), input.dims());
        EXPECT_TRUE(output.annotations() == input.annotations());
        const auto values = valuesOf(output);
        // Entries 0, 1 and 6 lie in both bands. With one tap the mean is the voxel's own excess,
        // so 1.336 - (1.336 - 1.33) = 1.33. Entry 2 at index 1.34 and entry 3 at gradient 0.2 sit
        // on the excluded upper edges.
        const std::vector<bool> background{true, true, false, false, false, false, true, false};
        for (std::size_t i = 0; i < pairs.size(); ++i)
            EXPECT_NEAR(values[i], background[i] ? 1.33f : pairs[i].x, 1e-6f) << i;
    }
}

TEST_F(BackgroundSubtractionChainTest, BoxMeanMatchesThePlainSumOnBothPlaces)
{
    const std::array<int, 3> dims{6, 7, 8};
    const auto pairs = volumeValues<float2>(dims, [](int z, int y, int x) {
        return float2{1.33f + 0.002f * static_cast<float>((x * 3 + y * 5 + z * 7) % 11),
                      0.05f * static_cast<float>((x + 2 * y + z) % 5)};
    });
    // Voxels twice as deep as wide: radius 2 gives a box of 3 x 5 x 5.
    const auto record = gradRecord(0.0, 0.2, riRecord(1e-7, 1e-7, 2e-7));
    const auto range = bands(1.334f, 1.35f, 0.05f, 0.16f, 2);
    const auto expected = referenceSubtraction(pairs, dims, range, {3, 5, 5});
    // Filled on the first pass and compared on the second, so the loop must keep false ahead of
    // true.
    std::vector<float> host;
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device);
        usePlace(device);
        const IndexChain chain;
        const auto values = valuesOf(chain(range, frameOf<RIGradVol>(dims, pairs, record)));
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_NEAR(values[i], expected[i], 2e-6f) << i;
        if (device) {
            for (std::size_t i = 0; i < values.size(); ++i)
                ASSERT_NEAR(values[i], host[i], 1e-6f) << i;
        } else {
            host = values;
        }
    }
}

TEST_F(BackgroundSubtractionChainTest, EmptyBandLeavesTheIndexAndTheRangeStaysTheCallers)
{
    const std::array<int, 3> dims{3, 4, 5};
    const auto pairs = volumeValues<float2>(dims, [](int z, int y, int x) {
        return float2{1.33f + 0.001f * static_cast<float>(x + y + z), 0.1f};
    });
    disableDevice();
    const IndexChain chain;
    // No index satisfies 1.4 <= v < 1.3, so the background map is all zeros, and subtracting a
    // mean of 0 allows an exact float comparison.
    const auto range = bands(1.4f, 1.3f, 0.0f, 1.0f, 1);
    const auto kept = range;
    const auto values = valuesOf(chain(range, frameOf<RIGradVol>(dims, pairs, gradRecord())));
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], pairs[i].x) << i;
    EXPECT_TRUE(range == kept);

    // A band that moves with the shift: the caller's copy keeps its lower bound.
    const auto moving = bands(1.33f, 1.34f, 0.0f, 1.0f, 1);
    chain(moving, frameOf<RIGradVol>(dims, pairs, gradRecord()));
    EXPECT_EQ(moving.first.x, 1.33f);
    EXPECT_EQ(moving.first.y, 1.34f);
}

TEST_F(BackgroundSubtractionChainTest, NegativeRadiusIsRefusedBeforeAnyWork)
{
    disableDevice();
    const IndexChain chain;
    expectLoggedThrow<LogicError>(
        [&] {
            chain(bands(1.33f, 1.34f, 0.0f, 1.0f, -2), frameOf<RIGradVol>({1, 1, 1}, {{1.3f, 0.1f}}, gradRecord()));
        },
        "Background subtraction: a radius of -2 is not supported");
}

TEST_F(BackgroundSubtractionChainTest, BoxLargerThanTheVolumeIsRefused)
{
    disableDevice();
    const IndexChain chain;
    const auto frame = frameOf<RIGradVol>({1, 2, 2}, std::vector<float2>(4, float2{1.33f, 0.1f}), gradRecord());
    // Radius 3 asks for 2 * 3 + 1 = 7 taps on the finest axis, more than any extent of this 1 x 2
    // x 2 frame.
    EXPECT_THROW(chain(bands(1.3f, 1.4f, 0.0f, 1.0f, 3), frame), LogicError);
    // The chain stays usable.
    EXPECT_EQ(valuesOf(chain(bands(1.3f, 1.4f, 0.0f, 1.0f, 0), frame)), std::vector<float>(4, 1.3f));
}

TEST_F(BackgroundSubtractionChainTest, FluorescenceZeroesTheBand)
{
    const std::vector<unsigned char> pixels{9, 10, 15, 19, 20, 21, 0, 255};
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device);
        usePlace(device);
        const FluoChain chain;
        ValRange<unsigned char> range;
        range.first = 10;
        range.second = 20;
        const FluoImage output = chain(range, fluoImage({2, 4}, pixels));
        // The band is [10, 20) on raw bytes: 10, 15 and 19 drop to 0, not to the lower bound as in
        // the index chain, while 9 and 20 stay.
        EXPECT_EQ(valuesOf(output), (std::vector<unsigned char>{9, 0, 0, 0, 20, 21, 0, 255}));
        EXPECT_EQ(output.type(), FrameDataType::Fluorescence);
        EXPECT_EQ(output.dims(), (std::array<int, 2>{2, 4}));
        // Lower bound 0 and upper bound 0: nothing changes.
        EXPECT_EQ(valuesOf(chain(ValRange<unsigned char>{0, 0, 7}, fluoImage({2, 4}, pixels))), pixels);
    }
}

TEST_F(BackgroundSubtractionChainTest, FrameWithoutDataGivesAnEmptyFrame)
{
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device);
        usePlace(device);
        EXPECT_EQ(IndexChain()(bands(1.3f, 1.4f, 0.0f, 1.0f, 1), RIGradVol()).data(), nullptr);
        EXPECT_EQ(FluoChain()(ValRange<unsigned char>{10, 20, 7}, FluoImage()).data(), nullptr);
    }
}

} // namespace
} // namespace zv::test
