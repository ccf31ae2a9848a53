/*
 * Tests the stage that previews and applies an edge-preserving filter. The stage measures the
 * largest gradient norm of its input and scales the threshold it is given by that norm, so results
 * depend on the input having been measured before onCompute or onApply is called. A Recorder
 * collects the stage's signals, and the tests check the filter step's parameter in the chain, the
 * order of preview and reset, and how the step follows the pipeline when steps are inserted or
 * undone. Peaked inputs keep the expected norms easy to work out by hand.
 */
#include "PostProcessingTestSupport.h"

#include <processing/ppmgmt/EdgePreservingFilterFluo.h>
#include <processing/ppmgmt/EdgePreservingFilterRI.h>
#include <processing/ppmgmt/PipelineFluo.h>
#include <processing/ppmgmt/PipelineRI.h>

#include <algochain/parameters/PeronaMalik.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace zv::postprocessing {
namespace {

using namespace test;
using SI = processing::StepIdentifier;
using PeronaMalik = algochain::parameters::PeronaMalik;

/// slices x 5 x 5, zero but for the centre of each slice: 10 in the middle slice, 100 elsewhere.
framedata::RIVol peakVolume(int slices)
{
    // A slice has 25 voxels and index 12 is its centre (row 2, column 2). The middle slice is
    // slices / 2, so slice 2 for both 5 and 4 slices. Measuring it gives 20; any other slice would
    // give 200.
    auto voxels = std::make_unique<float[]>(static_cast<size_t>(slices) * 25);
    for (int i = 0; i < slices * 25; ++i) {
        voxels[i] = i % 25 != 12 ? 0.0f : (i / 25 == slices / 2 ? 10.0f : 100.0f);
    }
    return framedata::RIVol({slices, 5, 5}, std::move(voxels), riRecord());
}

// Resets and previews share one list of names so that their order can be checked. The connected
// lambdas hold this, so a Recorder must stay where it was constructed for as long as the stage can
// emit.
struct Recorder
{
    std::vector<std::string> names;
    std::vector<boost::any> previews;
    std::vector<std::pair<SI::DefinedProcessing, PeronaMalik>> asked;

    explicit Recorder(EdgePreservingFilter& stage)
    {
        QObject::connect(&stage, &EdgePreservingFilter::resetPostProcessingUi, [this] { names.push_back("reset"); });
        QObject::connect(&stage, &PostProcessing::postProcessedData, [this](const boost::any& value) {
            names.push_back("preview");
            previews.push_back(value);
        });
        QObject::connect(&stage, &PostProcessing::insertStep, [this](SI::DefinedProcessing type, const boost::any& v) {
            // The cast throws if the stage asks for a step with any other parameter type.
            asked.emplace_back(type, boost::any_cast<PeronaMalik>(v));
        });
    }

    int count(const std::string& name) const { return static_cast<int>(std::count(names.begin(), names.end(), name)); }
};

void expectFilter(const PeronaMalik& actual, const PeronaMalik& expected)
{
    EXPECT_EQ(actual.iterations, expected.iterations);
    EXPECT_FLOAT_EQ(actual.kThreshold, expected.kThreshold);
    EXPECT_FLOAT_EQ(actual.sigma, expected.sigma);
}

class EdgePreservingFilterTest : public PostProcessingTest
{
};

TEST_F(EdgePreservingFilterTest, GradientNormOfPlanes)
{
    struct Row
    {
        const char* what;
        std::vector<float> plane;
        int rows;
        int columns;
        float expected;
    };
    // The expected values are the largest root of summed squared differences to the four direct
    // neighbours, over inner elements only. A centre of 10 gives sqrt(4 * 100) = 20; in the ramp
    // an inner element differs by 1 and 4 on both sides, giving sqrt(1 + 1 + 16 + 16). Planes with
    // fewer than 3 rows or columns have no inner element and give 0.
    const std::vector<Row> rows{
        {"10 in the centre of 3 x 3", {0, 0, 0, 0, 10, 0, 0, 0, 0}, 3, 3, 20.0f},
        {"a ramp of 3 x 4", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 3, 4, std::sqrt(34.0f)},
        {"border values do not count", {50, 0, 50, 0, 0, 0, 50, 0, 50}, 3, 3, 0.0f},
        {"2 rows", {0, 9, 0, 0, 9, 0}, 2, 3, 0.0f},
        {"2 columns", {0, 9, 0, 9, 0, 9}, 3, 2, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_FLOAT_EQ(EdgePreservingFilter::gradientNorm(row.plane.data(), row.rows, row.columns), row.expected);
    }
    // The differences must be taken in a wider type than the element: 0 - 255 would wrap in an
    // unsigned char. The result is 2 * 255 = 510.
    const std::array<unsigned char, 9> bytes{0, 0, 0, 0, 255, 0, 0, 0, 0};
    EXPECT_FLOAT_EQ(EdgePreservingFilter::gradientNorm(bytes.data(), 3, 3), 510.0f);
}

TEST_F(EdgePreservingFilterTest, ComputePublishesThePreviewOnceAndApplyAsksForTheStep)
{
    PipelineRI pipeline;
    EdgePreservingFilterRI stage;
    Recorder recorder(stage);
    pipeline.setPostProcessing(&stage, false);
    // No step has been inserted, so the only filter in the chain is the stage's own.
    const SI::IdPtr filter = *pipeline.chain().stepsOfType(SI::EdgePreservingFilter).begin();
    EXPECT_EQ(filter->dependencies(), std::vector<SI::IdPtr>{&processing::Chain::sourceRiVol});

    // Before any input the largest gradient norm is 1.
    EXPECT_FLOAT_EQ(stage.maxGradNorm(), 1.0f);
    // The threshold is passed as a fraction of the largest norm. With the initial norm of 1 it
    // reaches the step unchanged as 0.05.
    stage.onCompute(3, 0.05f, 0.0f);
    expectFilter(boost::any_cast<PeronaMalik>(pipeline.chain().stepParameter(filter)), {3, 0.05f, 0.0f});

    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    providers.first->setData(peakVolume(5));
    ASSERT_TRUE(waitUntil([&] { return recorder.count("reset") == 1; }));
    EXPECT_FLOAT_EQ(stage.maxGradNorm(), 20.0f);
    // Without a frame processor there was nothing to preview.
    EXPECT_EQ(recorder.count("preview"), 0);

    recorder.names.clear();
    stage.onCompute(10, 0.05f, 1.0f);
    // The same fraction now gives 0.05 * 20 = 1.
    expectFilter(boost::any_cast<PeronaMalik>(pipeline.chain().stepParameter(filter)), {10, 1.0f, 1.0f});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("preview") == 1; }));
    // Lets anything still posted arrive, so that a second preview would show up in the list below.
    deliverPosted();
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"preview", "reset"}));
    EXPECT_NO_THROW(boost::any_cast<framedata::RIVol>(recorder.previews.back()));

    // A new input resets the controls but publishes no preview until the next compute.
    recorder.names.clear();
    // With 4 slices the middle one is slice 2, again with a peak of 10, so the norm stays 20.
    providers.first->setData(peakVolume(4));
    ASSERT_TRUE(waitUntil([&] { return recorder.count("reset") == 1; }));
    deliverPosted();
    EXPECT_EQ(recorder.names, std::vector<std::string>{"reset"});
    EXPECT_FLOAT_EQ(stage.maxGradNorm(), 20.0f);

    stage.onApply(10, 0.05f, 1.0f);
    ASSERT_EQ(recorder.asked.size(), 1u);
    EXPECT_EQ(recorder.asked.front().first, SI::EdgePreservingFilter);
    expectFilter(recorder.asked.front().second, {10, 1.0f, 1.0f});
}

