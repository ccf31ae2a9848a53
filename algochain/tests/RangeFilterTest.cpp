/*
 * Checks ProcFilterOut in its host form (last template argument 0) and its device form (1), mostly
 * through a fixture helper that runs both on one input, compares them and returns the host result
 * for the test to judge. The two element types behave in opposite ways: bytes inside the range are
 * cleared, while pairs inside both ranges keep their first component and the others give 0.
 */
#include "SideBuffers.h"

#include <algochain/proc/post_processing/ProcFilterOut.h>
#include <algochain/testing/GpuFixture.h>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace zv::test {
namespace {

using zv::algochain::parameters::ValRange;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

/// The host and the device member of each form, on the GPU layer's host back-end.
class RangeFilterTest : public GpuFixture
{
protected:
    template <class T, int E>
    std::vector<typename ProcFilterOut<T, E, 0>::Out> both(const std::vector<T>& in, const ValRange<T>& range)
    {
        using Out = typename ProcFilterOut<T, E, 0>::Out;
        // Both outputs start at 99, so an element that one side fails to write shows up as a
        // difference. One that neither side writes passes that comparison and is left to the
        // caller's expected values.
        std::vector<Out> host(in.size(), Out(99));
        ProcFilterOut<T, E, 0>().apply(host.data(), in.data(), in.size(), range);

        SideBuffers device(true);
        const T* deviceIn = device.put(in);
        Out* deviceOut = device.put(std::vector<Out>(in.size(), Out(99)));
        ProcFilterOut<T, E, 1>().apply(deviceOut, deviceIn, in.size(), range);
        const std::vector<Out> fromDevice = device.get(deviceOut, in.size());
        EXPECT_EQ(fromDevice.size(), host.size());
        // Bytes and floats both convert to float without loss, so the cast hides no difference.
        for (std::size_t i = 0; i < host.size(); ++i)
            EXPECT_TRUE(sameBits(static_cast<float>(host[i]), static_cast<float>(fromDevice[i]))) << "element " << i;
        return host;
    }
};

TEST_F(RangeFilterTest, BytesInsideTheHalfOpenRangeBecomeZero)
{
    struct Case
    {
        const char* what;
        unsigned char first, second;
        std::vector<unsigned char> in, expected;
    };
    // The upper bound is excluded, so no byte range can clear 255: [0, 255) turns 254 into 0 and
    // leaves 255. An empty range leaves every byte as it was.
    const std::vector<Case> cases{
        {"[10, 20)", 10, 20, {9, 10, 19, 20, 255, 0}, {9, 0, 0, 20, 255, 0}},
        {"[0, 0) is empty", 0, 0, {0, 1, 255}, {0, 1, 255}},
        {"[20, 10) is empty", 20, 10, {10, 15, 20}, {10, 15, 20}},
        {"[0, 255)", 0, 255, {0, 128, 254, 255}, {0, 0, 0, 255}},
        {"[200, 255) unsigned", 200, 255, {199, 200, 201, 254}, {199, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ValRange<unsigned char> range;
        range.first = c.first;
        range.second = c.second;
        range.filterSize = 0; // not read
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ((both<unsigned char, 1>(c.in, range)), c.expected);
    }
}

TEST_F(RangeFilterTest, PairsKeepTheirIndexInsideBothRanges)
{
    // For pairs, first is the whole range of x and second the whole range of y, not a lower and an
    // upper bound as for bytes. Here x must lie in [1.25, 1.5) and y in [0, 0.25).
    ValRange<float2> range;
    range.first = {1.25f, 1.5f};
    range.second = {0.0f, 0.25f};
    // Comparisons with NaN are false, so a NaN in either component must give 0; a test written as
    // "below or above, then drop" would let it through. The last pair lies just under both upper
    // bounds and is kept.
    const std::vector<float2> in{{1.25f, 0.0f}, {1.5f, 0.1f}, {1.3f, 0.25f},
                                 {1.3f, 0.1f},  {1.2f, 0.1f}, {1.3f, -0.01f},
                                 {NaN, 0.1f},   {1.3f, NaN},  {1.4999999f, 0.2499999f}};
    const std::vector<float> expected{1.25f, 0, 0, 1.3f, 0, 0, 0, 0, 1.4999999f};
    EXPECT_EQ((both<float2, 0>(in, range)), expected);

    range.first = {1.5f, 1.25f}; // empty: every element becomes 0
    EXPECT_EQ((both<float2, 0>(in, range)), std::vector<float>(in.size(), 0.0f));
}

TEST_F(RangeFilterTest, BytesMayBeFilteredInPlace)
{
    ValRange<unsigned char> range;
    range.first = 10;
    range.second = 20;
    for (bool device : {false, true}) {
        SCOPED_TRACE(device ? "device" : "host");
        SideBuffers side(device);
        unsigned char* data = side.put(std::vector<unsigned char>{5, 15, 25});
        // The side is a template argument, so the run-time flag has to choose between two
        // instantiations.
        if (device)
            ProcFilterOut<unsigned char, 1, 1>().apply(data, data, 3, range);
        else
            ProcFilterOut<unsigned char, 1, 0>().apply(data, data, 3, range);
        EXPECT_EQ(side.get(data, 3), (std::vector<unsigned char>{5, 0, 25}));
    }
}

TEST_F(RangeFilterTest, NothingIsWrittenForZeroElements)
{
    ValRange<unsigned char> range;
    range.second = 255;
    // One processed element would leave 0 or 1 here, so 42 shows that nothing was written.
    unsigned char out = 42;
    const unsigned char in = 1;
    ProcFilterOut<unsigned char, 1, 0>().apply(&out, &in, 0, range);
    ProcFilterOut<unsigned char, 1, 1>().apply(&out, &in, 0, range);
    EXPECT_EQ(out, 42);
}

TEST_F(RangeFilterTest, LargeArraysAgreeOnBothSides)
{
    // Enough elements for the parallel road of the host member and many device blocks.
    const std::size_t count = 250000;
    std::vector<float2> in(count);
    // The unequal periods 400 and 350 vary how x and y are paired: i = 150 gives (1.35, 0.15),
    // which is kept, and i = 0 gives (1.2, 0), which is dropped.
    for (std::size_t i = 0; i < count; ++i)
        in[i] = {1.2f + 0.001f * static_cast<float>(i % 400), 0.001f * static_cast<float>(i % 350)};
    ValRange<float2> range;
    range.first = {1.3f, 1.45f};
    range.second = {0.05f, 0.2f};
    const std::vector<float> out = both<float2, 0>(in, range);
    std::size_t kept = 0;
    // Kept values are at least 1.3, so a nonzero output marks exactly a kept pair.
    for (std::size_t i = 0; i < count; ++i)
        kept += out[i] != 0.0f;
    // With some pairs kept and some dropped, the agreement checked in both covers the two
    // outcomes.
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, count);
}

} // namespace
} // namespace zv::test
