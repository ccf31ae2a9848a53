/*
 * Checks how the display stages turn planes into QImages and how they hang their own steps onto a
 * pipeline's chain. A display is attached with setPostProcessing, data enters through the
 * providers or directly through onPostProcessedData, and the resulting images come back as two
 * signals, one for the pipeline's current step and one for the preview. Expected images are mostly
 * computed by calling the algorithms directly, so two routes to the same picture are compared.
 * Images can arrive late, so tests either poll with waitUntil or switch the scheduler off and call
 * deliverPosted.
 */
#include "PostProcessingTestSupport.h"

#include <processing/ppmgmt/DisplayFluo.h>
#include <processing/ppmgmt/DisplayRI.h>
#include <processing/ppmgmt/PipelineFluo.h>
#include <processing/ppmgmt/PipelineRI.h>

#include <algochain/procchain/ProcChainGradientNorm3D.h>
#include <algochain/procchain/ProcChainNormalize.h>
#include <algochain/procchain/ProcChainRIToRGBA.h>
#include <zvtools/ColorMap.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cstring>
#include <vector>

namespace zv::postprocessing {
namespace {

using namespace test;
using SI = processing::StepIdentifier;
using Array4f = std::array<float, 4>;
using Array4b = std::array<unsigned char, 4>;

// Offset 0 shows slice 47, so 53 slices leave room for offsets from -47 to 5, and slice 52 is the
// last.
constexpr int SLICES = 53;
constexpr int ROWS = 4;
constexpr int COLUMNS = 5;

framedata::RIVol tallVolume()
{
    // A slice has 20 voxels and the pattern repeats every 61. As 61 is prime, slice starts 20 * z
    // differ modulo 61 for all 53 slices, so no two slices hold the same voxels and a wrong index
    // shows up.
    return frameOf<framedata::RIVol>(
        {SLICES, ROWS, COLUMNS}, [](int i) { return 1.33f + 0.0005f * static_cast<float>(i % 61); }, riRecord());
}

/// The image the display must show of slice z of volume.
QImage expectedImage(const framedata::RIVol& volume, int z)
{
    // Colours the whole volume and slices afterwards, the order the display's own steps have in
    // the chain: preSliceRiRgba depends on preRiRgba.
    const framedata::StainedRIVol stained =
        algochain::ProcChainRIToRGBA()(algochain::parameters::RiToRgba{&ColorMap::GRAYSCALE, std::nullopt}, volume);
    return DisplayRI::toImage(stained.slice(z));
}

class DisplayTest : public PostProcessingTest
{
protected:
    // The lambdas hold this and are connected without a context object, so they stay connected
    // until the display is destroyed. The displays are locals of the test bodies and so go before
    // the fixture.
    void record(Display& display)
    {
        QObject::connect(&display, &Display::preProcessedImage,
                         [this](const QImage& image) { m_pre.push_back(image); });
        QObject::connect(&display, &Display::postProcessedImage,
                         [this](const QImage& image) { m_post.push_back(image); });
    }

