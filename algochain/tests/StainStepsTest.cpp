/*
 * Tests the three steps that work on plain arrays: alpha bytes from index and gradient pairs, the
 * count and means of the pairs a stain selects, and the blending of a coloured alpha array into an
 * RGBA buffer. Each step is called with an output pointer, its inputs and an element count, and
 * the blending step also reads the output it updates. Small inputs have results worked out by
 * hand. Large ones are compared with calls on single elements, so that the way the work is divided
 * cannot change a result.
 */
#include <algochain/StainProperties.h>
#include <algochain/Stainwise.h>
#include <algochain/proc/post_processing/ProcComposeRGBA.h>
#include <algochain/proc/post_processing/ProcPropertiesForStain.h>
#include <algochain/proc/post_processing/ProcStainToAlpha.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace zv::test {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

/// RI [1.25, 1.5], gradient [0, 0.25]: bounds that floats hold exactly.
Stainwise regionStain(double hardness, double alpha)
{
    Stainwise stain;
    stain.stainRegion = {1.25, 1.5, 0.0, 0.25};
    stain.hardness = hardness;
    stain.alpha = alpha;
    return stain;
}

std::vector<unsigned char> alphaOf(const Stainwise& stain, const std::vector<float2>& in)
{
    // None of the expected alphas in these tests is 77, so an element that the step fails to write
    // is noticed.
    std::vector<unsigned char> out(in.size(), 77);
    ProcStainToAlpha().apply(out.data(), in.data(), stain, in.size());
    return out;
}

TEST(StainToAlphaTest, AlphaTable)
{
    struct Case
    {
        const char* what;
        double hardness;
        double alpha;
        float2 element;
        int expected;
    };
    // The region is centred on (1.375, 0.125) with a half width of 0.125 each way. At hardness 0
    // alpha rises from the bound to the centre: 1.3125 is 0.0625 inside, half way, and 127.5 is
    // cut to 127. At hardness 0.5 the ramp takes the outer 0.0625, so 1.28125 is half way up it
    // and 1.34375 is already on the flat top.
    const std::vector<Case> cases{
        {"hard, inside", 1, 1, {1.375f, 0.125f}, 255},
        {"hard, on both upper and lower bounds", 1, 1, {1.25f, 0.25f}, 255},
        {"hard, on the other bounds", 1, 1, {1.5f, 0.0f}, 255},
        {"hard, just below the index range", 1, 1, {1.2499999f, 0.1f}, 0},
        {"hard, just above the gradient range", 1, 1, {1.3f, 0.2500001f}, 0},
        {"hard, NaN", 1, 1, {NaN, 0.1f}, 0},
        {"soft, centre", 0, 1, {1.375f, 0.125f}, 255},
        {"soft, a quarter of the index range", 0, 1, {1.3125f, 0.125f}, 127},
        {"soft, on the bound", 0, 1, {1.25f, 0.125f}, 0},
        {"half hardness, flat top", 0.5, 1, {1.34375f, 0.125f}, 255},
        {"half hardness, half way up the ramp", 0.5, 1, {1.28125f, 0.125f}, 127},
        {"alpha 0.5", 1, 0.5, {1.375f, 0.125f}, 127},
        {"alpha 0", 1, 0, {1.375f, 0.125f}, 0},
        {"alpha above 1 saturates", 1, 3, {1.375f, 0.125f}, 255},
        {"negative alpha keeps the low byte", 1, -0.5, {1.375f, 0.125f}, 129}, // -127 & 0xff
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(alphaOf(regionStain(c.hardness, c.alpha), {c.element})[0], c.expected);
    }
}

TEST(StainToAlphaTest, FloatAboveItsDoubleBoundIsOutside)
{
    // 0.1f widened to double lies above the double 0.1.
    Stainwise stain = regionStain(1, 1);
    stain.stainRegion.gradNormMax = 0.1;
    EXPECT_EQ(alphaOf(stain, {{1.3f, 0.1f}})[0], 0);
    // The bound now equals the widened element exactly, and a value on the bound counts as inside.
    stain.stainRegion.gradNormMax = static_cast<double>(0.1f);
    EXPECT_EQ(alphaOf(stain, {{1.3f, 0.1f}})[0], 255);
}

TEST(StainToAlphaTest, HiddenStainGivesZeros)
{
    Stainwise stain = regionStain(1, 1);
    stain.isVisible = false;
    // The first element would give 255 if the stain were visible. All three must be written as 0,
    // not left at the 77 that alphaOf puts there.
    EXPECT_EQ(alphaOf(stain, {{1.375f, 0.125f}, {NaN, NaN}, {9, 9}}), (std::vector<unsigned char>{0, 0, 0}));
}

