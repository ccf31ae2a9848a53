/*
 * Checks the processing steps that turn fluorescence images into overlays and that move between
 * planes and volumes. Small frames are built by hand through frameOf, run through one step, and
 * compared with written-out pixels, extents and annotations. Many checks compare data pointers
 * rather than values: an equal pointer shows that pixels are shared or an output was left alone, a
 * different one that the step made its own buffer. The tests share no state; baseRecord supplies
 * the time and cycle number that FluoAlphaTest looks for in its output.
 */
#include <algochain/StainColor.h>
#include <algochain/proc/post_processing/ProcFluoAlpha.h>
#include <algochain/proc/post_processing/ProcGetFluoImageFromMap.h>
#include <algochain/proc/post_processing/ProcOverlayRGBA.h>
#include <algochain/proc/post_processing/ProcPlaneToVol.h>
#include <algochain/proc/post_processing/ProcSlice.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <numeric>
#include <tuple>
#include <vector>

namespace zv::test {
namespace {

using namespace zv::framedata;
using Rgba = std::array<unsigned char, 4>;

// The 12.5 s and the 7 come back in FluoAlphaTest as timepoint and cycle number, so changing them
// here means changing the expectations there.
annotations::Annotations baseRecord()
{
    return annotations::Annotations(std::chrono::duration<double>(12.5), annotations::Annotations().location(), 3, 7);
}

// The number of elements is not compared with dims, so the caller must pass exactly the product of
// the extents, in row-major order.
template <class Frame>
Frame frameOf(const typename Frame::Dimensions& dims, const std::vector<typename Frame::ElementType>& elements,
              const typename Frame::AnnotationsType& record)
{
    // The frame takes over this heap array by move, so the caller's vector may be a temporary.
    auto buffer = std::make_unique<typename Frame::ElementType[]>(elements.size());
    std::copy(elements.begin(), elements.end(), buffer.get());
    return Frame(dims, std::move(buffer), record);
}

// Builds an image of one row with a column per pixel: {1, 2, 3} gives the extents {1, 3}.
FluoImage fluoImage(const std::vector<unsigned char>& pixels)
{
    return frameOf<FluoImage>({1, static_cast<int>(pixels.size())}, pixels,
                              FluoAnnotations(FluoParameters(FluoChannel::GFP, 1, std::chrono::milliseconds(20), 1, 50,
                                                             DistanceMicrometres(0)),
                                              baseRecord()));
}

// Blends a single pixel. The destination comes in by value because apply writes in place; the
// caller's pixel stays as it was.
Rgba overlay(Rgba destination, const Rgba& source, float alpha)
{
    ProcOverlayRGBA().apply(destination.data(), source.data(), alpha, 1);
    return destination;
}

// The expected values fit a destination weight of min(1, 2 - 2 alpha) and a source weight of
// min(1, 2 alpha), so at 0.5 both count in full. The destination is also scaled by its own
// opacity, the source's alpha byte has no influence, and the result is opaque.
TEST(OverlayRGBATest, CrossFadeWeights)
{
    struct Case
    {
        const char* what;
        float alpha;
        Rgba destination, source, expected;
    };
    // Fractions are cut off, not rounded. A destination of 51 with opacity 128 gives 51 * 128 /
    // 255 = 25.6, stored as 25; at alpha 0.25, 20 + 51 / 2 = 45.5 becomes 45.
    const std::vector<Case> cases{
        {"0 keeps the destination", 0.0f, {10, 20, 30, 255}, {250, 250, 250, 0}, {10, 20, 30, 255}},
        {"0 with a transparent destination", 0.0f, {10, 20, 30, 0}, {250, 250, 250, 255}, {0, 0, 0, 255}},
        {"0 with a half-opaque destination", 0.0f, {200, 100, 51, 128}, {0, 0, 0, 0}, {100, 50, 25, 255}},
        {"1 shows only the source", 1.0f, {10, 20, 30, 255}, {250, 40, 7, 0}, {250, 40, 7, 255}},
        {"0.5 adds both and saturates", 0.5f, {10, 20, 30, 255}, {250, 250, 250, 9}, {255, 255, 255, 255}},
        {"0.5 adds both", 0.5f, {10, 20, 30, 255}, {100, 50, 0, 9}, {110, 70, 30, 255}},
        {"0.25 halves the source", 0.25f, {10, 20, 30, 255}, {100, 51, 0, 9}, {60, 45, 30, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(overlay(c.destination, c.source, c.alpha), c.expected);
    }
}

// One call over 100000 pixels has to give the same bytes as separate calls of one pixel, so a
// result must not depend on a pixel's position in the array.
TEST(OverlayRGBATest, LargeImageMatchesPixelByPixel)
{
    const std::size_t count = 100000;
    std::vector<Rgba> destination(count);
    std::vector<Rgba> source(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The casts wrap modulo 256, which varies the channels at different rates; i * 7 runs
        // through all 256 opacities because 7 is odd.
        destination[i] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i / 3),
                          static_cast<unsigned char>(i / 5), static_cast<unsigned char>(i * 7)};
        source[i] = {static_cast<unsigned char>(i * 3), static_cast<unsigned char>(i / 11), 200, 0};
    }
    // The blend overwrites its destination, so it works on a copy and the original remains for the
    // single-pixel calls. Passing whole[0].data() with count treats the vector as one run of
    // bytes, four per pixel.
    std::vector<Rgba> whole = destination;
    ProcOverlayRGBA().apply(whole[0].data(), source[0].data(), 0.3f, count);
    for (std::size_t i = 0; i < count; i += 271)
        ASSERT_EQ(whole[i], overlay(destination[i], source[i], 0.3f)) << i;
}

TEST(FluoAlphaTest, ScalesSaturatesAndAnnotates)
{
    struct Case
    {
        double factor;
        std::vector<unsigned char> expected;
    };
    // 127 and 128 lie on the two sides of saturation at factor 2: 254 still fits, 256 is held at
    // 255. The odd values show truncation at 0.5, where 3 gives 1 and 255 gives 127.
    const std::vector<unsigned char> pixels{0, 1, 3, 100, 127, 128, 200, 255};
    const std::vector<Case> cases{
        {1.0, pixels},
        {2.0, {0, 2, 6, 200, 254, 255, 255, 255}}, // 200 x 2 saturates instead of wrapping to 144
        {0.5, {0, 0, 1, 50, 63, 64, 100, 127}},
        {0.0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {-1.0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    const FluoImage image = fluoImage(pixels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        // A fresh output for each factor, so a non-null pointer afterwards proves that this call
        // allocated the plane.
        StainAlphaPlane out;
        zv::algochain::ProcFluoAlpha().apply(&out, &image, std::make_tuple(StainColor(0, 255, 10), c.factor));
        // Must stop the test here, since the vector built below reads through this pointer.
        ASSERT_NE(out.data(), nullptr);
        EXPECT_NE(out.data(), image.data());
        EXPECT_EQ(out.dims(), image.dims());
        EXPECT_EQ(std::vector<unsigned char>(out.data(), out.data() + pixels.size()), c.expected);
        // The colour is written as lower-case hex with two digits per channel, so 10 becomes 0a.
        EXPECT_EQ(out.annotations().stainColor().value(), "#00ff0a");
        EXPECT_EQ(out.annotations().z().value(), 0);
        EXPECT_EQ(out.annotations().timepoint().value(), std::chrono::duration<double>(12.5));
        EXPECT_EQ(out.annotations().cycleNumber().value(), 7);
    }
}

TEST(FluoAlphaTest, ImageWithoutPixelsLeavesTheOutput)
{
    StainAlphaPlane out = frameOf<StainAlphaPlane>(
        {1, 1}, {42}, annotations::StainedPlane(annotations::StainedVol("#ffffff", baseRecord()), 2));
    // The pointer comparison below holds only if copying a frame shares its pixels. The copy also
    // keeps that buffer alive, so a newly allocated one could not turn up at the same address.
    const StainAlphaPlane before = out;
    // The temporary unique_ptr lives until the end of the full expression, so the raw pointer is
    // valid throughout the call.
    zv::algochain::ProcFluoAlpha().apply(&out, std::make_unique<FluoImage>().get(), std::make_tuple(StainColor(), 2.0));
    EXPECT_EQ(out.data(), before.data());
}

// The same output goes through the three calls. The first makes it share the GFP pixels; the
// missing channel and the empty map must then leave it as it is, without throwing.
TEST(GetFluoImageFromMapTest, PicksTheChannelAndSharesItsPixels)
{
    FluoImagesMap images;
    images.insert(FluoChannel::GFP, fluoImage({1, 2, 3}));
    images.insert(FluoChannel::DAPI, fluoImage({4, 5}));
    FluoImage out;
    zv::algochain::ProcGetFluoImageFromMap().apply(&out, &images, FluoChannel::GFP);
    EXPECT_EQ(out.data(), images.value(FluoChannel::GFP).data());

    zv::algochain::ProcGetFluoImageFromMap().apply(&out, &images, FluoChannel::RFP); // missing channel
    EXPECT_EQ(out.data(), images.value(FluoChannel::GFP).data());

    const FluoImagesMap none;
    zv::algochain::ProcGetFluoImageFromMap().apply(&out, &none, FluoChannel::GFP);
    EXPECT_EQ(out.data(), images.value(FluoChannel::GFP).data());
}

// The elements run from 1 to 12 with depth as the slowest axis, so slice z holds 4z + 1 to 4z + 4.
StainAlphaVol alphaVolume()
{
    std::vector<unsigned char> elements(12);
    std::iota(elements.begin(), elements.end(), 1);
    return frameOf<StainAlphaVol>({3, 2, 2}, elements, annotations::StainedVol("#123456", baseRecord()));
}

TEST(SliceTest, CutsPlanesAndRefusesIndicesOutsideTheVolume)
{
    const StainAlphaVol volume = alphaVolume();
    const zv::algochain::ProcSlice<StainAlphaPlane, StainAlphaVol> slice;
    StainAlphaPlane plane;
    // Slice 2 begins at element 2 * 4 = 8, hence the values 9 to 12.
    slice.apply(&plane, &volume, 2);
    EXPECT_EQ(plane.dims(), (std::array<int, 2>{2, 2}));
    EXPECT_EQ(std::vector<unsigned char>(plane.data(), plane.data() + 4), (std::vector<unsigned char>{9, 10, 11, 12}));
    EXPECT_EQ(plane.annotations().z().value(), 2);
    EXPECT_EQ(plane.annotations().stainColor().value(), "#123456");

    // Remembers the buffer of the good slice, to show that a refused index does not touch the
    // output.
    const unsigned char* kept = plane.data();
    // The nearest indices outside the valid range 0 to 2, one on each side.
    for (int z : {3, -1}) {
        SCOPED_TRACE(z);
        EXPECT_EQ(messageOf<OutOfRange>([&] { slice.apply(&plane, &volume, z); }),
                  "Trying to get slice " + std::to_string(z));
        EXPECT_EQ(plane.data(), kept);
    }
}

TEST(SliceTest, EveryMemberSlicesItsKind)
{
    // One record annotates both volumes below, the real and the imaginary one.
    const annotations::RIVol riRecord(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), 2,
                                      "water", RIType(1.33), RIType(1.33), RIType(1.4), false, false, 10, 50.0,
                                      baseRecord());
    const auto ri = frameOf<RIVol>({2, 1, 2}, {1.3f, 1.31f, 1.32f, 1.33f}, riRecord);
    RIPlane riPlane;
    // With extents {2, 1, 2}, slice 1 holds elements 2 and 3, so its second value is 1.33; slice 0
    // of the imaginary volume ends with 0.2.
    zv::algochain::ProcSlice<RIPlane, RIVol>().apply(&riPlane, &ri, 1);
    EXPECT_EQ(riPlane.data()[1], 1.33f);
    EXPECT_EQ(riPlane.type(), FrameDataType::RIPlane);

    const auto imag = frameOf<ImagRIVol>({2, 1, 2}, {0.1f, 0.2f, 0.3f, 0.4f}, riRecord);
    ImagRIPlane imagPlane;
    zv::algochain::ProcSlice<ImagRIPlane, ImagRIVol>().apply(&imagPlane, &imag, 0);
    EXPECT_EQ(imagPlane.data()[1], 0.2f);
    EXPECT_EQ(imagPlane.type(), FrameDataType::ImagRIPlane);
}

TEST(PlaneToVolTest, RepeatsThePlaneDepthTimes)
{
    // The plane takes its colour from a volume's record, so the check on the built volume follows
    // the colour from volume to plane and back.
    const StainAlphaPlane plane =
        frameOf<StainAlphaPlane>({2, 2}, {1, 2, 3, 4}, annotations::StainedPlane(alphaVolume().annotations(), 1));
    StainAlphaVol volume;
    zv::algochain::ProcPlaneToVol<StainAlphaVol>().apply(&volume, &plane, 3);
    EXPECT_EQ(volume.dims(), (std::array<int, 3>{3, 2, 2}));
    EXPECT_EQ(std::vector<unsigned char>(volume.data(), volume.data() + 12),
              (std::vector<unsigned char>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_NE(volume.data(), plane.data());
    EXPECT_EQ(volume.annotations().stainColor().value(), "#123456");

    // A depth of 0 is accepted: the volume has no slices but keeps the plane's height and width.
    StainAlphaVol empty;
    zv::algochain::ProcPlaneToVol<StainAlphaVol>().apply(&empty, &plane, 0);
    EXPECT_EQ(empty.dims(), (std::array<int, 3>{0, 2, 2}));

    // Slicing the built volume gives the plane back.
    StainAlphaPlane back;
    zv::algochain::ProcSlice<StainAlphaPlane, StainAlphaVol>().apply(&back, &volume, 2);
    EXPECT_EQ(std::vector<unsigned char>(back.data(), back.data() + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
}

TEST(PlaneToVolTest, PlaneWithoutPixelsLeavesTheOutput)
{
    StainAlphaVol volume = alphaVolume();
    // Comparing this address afterwards shows that a source without pixels causes neither a new
    // allocation nor an error.
    const unsigned char* before = volume.data();
    const StainAlphaPlane nothing;
    zv::algochain::ProcPlaneToVol<StainAlphaVol>().apply(&volume, &nothing, 3);
    EXPECT_EQ(volume.data(), before);
    EXPECT_EQ(volume.dims(), (std::array<int, 3>{3, 2, 2}));
}

TEST(PlaneToVolTest, EveryMemberBuildsItsKind)
{
    const annotations::RIGradVol record(
        annotations::RIVol(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), 1, "water",
                           RIType(1.33), RIType(1.33), RIType(1.4), false, false, 10, 50.0, baseRecord()),
        0.0, 0.1, 0.0, 0.1);
    const auto plane =
        frameOf<RIGradPlane>({1, 2}, {float2{1.3f, 0.1f}, float2{1.4f, 0.2f}}, annotations::RIGradPlane(record, 0));
    RIGradVol volume;
    zv::algochain::ProcPlaneToVol<RIGradVol>().apply(&volume, &plane, 2);
    // Guards the element reads that follow: index 3 exists only if the volume really holds 2 * 1 *
    // 2 elements. It is the second column of the second copy, which must equal the plane's last
    // element in both components.
    ASSERT_EQ(volume.dims(), (std::array<int, 3>{2, 1, 2}));
    EXPECT_EQ(volume.data()[3].x, 1.4f);
    EXPECT_EQ(volume.data()[3].y, 0.2f);
    EXPECT_EQ(volume.type(), FrameDataType::RIGradientVolume);
}

} // namespace
} // namespace zv::test
