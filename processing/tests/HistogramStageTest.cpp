/*
 * Checks the histogram stages for refractive index and fluorescence, from the parameters they give
 * their chain steps to the data they publish. A test points m_chain at the chain under test,
 * attaches a stage through a pipeline or by hand, and reads step parameters and dependencies back
 * from that chain. Frames enter through the providers, and results come back as Qt signals, so the
 * tests wait or drain the event queue before counting them. Applying bounds leaves the stage as an
 * insertStep signal, which the tests record, pass to a pipeline, or both.
 */
#include "PostProcessingTestSupport.h"

#include <processing/ppmgmt/HistogramFluo.h>
#include <processing/ppmgmt/HistogramRI.h>
#include <processing/ppmgmt/PipelineFluo.h>
#include <processing/ppmgmt/PipelineRI.h>

#include <algochain/procchain/ProcChainHistogram.h>
#include <algochain/procchain/ProcChainNormalize.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace zv::postprocessing {
namespace {

using namespace test;
using SI = processing::StepIdentifier;
using Array3f = std::array<float, 3>;
using Array4f = std::array<float, 4>;
using Array3b = std::array<unsigned char, 3>;
using Array4b = std::array<unsigned char, 4>;
using Lists = std::pair<QList<double>, QList<double>>;

class HistogramStageTest : public PostProcessingTest
{
protected:
    // Gives null both when the chain has no step of the type and when it has several, so a
    // non-null result also proves that the step is unique.
    SI::IdPtr only(SI::DefinedProcessing type) const
    {
        const auto steps = m_chain->stepsOfType(type);
        return steps.size() == 1 ? *steps.begin() : nullptr;
    }

    // The cast demands the exact stored type and throws boost::bad_any_cast otherwise, so each use
    // also checks whether the stage chose floats or bytes.
    template <class T>
    T parameterOf(SI::DefinedProcessing type) const
    {
        return boost::any_cast<T>(m_chain->stepParameter(only(type)));
    }

    // Borrowed from an object local to the test; it has to be set before only() or parameterOf()
    // is called.
    const processing::Chain* m_chain = nullptr;
};

TEST_F(HistogramStageTest, HistogramBecomesBinValuesAndCounts)
{
    algochain::parameters::Histogram histogram;
    histogram.counts = {5, 7};
    histogram.binStarts = {0, 127.5};
    histogram.binCount = 2;
    histogram.max = 255;
    // The bin starts go into the first list and the counts into the second, as doubles. An empty
    // histogram gives two empty lists.
    EXPECT_EQ(PPHistogram::toLists(histogram), (Lists{{0, 127.5}, {5, 7}}));
    EXPECT_EQ(PPHistogram::toLists({}), Lists{});
}

TEST_F(HistogramStageTest, RefractiveIndexStageParametersAndApply)
{
    PipelineRI pipeline;
    m_chain = &pipeline.chain();
    // Inserted before the stage is attached, so this history step is named "1" and the stage has
    // to hang its own steps behind it.
    pipeline.onInsertStep(SI::Normalize, Array4f{1.33f, 1.36f, 1.33f, 1.36f});
    HistogramRI stage(0, 255);
    pipeline.setPostProcessing(&stage, false);
    const SI::IdPtr one = m_chain->stepByName("1");
    ASSERT_NE(only(SI::Histogram), nullptr);
    ASSERT_EQ(m_chain->stepsOfType(SI::Normalize).size(), 2u);
    EXPECT_EQ(only(SI::Histogram)->dependencies(), std::vector<SI::IdPtr>{one});
    SI::IdPtr normalize = nullptr;
    // The chain now holds two Normalize steps, so only() would give null. Skipping the history
    // step "1" leaves the stage's own, whatever the order of iteration.
    for (SI::IdPtr step : m_chain->stepsOfType(SI::Normalize)) {
        normalize = step == one ? normalize : step;
    }
    EXPECT_EQ(normalize->dependencies(), std::vector<SI::IdPtr>{one});
    // The histogram step has no parameter until the providers are set. It then gets 256 bins over
    // the constructor's range, 0 to 255.
    EXPECT_TRUE(m_chain->stepParameter(only(SI::Histogram)).empty());

    pipeline.setDataProviders(newProviders());
    EXPECT_EQ(parameterOf<Array3f>(SI::Histogram), (Array3f{256, 0, 255}));
    // A new global range replaces the constructor's and reaches the histogram step at once. Bounds
    // set afterwards fill the first two numbers of the Normalize parameter, while the last two
    // keep the range: 1.335 and 1.37, then 1.33 and 1.40.
    stage.onGlobalRiMinMax(1.33, 1.40);
    EXPECT_EQ(parameterOf<Array3f>(SI::Histogram), (Array3f{256, 1.33f, 1.40f}));
    stage.onHistogramNewBounds({1.335, 1.37});
    EXPECT_EQ(boost::any_cast<Array4f>(m_chain->stepParameter(normalize)), (Array4f{1.335f, 1.37f, 1.33f, 1.40f}));

    // Applying asks the pipeline for a Normalize over the stage's range; both stage steps move
    // behind the new entry.
    std::vector<std::pair<SI::DefinedProcessing, Array4f>> asked;
    QObject::connect(&stage, &PostProcessing::insertStep, [&](SI::DefinedProcessing type, const boost::any& value) {
        asked.emplace_back(type, boost::any_cast<Array4f>(value));
    });
    // Direct slots run in the order they were connected, so the request is recorded before the
    // pipeline acts on it.
    QObject::connect(&stage, &PostProcessing::insertStep, &pipeline, &Pipeline::onInsertStep);
    stage.onApplyHistogram({1.34, 1.38});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().first, SI::Normalize);
    EXPECT_EQ(asked.front().second, (Array4f{1.34f, 1.38f, 1.33f, 1.40f}));
    // The history already has "1", so the applied step becomes "2". The pointer in normalize stays
    // usable because the stage's step is given a new dependency, not replaced.
    const SI::IdPtr two = m_chain->stepByName("2");
    EXPECT_EQ(boost::any_cast<Array4f>(m_chain->stepParameter(two)), (Array4f{1.34f, 1.38f, 1.33f, 1.40f}));
    EXPECT_EQ(only(SI::Histogram)->dependencies(), std::vector<SI::IdPtr>{two});
    EXPECT_EQ(normalize->dependencies(), std::vector<SI::IdPtr>{two});
}