TEST(StainToAlphaTest, LargeArrayMatchesElementByElement)
{
    // Enough elements for the parallel road; each must equal the single-element result.
    const std::size_t count = 300000;
    std::vector<float2> in(count);
    // The index sweeps from 1.2 to nearly 1.55 and the gradient from 0 to nearly 0.3, so both pass
    // through the region and out of it. The periods 1000 and 777 have no common factor, which
    // keeps the pairs from repeating within the array.
    for (std::size_t i = 0; i < count; ++i)
        in[i] = {1.2f + 0.35f * static_cast<float>(i % 1000) / 1000.0f, 0.3f * static_cast<float>(i % 777) / 777.0f};
    const Stainwise stain = regionStain(0.3, 0.8);
    const std::vector<unsigned char> all = alphaOf(stain, in);
    // The stride shares no factor with 1000, so the samples do not keep hitting the same index
    // value.
    for (std::size_t i = 0; i < count; i += 997)
        ASSERT_EQ(all[i], alphaOf(stain, {in[i]})[0]) << i;
}

TEST(PropertiesForStainTest, SelectsTheClosedRectangle)
{
    Stainwise stain = regionStain(0, 0); // hardness and alpha play no part
    stain.isVisible = false;             // nor does visibility
    // The first two elements sit on opposite corners and are the ones selected. The others miss by
    // index, by gradient or by a NaN in either. The means (1.25 + 1.5) / 2 and (0 + 0.25) / 2 are
    // exact in binary, which permits comparison without a tolerance.
    const std::vector<float2> in{{1.25f, 0.0f}, {1.5f, 0.25f}, {1.6f, 0.1f}, {1.3f, 0.3f},
                                 {NaN, 0.1f},   {1.3f, NaN},   {1.0f, 0.0f}};
    StainProperties properties;
    // The step leaves the identifier and the volume as it finds them, so filling those in is up to
    // its caller.
    properties.stainId = 12;
    properties.volume = 3e-18;
    zv::algochain::ProcPropertiesForStain().apply(&properties, in.data(), stain, in.size());
    EXPECT_EQ(properties.voxelCount, 2);
    EXPECT_EQ(properties.meanIndex, 1.375);
    EXPECT_EQ(properties.meanGradNorm, 0.125);
    EXPECT_EQ(properties.stainId, 12);
    EXPECT_EQ(properties.volume, 3e-18);
}

TEST(PropertiesForStainTest, EmptySelectionLeavesIdAndVolume)
{
    StainProperties properties;
    properties.stainId = 5;
    properties.volume = 1.5;
    // The means and the count start at 9 to show that an empty selection overwrites them with 0
    // instead of leaving old results behind.
    properties.meanIndex = 9;
    properties.meanGradNorm = 9;
    properties.voxelCount = 9;
    const std::vector<float2> in{{1.0f, 0.0f}, {2.0f, 0.0f}};
    zv::algochain::ProcPropertiesForStain().apply(&properties, in.data(), regionStain(1, 1), in.size());
    EXPECT_EQ(properties.voxelCount, 0);
    EXPECT_EQ(properties.meanIndex, 0.0);
    EXPECT_EQ(properties.meanGradNorm, 0.0);
    EXPECT_EQ(properties.stainId, 5);
    EXPECT_EQ(properties.volume, 1.5);

    zv::algochain::ProcPropertiesForStain().apply(&properties, in.data(), regionStain(1, 1), 0);
    EXPECT_EQ(properties.voxelCount, 0);
}

TEST(PropertiesForStainTest, SumsInElementOrderWhateverTheCount)
{
    // Counts around the four-element rounds; the means equal a plain ordered double sum.
    const Stainwise stain = regionStain(1, 1);
    // The first four elements have indices from 1.2 to 1.239, below the region, so counts 1, 3 and
    // 4 select nothing and 5 selects one.
    for (std::size_t count : {1u, 3u, 4u, 5u, 8u, 11u, 1001u}) {
        SCOPED_TRACE(count);
        std::vector<float2> in(count);
        double sumX = 0;
        double sumY = 0;
        int selected = 0;
        for (std::size_t i = 0; i < count; ++i) {
            in[i] = {1.2f + 0.013f * static_cast<float>(i % 29), 0.011f * static_cast<float>(i % 31)};
            // The gradients are never negative, so their lower bound 0 needs no test here. The
            // other bounds are exact as floats, so this agrees with a comparison in double.
            if (in[i].x >= 1.25f && in[i].x <= 1.5f && in[i].y <= 0.25f) {
                sumX += in[i].x;
                sumY += in[i].y;
                ++selected;
            }
        }
        StainProperties properties;
        zv::algochain::ProcPropertiesForStain().apply(&properties, in.data(), stain, count);
        EXPECT_EQ(properties.voxelCount, selected);
        // The comparison is exact on purpose: rounding depends on the order of the additions, so
        // separate partial sums joined at the end could differ in the last bits.
        EXPECT_EQ(properties.meanIndex, selected ? sumX / selected : 0.0);
        EXPECT_EQ(properties.meanGradNorm, selected ? sumY / selected : 0.0);
    }
}