    std::vector<QImage> m_pre;
    std::vector<QImage> m_post;
};

TEST_F(DisplayTest, SliceOffsetsSelectTheShownSliceOfPreAndPostImages)
{
    PipelineRI pipeline;
    DisplayRI display;
    record(display);
    pipeline.setPostProcessing(&display, true);
    display.setColorMap(&ColorMap::GRAYSCALE);
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    const framedata::RIVol volume = tallVolume();
    providers.first->setData(volume);
    ASSERT_TRUE(waitUntil([&] { return m_pre.size() == 1; }));
    EXPECT_EQ(m_pre.back(), expectedImage(volume, 47));

    const SI::IdPtr preSlice = pipeline.chain().stepByName("preSliceRiRgba");
    // The step parameter is 47 + offset: 0 gives 47, 5 gives 52 (the last slice) and -47 gives 0
    // (the first).
    for (const auto& [offset, slice] : std::vector<std::pair<int, int>>{{0, 47}, {5, 52}, {-47, 0}}) {
        SCOPED_TRACE(offset);
        // Images from the previous round must not satisfy the waits below.
        m_pre.clear();
        m_post.clear();
        display.setZSlice(offset);
        EXPECT_EQ(boost::any_cast<int>(pipeline.chain().stepParameter(preSlice)), slice);
        // An image of the slice shown before may still arrive first: the one of this slice follows.
        const QImage expected = expectedImage(volume, slice);
        ASSERT_TRUE(waitUntil([&] { return !m_pre.empty() && m_pre.back() == expected; }));
        // The preview takes the same offset as the pipeline's image, without a second call to
        // setZSlice.
        display.onPostProcessedData(volume);
        ASSERT_TRUE(waitUntil([&] { return !m_post.empty() && m_post.back() == expected; }));
    }
}

TEST_F(DisplayTest, StainedPlaneRowsBecomeScanLines)
{
    // This volume only supplies annotations for the plane below; its voxels are not used.
    const framedata::StainedRIVol stained = algochain::ProcChainRIToRGBA()(
        algochain::parameters::RiToRgba{&ColorMap::GRAYSCALE, std::nullopt}, riVolume(1, 1));
    // Each step of i adds 0x10 to all four bytes. With i up to 5 no byte overflows into the next,
    // so every byte in the image can be traced to its element.
    framedata::StainedRIPlane plane = frameOf<framedata::StainedRIPlane>(
        {2, 3}, [](int i) { return 0x04030201u + 0x10101010u * static_cast<unsigned int>(i); },
        stained.slice(0).annotations());
    const QImage image = DisplayRI::toImage(plane);
    EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(image.width(), 3);
    EXPECT_EQ(image.height(), 2);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        // Rows are compared one at a time through constScanLine, so the test needs no assumption
        // about the image's line stride.
        EXPECT_EQ(std::memcmp(image.constScanLine(row), plane.data() + 3 * row, 3 * sizeof(unsigned int)), 0);
    }
    // The first element's bytes in memory order are red, green, blue and alpha.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0x01, 0x02, 0x03, 0x04));
    // Column 2 of row 1 is element 1 * 3 + 2 = 5, so each byte is 0x50 above that of element 0:
    // 0x01 becomes 0x51.
    EXPECT_EQ(image.pixelColor(2, 1), QColor(0x51, 0x52, 0x53, 0x54));
}

TEST_F(DisplayTest, FluorescenceValuesBecomeOpaqueGrey)
{
    const framedata::FluoImage image = fluoImage(2, 3, [](int i) {
        // Includes both ends of the range and the values next to them, where a signed or scaled
        // conversion would go wrong.
        constexpr std::array<unsigned char, 6> values{0, 1, 128, 254, 255, 7};
        return values[static_cast<size_t>(i)];
    });
    const QImage grey = DisplayFluo::toImage(image);
    EXPECT_EQ(grey.format(), QImage::Format_RGBA8888);
    ASSERT_EQ(grey.size(), QSize(3, 2));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Four bytes per pixel: i = 4 is row 1, column 1, so byte 4 of the second scan line.
        const uchar* pixel = grey.constScanLine(i / 3) + 4 * (i % 3);
        const unsigned char v = image.data()[i];
        EXPECT_EQ((std::array<uchar, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::array<uchar, 4>{v, v, v, 255}));
    }
    // An image without elements gives a null QImage instead of an exception.
    EXPECT_TRUE(DisplayFluo::toImage(framedata::FluoImage()).isNull());
}