TEST_F(HistogramStageTest, FluorescenceStageParametersAndBounds)
{
    PipelineFluo pipeline(FluoChannel::GFP);
    m_chain = &pipeline.chain();
    HistogramFluo stage;
    pipeline.setPostProcessing(&stage, false);
    pipeline.setDataProviders(newProviders());
    // The fluorescence parameters are bytes. The first number is 0 where the RI stage has 256,
    // since 256 modulo 256 is 0 in an unsigned char.
    EXPECT_EQ(parameterOf<Array3b>(SI::Histogram), (Array3b{0, 0, 255}));
    EXPECT_EQ(parameterOf<Array4b>(SI::Normalize), (Array4b{0, 255, 0, 255}));

    struct Row
    {
        std::pair<double, double> bounds;
        Array4b expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected bytes drop the fraction and wrap modulo 256: 10.9 gives 10, 300 gives 300 - 256
    // = 44, and -1.5 becomes -1 and then 255. NaN and 1e300 give 0. The bounds are not sorted, so
    // 300 and 20 stay in that order as 44 and 20.
    const std::vector<Row> rows{
        {{10.9, 200.2}, {10, 200, 0, 255}},
        {{300, 20}, {44, 20, 0, 255}},
        {{-1.5, 255.9}, {255, 255, 0, 255}},
        {{nan, 1e300}, {0, 0, 0, 255}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bounds.first);
        stage.onHistogramNewBounds(row.bounds);
        EXPECT_EQ(parameterOf<Array4b>(SI::Normalize), row.expected);
    }
    std::vector<boost::any> asked;
    QObject::connect(&stage, &PostProcessing::insertStep,
                     [&](SI::DefinedProcessing, const boost::any& value) { asked.push_back(value); });
    // Applying converts the bounds as the preview does, so the requested step carries the same
    // bytes.
    stage.onApplyHistogram({300, 20});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(boost::any_cast<Array4b>(asked.front()), (Array4b{44, 20, 0, 255}));
}

TEST_F(HistogramStageTest, PublishesTheHistogramAndThePreviewOfTheCurrentData)
{
    PipelineRI pipeline;
    m_chain = &pipeline.chain();
    HistogramRI stage(1.33f, 1.36f);
    pipeline.setPostProcessing(&stage, false);
    std::vector<Lists> histograms;
    std::vector<boost::any> previews;
    QObject::connect(&stage, &PPHistogram::histogramData, [&](const Lists& lists) { histograms.push_back(lists); });
    QObject::connect(&stage, &PostProcessing::postProcessedData,
                     [&](const boost::any& value) { previews.push_back(value); });
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    const framedata::RIVol volume = riVolume(4, 8);
    providers.first->setData(volume);
    ASSERT_TRUE(waitUntil([&] { return histograms.size() == 1; }));
    // The chain class is run directly on the same volume and range, which gives a reference for
    // all 256 bins without hand-written counts.
    const auto expected = algochain::ProcChainHistogram<framedata::RIVol, float>()(Array3f{256, 1.33f, 1.36f}, volume);
    EXPECT_EQ(histograms.front(), PPHistogram::toLists(expected));
    EXPECT_EQ(histograms.front().first.size(), 256);
    // In the RI stage a frame alone yields a histogram but no preview. The preview follows once
    // bounds are set, from the frame already held, without another setData().
    EXPECT_TRUE(previews.empty());

    const Array4f bounds{1.335f, 1.35f, 1.33f, 1.36f};
    stage.onHistogramNewBounds({1.335, 1.35});
    ASSERT_TRUE(waitUntil([&] { return previews.size() == 1; }));
    const auto preview = boost::any_cast<framedata::RIVol>(previews.front());
    const auto normalized = algochain::ProcChainNormalize<framedata::RIVol, float>()(bounds, volume);
    // Four slices of 8 by 8 make 4 * 64 = 256 voxels. The two volumes are computed separately, so
    // their values are compared, not their buffers.
    EXPECT_EQ(std::vector<float>(preview.data(), preview.data() + 4 * 64),
              std::vector<float>(normalized.data(), normalized.data() + 4 * 64));
}

TEST_F(HistogramStageTest, FrameProcessorAndChainChanges)
{
    // Steps now run inside the call that triggers them, but the stage still gets their results as
    // posted events, hence deliverPosted() before each count.
    useScheduler(false);
    auto chain = std::make_shared<processing::Chain>("stages");
    m_chain = chain.get();
    // Without a pipeline the test does the wiring itself: the chain first, then the step to
    // follow, then the frame processor. This step picks the GFP image out of the map from the
    // second provider.
    const SI::IdPtr input = chain->addProcessing(SI::GetFluoFromMap, {&processing::Chain::sourceFluo}, "input");
    chain->setStepParameter(input, FluoChannel::GFP);
    HistogramFluo stage;
    stage.setChain(chain);
    stage.selfInsertAfterStep(input);
    int histograms = 0;
    QObject::connect(&stage, &PPHistogram::histogramData, [&] { ++histograms; });
    const Providers providers = newProviders();
    const auto processor = std::make_shared<processing::FrameProcessor>(providers, chain);
    stage.setFrameProcessor(processor);
    const auto map = FluoImagesMap{{FluoChannel::GFP, fluoImage(3, 3, [](int i) { return (unsigned char)i; })}};
    providers.second->setData(map);
    deliverPosted();
    EXPECT_EQ(histograms, 1);

    // The frame processor already held changes nothing (the bounds stay); an empty one detaches
    // both listeners.
    stage.onHistogramNewBounds({5, 6});
    stage.setFrameProcessor(processor);
    EXPECT_EQ(parameterOf<Array4b>(SI::Normalize), (Array4b{5, 6, 0, 255}));
    stage.setFrameProcessor(nullptr);
    // The processor and its provider are still alive and get a frame, so an unchanged count shows
    // that the stage has stopped listening.
    providers.second->setData(map);
    deliverPosted();
    EXPECT_EQ(histograms, 1);

    // A new chain: the steps leave the old one first.
    auto other = std::make_shared<processing::Chain>("other");
    stage.setChain(other);
    EXPECT_EQ(chain->steps(), std::set<SI::IdPtr>{input});
}

TEST_F(HistogramStageTest, ApplyRefusedByThePipelineIsLoggedAndChangesNothing)
{
    // A fluorescence stage wired to a refractive-index pipeline asks for a byte normalisation of
    // volumes: the pipeline refuses, the stage logs it and both keep their state.
    PipelineRI pipeline;
    m_chain = &pipeline.chain();
    HistogramFluo stage;
    QObject::connect(&stage, &PostProcessing::insertStep, &pipeline, &Pipeline::onInsertStep);
    int changes = 0;
    QObject::connect(&pipeline, &Pipeline::historyChanged, [&] { ++changes; });
    zv::test::LogCapture log;
    // The slot runs inside the emission, so the pipeline's exception travels back through the
    // signal into onApplyHistogram(), which has to catch it there.
    EXPECT_NO_THROW(stage.onApplyHistogram({10, 20}));
    EXPECT_TRUE(log.contains("HistogramFluo::onApplyHistogram failed", spdlog::level::err));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(m_chain->steps().empty());
    EXPECT_EQ(pipeline.historyList().size(), 1);
}

} // namespace
} // namespace zv::postprocessing