using Rgba = std::array<unsigned char, 4>;

/// count elements composed from zero with the stains in order, each with its alpha everywhere.
std::vector<Rgba> compose(const std::vector<std::pair<std::array<unsigned char, 3>, unsigned char>>& stains,
                          std::size_t count = 3)
{
    // The first element's address stands for the whole buffer below, so count must be at least 1.
    // Each apply blends into what the stains before it left.
    std::vector<Rgba> rgba(count, Rgba{0, 0, 0, 0});
    for (const auto& [color, a] : stains) {
        const std::vector<unsigned char> alpha(count, a);
        ProcComposeRGBA().apply(rgba[0].data(), alpha.data(), color, count);
    }
    return rgba;
}

TEST(ComposeRGBATest, TwoStainsInEitherOrder)
{
    const std::array<unsigned char, 3> red{255, 0, 0};
    const std::array<unsigned char, 3> blue{0, 0, 255};
    EXPECT_EQ(compose({{red, 200}})[1], (Rgba{255, 0, 0, 200}));
    // Each side is weighted by its alpha * 256 over the larger alpha. Blue gets 100 * 256 / 200 =
    // 128, and 255 * 128 / 256 is cut to 127; red gets 256 and stays at 255. The larger alpha,
    // 200, is kept, and the reverse order gives the same numbers.
    EXPECT_EQ(compose({{red, 200}, {blue, 100}})[2], (Rgba{255, 0, 127, 200}));
    EXPECT_EQ(compose({{blue, 100}, {red, 200}})[0], (Rgba{255, 0, 127, 200}));
}

TEST(ComposeRGBATest, EqualAlphasAddAndSaturate)
{
    // Equal alphas give both colours full weight: red 200 + 100 is held at 255, green 100 + 100 is
    // 200 and blue 0 + 30 is 30. The alphas themselves do not add up but stay at 80.
    const auto rgba = compose({{{200, 100, 0}, 80}, {{100, 100, 30}, 80}});
    EXPECT_EQ(rgba[0], (Rgba{255, 200, 30, 80}));
}

TEST(ComposeRGBATest, ZeroAlphaKeepsTheElement)
{
    // The second element has alpha 0 on both sides, where the larger alpha is 0 and cannot serve
    // as a divisor. In the third the old colour has a weight of 4 in 256, so even its 3
    // contributes 3 * 4 / 256, cut to 0.
    std::vector<Rgba> rgba{{10, 20, 30, 40}, {0, 0, 0, 0}, {1, 2, 3, 4}};
    const std::vector<unsigned char> alpha{0, 0, 255};
    ProcComposeRGBA().apply(rgba[0].data(), alpha.data(), {9, 9, 9}, 3);
    EXPECT_EQ(rgba[0], (Rgba{10, 20, 30, 40}));
    EXPECT_EQ(rgba[1], (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(rgba[2], (Rgba{9, 9, 9, 255})); // weights 4 * 256 / 255 = 4 and 256
    ProcComposeRGBA().apply(rgba[0].data(), alpha.data(), {9, 9, 9}, 0);
    EXPECT_EQ(rgba[0], (Rgba{10, 20, 30, 40}));
}

TEST(ComposeRGBATest, LargeBufferMatchesElementByElement)
{
    const std::size_t count = 200000;
    std::vector<Rgba> rgba(count);
    std::vector<unsigned char> alpha(count);
    // The buffer's alpha repeats every 251 elements and the stain's every 256. These periods share
    // no factor, so all 64256 combinations of the two occur within the 200000 elements.
    for (std::size_t i = 0; i < count; ++i) {
        rgba[i] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i / 7), static_cast<unsigned char>(i / 3),
                   static_cast<unsigned char>(i % 251)};
        alpha[i] = static_cast<unsigned char>((i * 13) % 256);
    }
    // The blending works in place, so the large call gets a copy and rgba keeps the starting
    // values for the single-element calls.
    std::vector<Rgba> whole = rgba;
    ProcComposeRGBA().apply(whole[0].data(), alpha.data(), {40, 150, 250}, count);
    for (std::size_t i = 0; i < count; i += 331) {
        Rgba single = rgba[i];
        ProcComposeRGBA().apply(single.data(), &alpha[i], {40, 150, 250}, 1);
        ASSERT_EQ(whole[i], single) << i;
    }
}

} // namespace
} // namespace zv::test
