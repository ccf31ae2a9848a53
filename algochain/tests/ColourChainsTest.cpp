/*
 * Checks three chains that produce RGBA volumes or planes and report isCuda() as false: composing
 * stain alphas into colour, colouring a refractive index volume through a map, and overlaying two
 * coloured frames. Pixels are stored as one unsigned int each; pixel and rgbaAt convert between
 * that form and four bytes in R, G, B, A order, so expectations can be written per channel. The
 * small builders make frames whose annotations matter as much as their data, since stain colours
 * and the default index range are read from there.
 */
#include "PostProcessingFrames.h"

#include <algochain/parameters/RiToRgba.h>
#include <algochain/procchain/ProcChainComposeRGBA.h>
#include <algochain/procchain/ProcChainOverlay.h>
#include <algochain/procchain/ProcChainRIToRGBA.h>

#include <framestore/annotations/PlaneAnnotations.h>
#include <framestore/annotations/StainedPlane.h>
#include <framestore/annotations/StainedVol.h>
#include <framestore/annotations/VolumeAnnotations.h>
#include <testsupport/Expect.h>
#include <zvtools/ColorMap.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zv::test {
namespace {

using namespace zv::framedata;
using namespace zv::test::frames;
using zv::algochain::ProcChainComposeRGBA;
using zv::algochain::ProcChainOverlay;
using zv::algochain::ProcChainRIToRGBA;
using zv::algochain::parameters::RiToRgba;
using Rgba = std::array<unsigned char, 4>;
using ComposeVolumes = ProcChainComposeRGBA<StainedRIVol, 3, StainAlphaVol>;

// Copies the bytes in memory order instead of shifting them, so the result matches a frame's
// stored pixels whatever the byte order of the machine. It is the inverse of rgbaAt.
unsigned int pixel(const Rgba& bytes)
{
    unsigned int value = 0;
    std::memcpy(&value, bytes.data(), 4);
    return value;
}

// Needs a frame with 4-byte elements, because data() + i steps by whole pixels. There is no bounds
// check, so i must be below the pixel count.
template <class Frame>
Rgba rgbaAt(const Frame& frame, std::size_t i)
{
    Rgba bytes{};
    std::memcpy(bytes.data(), frame.data() + i, 4);
    return bytes;
}

annotations::VolumeAnnotations volumeRecord()
{
    return annotations::VolumeAnnotations(
        annotations::VolumeAnnotations::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), 2, RIType(1.33),
        RIType(1.4), 0.0, 0.0, baseRecord());
}

// The bytes carry alpha alone. The colour, written as "#rrggbb", travels in the annotations, and
// the compose chain takes it from there.
StainAlphaVol alphaVolume(const std::array<int, 3>& dims, const std::vector<unsigned char>& alpha,
                          const std::string& colour)
{
    return frameOf<StainAlphaVol>(dims, alpha, annotations::StainedVol(colour, baseRecord()));
}