TEST_F(DisplayTest, PreStepsFollowTheCurrentStepAndLeaveExactlyOnUnset)
{
    PipelineRI pipeline;
    pipeline.onInsertStep(SI::Normalize, Array4f{1.33f, 1.36f, 1.33f, 1.36f});
    pipeline.onInsertStep(SI::Normalize, Array4f{1.33f, 1.35f, 1.33f, 1.36f});
    DisplayRI display;
    record(display);
    pipeline.setPostProcessing(&display, true);
    const auto& chain = pipeline.chain();
    const SI::IdPtr colour = chain.stepByName("preRiRgba");
    const SI::IdPtr slice = chain.stepByName("preSliceRiRgba");
    EXPECT_EQ(colour->type(), SI::RIToRGBA);
    // Inserted steps are named by their number. Two were inserted before the display was attached,
    // so it starts from "2".
    EXPECT_EQ(colour->dependencies(), std::vector<SI::IdPtr>{chain.stepByName("2")});
    EXPECT_EQ(slice->type(), SI::Slice);
    EXPECT_EQ(slice->dependencies(), std::vector<SI::IdPtr>{colour});

    pipeline.onInsertStep(SI::Normalize, Array4f{1.33f, 1.34f, 1.33f, 1.36f});
    EXPECT_EQ(colour->dependencies(), std::vector<SI::IdPtr>{chain.stepByName("3")});
    // Only the colouring step is moved to the new current step; the slice step keeps following the
    // colouring step.
    EXPECT_EQ(slice->dependencies(), std::vector<SI::IdPtr>{colour});
    pipeline.onUndoSteps(2);
    // Three steps less two undone leaves "1" as the current step; after the reset below it is the
    // source volume.
    EXPECT_EQ(colour->dependencies(), std::vector<SI::IdPtr>{chain.stepByName("1")});
    pipeline.onResetSteps();
    EXPECT_EQ(colour->dependencies(), std::vector<SI::IdPtr>{&processing::Chain::sourceRiVol});

    const size_t before = chain.steps().size();
    pipeline.removePostProcessing(&display, true);
    // Exactly the display's two steps go. Undone steps are still in the chain, as the check for
    // "3" shows, so they count on both sides.
    EXPECT_EQ(chain.steps().size(), before - 2);
    EXPECT_FALSE(chain.hasStepOfName("preRiRgba"));
    EXPECT_FALSE(chain.hasStepOfName("preSliceRiRgba"));
    EXPECT_TRUE(chain.hasStepOfName("3"));

    // The preview chain belongs to the stage and keeps working.
    display.setColorMap(&ColorMap::GRAYSCALE);
    const framedata::RIVol volume = tallVolume();
    display.onPostProcessedData(volume);
    ASSERT_TRUE(waitUntil([&] { return !m_post.empty(); }));
    EXPECT_EQ(m_post.back(), expectedImage(volume, 47));
    // No source data was ever set on the pipeline, so only preview images can have arrived.
    EXPECT_TRUE(m_pre.empty());
}

TEST_F(DisplayTest, ImagesReachZeroOrTwoReceiversByValue)
{
    const framedata::RIVol volume = tallVolume();
    {
        // Nobody listens: the image is simply released.
        DisplayRI display;
        display.setColorMap(&ColorMap::GRAYSCALE);
        useScheduler(false);
        display.onPostProcessedData(volume);
        deliverPosted();
    }
    useScheduler(true);
    DisplayRI display;
    display.setColorMap(&ColorMap::GRAYSCALE);
    std::vector<QImage> first;
    std::vector<QImage> second;
    QObject::connect(&display, &Display::postProcessedImage, [&](const QImage& image) { first.push_back(image); });
    // Taking the image by value gives this receiver its own QImage. Its pixel data is shared until
    // setPixelColor detaches it, so the first receiver's image keeps its pixel.
    QObject::connect(&display, &Display::postProcessedImage, [&](QImage image) {
        // A receiver that changes its copy changes nobody else's.
        image.setPixelColor(0, 0, QColor(1, 2, 3, 4));
        second.push_back(image);
    });
    display.onPostProcessedData(volume);
    ASSERT_TRUE(waitUntil([&] { return !first.empty() && !second.empty(); }));
    EXPECT_EQ(first.back(), expectedImage(volume, 47));
    EXPECT_EQ(second.back().pixelColor(0, 0), QColor(1, 2, 3, 4));
    EXPECT_NE(first.back().pixelColor(0, 0), QColor(1, 2, 3, 4));
}