TEST_F(EdgePreservingFilterTest, StageFollowsTheCurrentStepWithItsInputListener)
{
    PipelineFluo pipeline(FluoChannel::GFP);
    pipeline.onInsertStep(SI::Normalize, std::array<unsigned char, 4>{0, 255, 0, 255});
    EdgePreservingFilterFluo stage;
    Recorder recorder(stage);
    pipeline.setPostProcessing(&stage, false);
    // Without this connection onApply would only emit its request and no step would be added.
    QObject::connect(&stage, &PostProcessing::insertStep, &pipeline, &Pipeline::onInsertStep);
    // Looked up before onApply, while the stage's filter is the only one; afterwards the chain
    // holds two steps of this type.
    const SI::IdPtr filter = *pipeline.chain().stepsOfType(SI::EdgePreservingFilter).begin();
    EXPECT_EQ(filter->dependencies(), std::vector<SI::IdPtr>{pipeline.chain().stepByName("1")});
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    // Element 4 is the centre of the 3 x 3 image, so the norm is 2 * 40 = 80.
    const framedata::FluoImage image =
        fluoImage(3, 3, [](int i) { return static_cast<unsigned char>(i == 4 ? 40 : 0); });
    providers.second->setData(FluoImagesMap{{FluoChannel::GFP, image}});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("reset") == 1; }));
    EXPECT_FLOAT_EQ(stage.maxGradNorm(), 80.0f);

    // Applying appends the filter as "2": the stage's step and its input follow it, and the
    // filtered image is measured next.
    stage.onApply(2, 0.5f, 0.0f);
    const SI::IdPtr two = pipeline.chain().stepByName("2");
    EXPECT_EQ(two->type(), SI::EdgePreservingFilter);
    EXPECT_EQ(filter->dependencies(), std::vector<SI::IdPtr>{two});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("reset") == 2; }));
    // Filtering flattens the peak; only the direction is checked, as the exact norm depends on the
    // filter.
    EXPECT_LT(stage.maxGradNorm(), 80.0f);

    // Undo moves the input back: the unfiltered image is measured again.
    pipeline.onUndoSteps(1);
    ASSERT_TRUE(waitUntil([&] { return recorder.count("reset") == 3; }));
    EXPECT_FLOAT_EQ(stage.maxGradNorm(), 80.0f);
}

TEST_F(EdgePreservingFilterTest, FailuresInSlotsAreLoggedNotThrown)
{
    useScheduler(false);
    EdgePreservingFilterRI stage;
    Recorder recorder(stage);
    {
        zv::test::LogCapture log;
        // The stage is attached to no pipeline yet, so there is no step to set; the failure ends
        // up in the log instead of leaving the slot.
        EXPECT_NO_THROW(stage.onCompute(1, 0.1f, 0.0f));
        EXPECT_FALSE(log.matching("EdgePreservingFilter::onCompute failed").empty());
    }

    PipelineRI pipeline;
    pipeline.setPostProcessing(&stage, false);
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    providers.first->setData(peakVolume(3));
    deliverPosted();
    EXPECT_FLOAT_EQ(stage.maxGradNorm(), 20.0f);

    // A volume without elements cannot be measured: logged, the norm stays, the controls reset.
    zv::test::LogCapture log;
    recorder.names.clear();
    // The value holds a volume, though one without elements, so it is not an empty boost::any and
    // the stage does try to measure it.
    providers.first->setData(framedata::RIVol());
    deliverPosted();
    EXPECT_TRUE(log.contains("framedata::RIVol not defined.", spdlog::level::err));
    EXPECT_FLOAT_EQ(stage.maxGradNorm(), 20.0f);
    EXPECT_EQ(recorder.names, std::vector<std::string>{"reset"});
}

} // namespace
} // namespace zv::postprocessing