TEST(ComposeRGBAChainTest, OneStainPaintsItsColourWhereItsAlphaIs)
{
    const ComposeVolumes chain;
    EXPECT_FALSE(chain.isCuda());
    const auto out = chain({{1, 1, 3}, volumeRecord()}, {alphaVolume({1, 1, 3}, {200, 0, 200}, "#ff0000")});
    EXPECT_EQ(out.dims(), (std::array<int, 3>{1, 1, 3}));
    // Colour is not premultiplied: red stays 255 at alpha 200. Where alpha is 0, the colour bytes
    // are cleared too, so the whole pixel is 0.
    EXPECT_EQ(rgbaAt(out, 0), (Rgba{255, 0, 0, 200}));
    EXPECT_EQ(rgbaAt(out, 1), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(rgbaAt(out, 2), (Rgba{255, 0, 0, 200}));
    EXPECT_TRUE(out.annotations() == volumeRecord());
}

TEST(ComposeRGBAChainTest, SecondStainMixesInProportionToTheAlphas)
{
    const ComposeVolumes chain;
    // Each stain weighs its alpha over the larger one, in 256ths: 200 / 200 gives 256 and 100 /
    // 200 gives 128. Red is (160 * 256 + 32 * 128) / 256 = 176, while blue reaches 240 + 48 = 288
    // and is capped at 255. The resulting alpha is 200, not the sum of 300.
    const auto out = chain({{1, 1, 1}, volumeRecord()},
                           {alphaVolume({1, 1, 1}, {100}, "#204060"), alphaVolume({1, 1, 1}, {200}, "#a0c0f0")});
    // Each channel min(255, (c2 * 256 + c1 * 128) / 256).
    const auto mixed = [](int c1, int c2) {
        return static_cast<unsigned char>(std::min(255, (c2 * 256 + c1 * 128) / 256));
    };
    EXPECT_EQ(rgbaAt(out, 0), (Rgba{mixed(0x20, 0xa0), mixed(0x40, 0xc0), mixed(0x60, 0xf0), 200}));
}

TEST(ComposeRGBAChainTest, FramesOfAnotherSizeAreSkippedAndNoStainIsTransparent)
{
    const ComposeVolumes chain;
    const auto skipped = chain({{1, 2, 2}, volumeRecord()}, {alphaVolume({1, 1, 3}, {255, 255, 255}, "#ffffff"),
                                                             alphaVolume({1, 2, 2}, {0, 10, 0, 0}, "#0000ff")});
    // The opaque white stain has three voxels against the four of the output, so it leaves no
    // trace, and the blue one is painted as if it were alone.
    EXPECT_EQ(valuesOf(skipped), (std::vector<unsigned int>{0, pixel({0, 0, 255, 10}), 0, 0}));
    const auto none = chain({{2, 1, 2}, volumeRecord()}, {});
    EXPECT_EQ(none.dims(), (std::array<int, 3>{2, 1, 2}));
    EXPECT_EQ(valuesOf(none), std::vector<unsigned int>(4, 0u));
}

TEST(ComposeRGBAChainTest, PlanesAndBadInput)
{
    const ProcChainComposeRGBA<StainedRIPlane, 2, StainAlphaPlane> chain;
    const annotations::PlaneAnnotations planeRecord(volumeRecord(), 1);
    const auto plane = frameOf<StainAlphaPlane>(
        {1, 2}, {255, 0}, annotations::StainedPlane(annotations::StainedVol("#00ff00", baseRecord()), 1));
    const auto out = chain({{1, 2}, planeRecord}, {plane});
    EXPECT_EQ(rgbaAt(out, 0), (Rgba{0, 255, 0, 255}));
    const auto blank = frameOf<StainAlphaPlane>(
        {1, 2}, {255, 0}, annotations::StainedPlane(annotations::StainedVol("", baseRecord()), 1));
    EXPECT_THROW(chain({{1, 2}, planeRecord}, {blank}), std::out_of_range);
    // A negative extent is refused even though there is no stain to paint.
    EXPECT_THROW(chain({{-1, 2}, planeRecord}, {}), LogicError);
}

class RIToRGBAChainTest : public ::testing::Test
{
protected:
    // A reference, so &map handed to the chain is the address of the shared map and not of a copy
    // in the fixture.
    const ColorMap& map = ColorMap::MAGMA;

    // Builds the pixel expected for one map entry. Alpha is 255 because the colouring is opaque
    // throughout, even for values clamped at either end.
    unsigned int colourOf(unsigned char index) const
    {
        const auto rgb = map.transfer(index);
        return pixel({rgb[0], rgb[1], rgb[2], 255});
    }
};

TEST_F(RIToRGBAChainTest, AnnotatedRangeSpreadsOverTheMapAndClamps)
{
    const ProcChainRIToRGBA chain;
    EXPECT_FALSE(chain.isCuda());
    // The record's range of 1.33 to 1.40 sets the scale. 1.365 is (1.365 - 1.33) / 0.07 = 0.5 of
    // the way up and takes entry 128; 1.30 and 1.50 fall outside and clamp to entries 0 and 255.
    const RIVol volume = riVol({1, 1, 5}, {1.30f, 1.33f, 1.365f, 1.40f, 1.50f}, riRecord(1e-7, 1e-7, 2e-7, 1.33, 1.40));
    const StainedRIVol out = chain(RiToRgba{&map, std::nullopt}, volume);
    EXPECT_EQ(out.type(), FrameDataType::StainedRIVolume);
    EXPECT_EQ(valuesOf(out),
              (std::vector<unsigned int>{colourOf(0), colourOf(0), colourOf(128), colourOf(255), colourOf(255)}));
    const auto& record = out.annotations();
    EXPECT_EQ(record.minRIValue().value(), 1.33);
    EXPECT_EQ(record.maxRIValue().value(), 1.40);
    EXPECT_EQ(record.minRIGradientValue().value(), 0.0);
    EXPECT_EQ(record.maxRIGradientValue().value(), 0.0);
    EXPECT_EQ(record.voxelSize().depth().value().count(), 2e-7);
    EXPECT_EQ(record.depth().value(), 96);
    EXPECT_EQ(record.cycleNumber().value(), 7);
}

TEST_F(RIToRGBAChainTest, GivenRangeColoursButTheRecordKeepsTheVolumesRange)
{
    const ProcChainRIToRGBA chain;
    const RIVol volume = riVol({1, 1, 3}, {1.0f, 1.5f, 2.0f}, riRecord(1e-7, 1e-7, 2e-7, 1.33, 1.40));
    const auto out = chain(RiToRgba{&map, std::make_pair(1.0, 2.0)}, volume);
    // The middle voxel tells the two ranges apart: 1.5 is halfway through 1.0 to 2.0 and takes
    // entry 128, whereas the record's 1.33 to 1.40 would clamp it to 255.
    EXPECT_EQ(valuesOf(out), (std::vector<unsigned int>{colourOf(0), colourOf(128), colourOf(255)}));
    EXPECT_EQ(out.annotations().minRIValue().value(), 1.33);
}

TEST_F(RIToRGBAChainTest, NanAndConstantVolumesTakeTheFirstEntry)
{
    const ProcChainRIToRGBA chain;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both the range and the data are NaN here. Converting NaN to an integer is undefined in C++,
    // so the entry has to be settled before any such cast.
    const auto nanOut = chain(RiToRgba{&map, std::nullopt},
                              riVol({1, 2, 2}, std::vector<float>(4, nan), riRecord(1e-7, 1e-7, 2e-7, nan, nan)));
    EXPECT_EQ(valuesOf(nanOut), std::vector<unsigned int>(4, colourOf(0)));
    // A NaN voxel must not disturb its neighbour: 1.40 still reaches the last entry.
    const auto partly = chain(RiToRgba{&map, std::nullopt}, riVol({1, 1, 2}, {nan, 1.40f}));
    EXPECT_EQ(valuesOf(partly), (std::vector<unsigned int>{colourOf(0), colourOf(255)}));
    // No range width, not even in the data.
    const auto constant = chain(RiToRgba{&map, std::nullopt},
                                riVol({1, 2, 2}, std::vector<float>(4, 1.35f), riRecord(1e-7, 1e-7, 2e-7, 1.35, 1.35)));
    // Scaling by the range would mean 0 / 0 here, as every voxel equals both limits, so the first
    // entry has to come from a separate rule.
    EXPECT_EQ(valuesOf(constant), std::vector<unsigned int>(4, colourOf(0)));
}

TEST_F(RIToRGBAChainTest, MissingColourMapIsRefused)
{
    const ProcChainRIToRGBA chain;
    expectLoggedThrow<LogicError>([&] { chain(RiToRgba{}, riVol({1, 1, 1}, {1.3f})); }, "RI colouring: no colour map");
}

TEST_F(RIToRGBAChainTest, FrameWithoutDataGivesAnEmptyFrame)
{
    EXPECT_EQ(ProcChainRIToRGBA()(RiToRgba{&map, std::nullopt}, RIVol()).data(), nullptr);
}

// The number of pixels must equal the product of dims; the default shape holds two.
StainedRIVol rgbaVolume(const std::vector<Rgba>& pixels, std::array<int, 3> dims = {1, 1, 2})
{
    std::vector<unsigned int> values;
    for (const Rgba& p : pixels)
        values.push_back(pixel(p));
    return frameOf<StainedRIVol>(dims, values, volumeRecord());
}

TEST(OverlayChainTest, WeightOneShowsTheFirstAndZeroTheSecondByItsAlpha)
{
    const ProcChainOverlay<StainedRIVol> chain;
    EXPECT_FALSE(chain.isCuda());
    const auto first = rgbaVolume({{10, 20, 30, 0}, {200, 100, 50, 7}});
    const auto second = rgbaVolume({{255, 128, 0, 255}, {100, 200, 40, 51}});
    const auto one = chain(1.0f, first, second);
    // At weight 1 the first frame's own alpha plays no part: pixels with alpha 0 and 7 both show
    // their full colour, and the output is opaque.
    EXPECT_EQ(rgbaAt(one, 0), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(rgbaAt(one, 1), (Rgba{200, 100, 50, 255}));
    const auto zero = chain(0.0f, first, second);
    EXPECT_EQ(rgbaAt(zero, 0), (Rgba{255, 128, 0, 255}));
    // The second frame is scaled by its alpha, 51 / 255 = 0.2, so 100, 200 and 40 become 20, 40
    // and 8. The result is opaque again.
    EXPECT_EQ(rgbaAt(zero, 1), (Rgba{20, 40, 8, 255}));
    EXPECT_TRUE(zero.annotations() == first.annotations());
}

TEST(OverlayChainTest, EmptyInputGivesTheOtherFrame)
{
    const ProcChainOverlay<StainedRIVol> chain;
    const auto frame = rgbaVolume({{1, 2, 3, 4}, {5, 6, 7, 8}});
    // Comparing data pointers shows that the other frame's buffer itself is handed on: the weight
    // of 0.5 is not applied and no pixel is copied.
    EXPECT_EQ(chain(0.5f, StainedRIVol(), frame).data(), frame.data());
    EXPECT_EQ(chain(0.5f, frame, StainedRIVol()).data(), frame.data());
}

TEST(OverlayChainTest, DimensionMismatchIsRefused)
{
    const ProcChainOverlay<StainedRIVol> chain;
    expectLoggedThrow<LogicError>(
        [&] {
            // Both volumes hold two pixels, so comparing element counts would let them through;
            // the extents 1 x 1 x 2 and 1 x 2 x 1 have to be compared axis by axis. The planes
            // below repeat this with 1 x 2 and 2 x 1.
            chain(0.5f, rgbaVolume({{1, 2, 3, 4}, {5, 6, 7, 8}}), rgbaVolume({{1, 2, 3, 4}, {5, 6, 7, 8}}, {1, 2, 1}));
        },
        "Data dimensions for in1 and in2 are different");
    const ProcChainOverlay<StainedRIPlane> planes;
    const annotations::PlaneAnnotations planeRecord(volumeRecord(), 0);
    const auto a = frameOf<StainedRIPlane>({1, 2}, {pixel({1, 1, 1, 1}), pixel({2, 2, 2, 2})}, planeRecord);
    const auto b = frameOf<StainedRIPlane>({2, 1}, {pixel({1, 1, 1, 1}), pixel({2, 2, 2, 2})}, planeRecord);
    EXPECT_THROW(planes(0.5f, a, b), LogicError);
    EXPECT_EQ(rgbaAt(planes(1.0f, a, a), 1), (Rgba{2, 2, 2, 255}));
}

} // namespace
} // namespace zv::test
