/*
 * Runs the two stain chains on small frames: one measures the voxels that fall inside a stain's
 * region, the other turns a frame into one alpha byte per element. Each test builds a stain with
 * stainOf and a volume or plane from float2 pairs of index and gradient norm, then checks the
 * values together with what the chain adds from the stain and the frame's annotations. Volumes and
 * planes take the same path but differ in frame type, and a plane also carries its index.
 */
#include "PostProcessingFrames.h"

#include <algochain/Stainwise.h>
#include <algochain/procchain/ProcChainPropertiesForStain.h>
#include <algochain/procchain/ProcChainStainToAlpha.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace zv::test {
namespace {

using namespace zv::framedata;
using namespace zv::test::frames;
using zv::algochain::ProcChainPropertiesForStain;
using zv::algochain::ProcChainStainToAlpha;

// Hardness and alpha of 1 make the result of the alpha chain either 0 or 255, so these tests
// depend on the region alone. The colour has a channel below 0x10 and hexadecimal letters, so its
// text also shows padding and lower case.
Stainwise stainOf(double indexMin, double indexMax, double gradMin, double gradMax, int id = 4)
{
    Stainwise stain;
    stain.stainRegion.indexMin = indexMin;
    stain.stainRegion.indexMax = indexMax;
    stain.stainRegion.gradNormMin = gradMin;
    stain.stainRegion.gradNormMax = gradMax;
    stain.id = id;
    stain.hardness = 1.0;
    stain.alpha = 1.0;
    stain.color = StainColor(0x12, 0xab, 0x0f);
    return stain;
}

TEST(StainPropertiesChainTest, CountsBothBoundsAndMeasuresTheVolume)
{
    // 1000 voxels of 0.1 x 0.1 x 0.2 um, all on the stain's bounds: 2 cubic micrometres.
    std::vector<float2> pairs(1000);
    // Half of the voxels take each pair, which puts the means at the midpoints: (1.34 + 1.36) / 2
    // = 1.35 and (0.2 + 0.1) / 2 = 0.15.
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = i % 2 ? float2{1.34f, 0.2f} : float2{1.36f, 0.1f};
    // The region holds doubles while the voxels hold floats. Widening the same float literals
    // makes the bounds equal to the voxel values; a plain double 1.34 could fall on the wrong side
    // of 1.34f and drop half of the voxels.
    const auto stain = stainOf(static_cast<double>(1.34f), static_cast<double>(1.36f), static_cast<double>(0.1f),
                               static_cast<double>(0.2f));
    const auto kept = stain;
    const ProcChainPropertiesForStain<RIGradVol> chain;
    EXPECT_FALSE(chain.isCuda());
    const auto properties = chain(stain, frameOf<RIGradVol>({10, 10, 10}, pairs, gradRecord()));
    EXPECT_EQ(properties.stainId, 4);
    EXPECT_EQ(properties.voxelCount, 1000);
    // The volume is in cubic metres, so 2 cubic micrometres are 2e-18. The tolerance has to be far
    // below that, or a result of zero would pass.
    EXPECT_NEAR(properties.volume, 2e-18, 1e-30);
    EXPECT_NEAR(properties.meanIndex, 1.35, 1e-6);
    EXPECT_NEAR(properties.meanGradNorm, 0.15, 1e-6);
    EXPECT_TRUE(stain == kept);
}

TEST(StainPropertiesChainTest, StainCoveringNothingGivesZerosAndItsIdentifier)
{
    // Both gradients lie inside the region, but 1.3 is below its lowest index 1.35 and 1.5 above
    // its highest 1.4. The means must then be 0 and not the NaN of a division by zero voxels.
    const std::vector<float2> pairs{{1.3f, 0.1f}, {1.5f, 0.1f}};
    const auto plane = frameOf<RIGradPlane>({1, 2}, pairs, annotations::RIGradPlane(gradRecord(), 2));
    const ProcChainPropertiesForStain<RIGradPlane> chain;
    for (const int id : {7, -1}) {
        SCOPED_TRACE(id);
        const auto properties = chain(stainOf(1.35, 1.4, 0.0, 1.0, id), plane);
        EXPECT_EQ(properties.stainId, id);
        EXPECT_EQ(properties.voxelCount, 0);
        EXPECT_EQ(properties.meanIndex, 0.0);
        EXPECT_EQ(properties.meanGradNorm, 0.0);
        EXPECT_EQ(properties.volume, 0.0);
    }
    // An empty region (lower above upper) covers nothing either.
    EXPECT_EQ(chain(stainOf(1.5, 1.3, 0.0, 1.0), plane).voxelCount, 0);
}

TEST(StainAlphaChainTest, VolumesGiveFrameType400WithTheColourText)
{
    // The second pair fails on its index (1.2 below 1.3) and the third on its gradient (0.5 above
    // 0.4), which gives 255, 0, 0, 255.
    const std::vector<float2> pairs{{1.35f, 0.1f}, {1.2f, 0.1f}, {1.36f, 0.5f}, {1.37f, 0.3f}};
    const RIGradVol input = frameOf<RIGradVol>({1, 2, 2}, pairs, gradRecord());
    const ProcChainStainToAlpha<RIGradVol, StainAlphaVol> chain;
    EXPECT_FALSE(chain.isCuda());
    const StainAlphaVol alpha = chain(stainOf(1.3, 1.4, 0.0, 0.4), input);
    EXPECT_EQ(alpha.type(), FrameDataType::StainAlphaVolume);
    EXPECT_EQ(static_cast<int>(alpha.type()), 400);
    EXPECT_EQ(alpha.dims(), input.dims());
    EXPECT_EQ(valuesOf(alpha), (std::vector<unsigned char>{255, 0, 0, 255}));
    EXPECT_EQ(alpha.annotations().stainColor().value(), "#12ab0f");
    EXPECT_EQ(alpha.annotations().cycleNumber().value(), 7);
}

TEST(StainAlphaChainTest, PlanesGiveFrameType401AndKeepTheirIndex)
{
    const std::vector<float2> pairs{{1.35f, 0.1f}, {1.2f, 0.1f}};
    // The 5 given to the annotations here is the plane index that must reappear in the alpha
    // frame.
    const auto input = frameOf<RIGradPlane>({1, 2}, pairs, annotations::RIGradPlane(gradRecord(), 5));
    const ProcChainStainToAlpha<RIGradPlane, StainAlphaPlane> chain;
    auto stain = stainOf(1.3, 1.4, 0.0, 0.4);
    stain.color = StainColor(255, 0, 0);
    const StainAlphaPlane alpha = chain(stain, input);
    EXPECT_EQ(static_cast<int>(alpha.type()), 401);
    EXPECT_EQ(alpha.dims(), input.dims());
    EXPECT_EQ(alpha.annotations().z().value(), 5);
    const std::string colour = alpha.annotations().stainColor().value();
    EXPECT_EQ(colour, "#ff0000");
    // A wrong length ends the test here, before begin() + 1 could step beyond an empty text.
    ASSERT_EQ(colour.size(), 7u);
    EXPECT_TRUE(
        std::all_of(colour.begin() + 1, colour.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
    EXPECT_EQ(valuesOf(alpha), (std::vector<unsigned char>{255, 0}));
}

TEST(StainAlphaChainTest, FrameWithoutDataGivesAnEmptyFrame)
{
    const ProcChainStainToAlpha<RIGradVol, StainAlphaVol> chain;
    // A default-constructed volume has no data; the chain must accept it without throwing and
    // return a frame that has none either.
    EXPECT_EQ(chain(stainOf(1.3, 1.4, 0.0, 0.4), RIGradVol()).data(), nullptr);
}

} // namespace
} // namespace zv::test