TEST_F(DisplayTest, VolumeTooThinAndValuesOfOtherTypesShowNothing)
{
    // The test asserts that nothing arrives, which a wait cannot prove. Without the pools, the
    // work is over once deliverPosted returns.
    useScheduler(false);
    DisplayRI display;
    record(display);
    display.setColorMap(&ColorMap::GRAYSCALE);
    zv::test::LogCapture log;
    const framedata::RIVol thin = riVolume(4, 8);
    struct Row
    {
        const char* what;
        boost::any value;
    };
    const std::vector<Row> rows{
        {"a volume of 4 slices", thin},
        {"a gradient volume", algochain::ProcChainGradientNorm3D()(thin)},
        {"nothing", boost::any()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        display.onPostProcessedData(row.value);
        deliverPosted();
        EXPECT_TRUE(m_post.empty());
    }
    // The default slice 47 does not exist in a volume of 4 slices; the error is logged and not
    // thrown to the caller.
    EXPECT_TRUE(log.contains("Trying to get slice 47", spdlog::level::err));
}

TEST_F(DisplayTest, StepsRemovedByOthersAreForgotten)
{
    PipelineRI pipeline;
    DisplayRI display;
    record(display);
    pipeline.setPostProcessing(&display, true);
    display.setZSlice(3);
    // Somebody else removes the stage's steps: the stage notices and still works on its preview.
    processing::Chain& chain = const_cast<processing::Chain&>(pipeline.chain());
    // Takes preSliceRiRgba along, since removing a step removes the steps that depend on it.
    chain.removeProcessing(chain.stepByName("preRiRgba"));
    // The chain's slice step is gone by now, yet the offset must still reach the preview: 47 - 40
    // = 7.
    display.setZSlice(-40);
    display.setColorMap(&ColorMap::GRAYSCALE);
    display.onPostProcessedData(tallVolume());
    ASSERT_TRUE(waitUntil([&] { return !m_post.empty(); }));
    EXPECT_EQ(m_post.back(), expectedImage(tallVolume(), 7));
}

TEST_F(DisplayTest, FluorescenceDisplayFollowsTheCurrentStepAndNewFrameProcessors)
{
    PipelineFluo pipeline(FluoChannel::GFP);
    DisplayFluo display;
    record(display);
    pipeline.setPostProcessing(&display, true);
    const Array4b bounds{0, 100, 0, 255};
    pipeline.onInsertStep(SI::Normalize, bounds);

    // Twelve pixels from 0 to 110, so nothing overflows the unsigned char.
    const framedata::FluoImage image = fluoImage(3, 4, [](int i) { return static_cast<unsigned char>(10 * i); });
    const framedata::FluoImage normalized =
        algochain::ProcChainNormalize<framedata::FluoImage, unsigned char>()(bounds, image);
    // The second round swaps in new providers while the display stays attached; it must pick up
    // the new source without being set up again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        m_pre.clear();
        const Providers providers = newProviders();
        pipeline.setDataProviders(providers);
        providers.second->setData(FluoImagesMap{{FluoChannel::GFP, image}});
        ASSERT_TRUE(waitUntil([&] { return !m_pre.empty(); }));
        // The normalised image, not the input.
        EXPECT_NE(m_pre.back(), DisplayFluo::toImage(image));
        EXPECT_EQ(m_pre.back(), DisplayFluo::toImage(normalized));
    }

    // Undo goes back to the channel's image.
    m_pre.clear();
    // No new data is set here: undoing alone has to publish an image of the step that becomes
    // current.
    pipeline.onUndoSteps(1);
    ASSERT_TRUE(waitUntil([&] { return !m_pre.empty(); }));
    EXPECT_EQ(m_pre.back(), DisplayFluo::toImage(image));

    // Previews of fluorescence images only.
    display.onPostProcessedData(image);
    display.onPostProcessedData(tallVolume());
    // Checked without waiting, so the preview of a fluorescence image is emitted within the call
    // itself. The refractive index volume that followed added nothing.
    ASSERT_EQ(m_post.size(), 1u);
    EXPECT_EQ(m_post.back(), DisplayFluo::toImage(image));
}

TEST_F(DisplayTest, EmptyFrameProcessorDetachesTheDisplay)
{
    useScheduler(false);
    PipelineFluo pipeline(FluoChannel::GFP);
    DisplayFluo display;
    record(display);
    pipeline.setPostProcessing(&display, true);
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    // Done after the providers are set, so the display drops a processor it already had; data set
    // later must not reach it.
    display.setFrameProcessor(nullptr);
    providers.second->setData(
        FluoImagesMap{{FluoChannel::GFP, fluoImage(2, 2, [](int) { return static_cast<unsigned char>(3); })}});
    deliverPosted();
    EXPECT_TRUE(m_pre.empty());
}

} // namespace
} // namespace zv::postprocessing
