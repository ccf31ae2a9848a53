/*
 * Checks the background subtraction stages for refractive index and fluorescence while they are
 * attached to real pipelines. A test attaches a stage, sets source data on the providers, and then
 * waits, because outputs come back through the event loop. Events records what the stage emits and
 * has to be connected before the data is set, or early signals are lost. Where a test expects that
 * nothing happens, it first delivers the posted events, so that a late signal would still be
 * counted.
 */
#include "PostProcessingTestSupport.h"

#include <processing/ppmgmt/BackgroundSubtractionFluo.h>
#include <processing/ppmgmt/BackgroundSubtractionRI.h>
#include <processing/ppmgmt/PipelineFluo.h>
#include <processing/ppmgmt/PipelineRI.h>

#include <algochain/proc/post_processing/ProcThreshold.h>
#include <algochain/procchain/ProcChainGradientNorm3D.h>
#include <algochain/procchain/ProcChainHistogram.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QThread>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zv::postprocessing {
namespace {

using namespace test;
using SI = processing::StepIdentifier;
using Array4f = std::array<float, 4>;
using Array4b = std::array<unsigned char, 4>;
using FluoRange = algochain::parameters::ValRange<unsigned char>;
using RIRange = algochain::parameters::ValRange<float2>;

// Both pairs are the same range, so Normalize maps the range onto itself; the tests use it just to
// get one more step into a chain.
const Array4f IDENTITY{1.33f, 1.36f, 1.33f, 1.36f};
const RIRange RI_SETTINGS{{1.33f, 1.34f}, {0.0f, 1.0f}, 1};

/// Two noisy populations around 60 and 180: every grey level between them occurs.
framedata::FluoImage bimodalImage()
{
    constexpr int SIDE = 128;
    // The fixed seed repeats the same pixels from run to run, but normal_distribution may differ
    // between standard libraries. A test on this image should therefore compare with a reference
    // computed from the same pixels, not with stored values.
    std::mt19937 random(1234);
    std::normal_distribution<double> dark(60, 22);
    std::normal_distribution<double> bright(180, 25);
    auto pixels = std::make_unique<unsigned char[]>(SIDE * SIDE);
    for (int i = 0; i < SIDE * SIDE; ++i) {
        // One pixel in three is bright: 5462 of the 16384 pixels are drawn around 180 and the
        // other 10922 around 60.
        const double value = (i % 3 == 0) ? bright(random) : dark(random);
        // Clamped before the cast, since converting a double outside 0 to 255 to unsigned char is
        // undefined; a draw of -3.2 becomes 0.
        pixels[i] = static_cast<unsigned char>(std::clamp(value, 0.0, 255.0));
    }
    return framedata::FluoImage({SIDE, SIDE}, std::move(pixels), fluoRecord());
}

// Keeps a stage's signals in order of arrival. The names list gives the order across the done and
// threshold signals, while initPostProcessing and postProcessedData go to their own lists and
// never show up in names. The lambdas hold this, so the object must stay in place while the stage
// can still emit.
struct Events
{
    std::vector<std::string> names;
    std::vector<QThread*> doneThreads;
    std::vector<std::array<double, 4>> inits;
    std::vector<double> intensity;
    std::vector<double> gradient;
    std::vector<boost::any> previews;

    void watch(BackgroundSubtraction& stage)
    {
        QObject::connect(&stage, &BackgroundSubtraction::computingDone, [this] {
            names.push_back("computingDone");
            // The connection has no receiver object, so the lambda runs directly in the thread
            // that emits, and currentThread tells which one that was.
            doneThreads.push_back(QThread::currentThread());
        });
        QObject::connect(&stage, &BackgroundSubtraction::estimationDone, [this] { names.push_back("estimationDone"); });
        QObject::connect(&stage, &BackgroundSubtraction::intensityThresholdChanged, [this](double value) {
            names.push_back("intensity");
            intensity.push_back(value);
        });
        QObject::connect(&stage, &BackgroundSubtraction::gradThresholdChanged, [this](double value) {
            names.push_back("gradient");
            gradient.push_back(value);
        });
        QObject::connect(&stage, &BackgroundSubtraction::initPostProcessing,
                         [this](double a, double b, double c, double d) {
                             inits.push_back({a, b, c, d});
                         });
        QObject::connect(&stage, &PostProcessing::postProcessedData,
                         [this](const boost::any& value) { previews.push_back(value); });
    }

    int done() const { return static_cast<int>(std::count(names.begin(), names.end(), "computingDone")); }
};

class BackgroundSubtractionTest : public PostProcessingTest
{
};

TEST_F(BackgroundSubtractionTest, StagesAddTheirNamedStepsAfterTheCurrentStep)
{
    PipelineRI ri;
    // Inserted steps are named by their number, so the two Normalize steps can be looked up as 1
    // and 2.
    ri.onInsertStep(SI::Normalize, IDENTITY);
    ri.onInsertStep(SI::Normalize, IDENTITY);
    BackgroundSubtractionRI riStage;
    ri.setPostProcessing(&riStage, false);
    const SI::IdPtr gradient = ri.chain().stepByName("RiGrad before BackgroundSubstraction");
    const SI::IdPtr subtraction = ri.chain().stepByName("BackgroundSubstraction");
    EXPECT_EQ(gradient->type(), SI::GradientNorm3D);
    // The stage hangs on the current step, 2, through its gradient step: the subtraction itself
    // reads the gradient and has no direct link to 2.
    EXPECT_EQ(gradient->dependencies(), std::vector<SI::IdPtr>{ri.chain().stepByName("2")});
    EXPECT_EQ(subtraction->type(), SI::RIBackgroundSubtraction);
    EXPECT_EQ(subtraction->dependencies(), std::vector<SI::IdPtr>{gradient});

    PipelineFluo fluo(FluoChannel::GFP);
    fluo.onInsertStep(SI::Normalize, Array4b{0, 255, 0, 255});
    fluo.onInsertStep(SI::Normalize, Array4b{0, 255, 0, 255});
    BackgroundSubtractionFluo fluoStage;
    fluo.setPostProcessing(&fluoStage, false);
    const SI::IdPtr fluoSubtraction = fluo.chain().stepByName("BackgroundSubstraction");
    EXPECT_EQ(fluoSubtraction->type(), SI::FluoBackgroundSubtraction);
    EXPECT_EQ(fluoSubtraction->dependencies(), std::vector<SI::IdPtr>{fluo.chain().stepByName("2")});
    // The four are the step that picks the channel, the two Normalize steps and the subtraction.
    // Fluorescence needs no gradient step.
    EXPECT_EQ(fluo.chain().steps().size(), 4u);

    // A step other than the input step is refused, logged, and changes nothing.
    zv::test::LogCapture log;
    riStage.replaceDependency(ri.chain().stepByName("1"), &processing::Chain::sourceRiVol);
    EXPECT_TRUE(log.contains("Dependency to remove isn't inputStep!", spdlog::level::err));
    EXPECT_EQ(gradient->dependencies(), std::vector<SI::IdPtr>{ri.chain().stepByName("2")});
    // Undo makes 1 the current step, and the attached stage has to move its input along with it.
    ri.onUndoSteps(1);
    EXPECT_EQ(gradient->dependencies(), std::vector<SI::IdPtr>{ri.chain().stepByName("1")});

    // Leaving the pipeline removes exactly the stage's steps.
    ri.removePostProcessing(&riStage, false);
    EXPECT_FALSE(ri.chain().hasStepOfName("BackgroundSubstraction"));
    EXPECT_FALSE(ri.chain().hasStepOfName("RiGrad before BackgroundSubstraction"));
    // The undone step 2 is still in the chain, so 1 and 2 remain once the gradient and the
    // subtraction are gone.
    EXPECT_EQ(ri.chain().steps().size(), 2u);
}

TEST_F(BackgroundSubtractionTest, AppliedSubtractionSignalsDoneOnceOnTheStageThread)
{
    PipelineRI pipeline;
    BackgroundSubtractionRI stage;
    Events events;
    events.watch(stage);
    pipeline.setPostProcessing(&stage, false);
    // Applying goes through this signal. Both objects live in the test thread, so the slot runs
    // inside onApply and the new step can be looked up as soon as onApply returns.
    QObject::connect(&stage, &PostProcessing::insertStep, &pipeline, &Pipeline::onInsertStep);
    int outputs = 0;
    // Counts publications over the whole test: 1 for the source volume, 2 after Normalize, 3 after
    // the applied subtraction and 4 after new source data.
    QObject::connect(&pipeline, &PipelineRI::newRiVol, [&] { ++outputs; });
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    const framedata::RIVol volume = riVolume(4, 8);
    providers.first->setData(volume);
    ASSERT_TRUE(waitUntil([&] { return outputs == 1 && events.inits.size() == 1; }));

    // A Normalize from another stage installs nothing.
    pipeline.onInsertStep(SI::Normalize, IDENTITY);
    ASSERT_TRUE(waitUntil([&] { return outputs == 2; }));
    // A wrong computingDone could still be queued when the output arrives, so the queue is emptied
    // before the count is checked.
    deliverPosted();
    EXPECT_EQ(events.done(), 0);

    stage.onApply(RI_SETTINGS);
    // Normalize took the number 1, so the applied subtraction is step 2. The stage's own preview
    // steps have names of their own and do not use up numbers.
    EXPECT_EQ(pipeline.chain().stepByName("2")->type(), SI::RIBackgroundSubtraction);
    ASSERT_TRUE(waitUntil([&] { return events.done() == 1 && outputs == 3; }));
    EXPECT_EQ(events.doneThreads.front(), QThread::currentThread());

    // Later outputs of the applied step are not announced again.
    providers.first->setData(riVolume(4, 8, [](int i) { return 1.33f + 0.0001f * static_cast<float>(i); }));
    ASSERT_TRUE(waitUntil([&] { return outputs == 4; }));
    deliverPosted();
    EXPECT_EQ(events.done(), 1);
    // The stage follows the applied step, and its input listener with it.
    EXPECT_EQ(pipeline.chain().stepByName("RiGrad before BackgroundSubstraction")->dependencies(),
              std::vector<SI::IdPtr>{pipeline.chain().stepByName("2")});
}

TEST_F(BackgroundSubtractionTest, StageDestroyedWithAPendingCompletionIsSafe)
{
    PipelineFluo pipeline(FluoChannel::GFP);
    const framedata::FluoImage unprocessed = bimodalImage();
    // Each publication in order, true for the unprocessed image. Every insertion and every undo
    // gives at least one publication of the new current entry, and only of that one; an entry may
    // be published more than once, so the waits look at what arrived since the action.
    std::vector<bool> published;
    QObject::connect(&pipeline, &PipelineFluo::newFluoImage,
                     [&](const framedata::FluoImage& image) { published.push_back(image == unprocessed); });
    // The mark is the number of publications before an action. At least one newer entry must
    // exist, or the last image of the previous action would satisfy the wait at once.
    const auto lastSince = [&](size_t mark, bool isUnprocessed) {
        return published.size() > mark && published.back() == isUnprocessed;
    };
    // This is true for an empty range as well, so it says something only after lastSince has seen
    // a publication past the same mark.
    const auto onlySince = [&](size_t mark, bool isUnprocessed) {
        return std::all_of(published.begin() + static_cast<std::ptrdiff_t>(mark), published.end(),
                           [&](bool value) { return value == isUnprocessed; });
    };
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    providers.second->setData(FluoImagesMap{{FluoChannel::GFP, unprocessed}});
    ASSERT_TRUE(waitUntil([&] { return lastSince(0, true); }));
    // Even rounds take the stage out of the pipeline before destroying it, odd rounds destroy it
    // while it is still attached. Several rounds on one pipeline also show that a destroyed stage
    // leaves nothing behind that disturbs the next.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto stage = std::make_unique<BackgroundSubtractionFluo>();
        int done = 0;
        QObject::connect(stage.get(), &BackgroundSubtraction::computingDone, [&] { ++done; });
        pipeline.setPostProcessing(stage.get(), false);
        QObject::connect(stage.get(), &PostProcessing::insertStep, &pipeline, &Pipeline::onInsertStep);
        // Taken before onApply, so that a publication caused by it cannot be missed.
        size_t mark = published.size();
        stage->onApply(FluoRange{10, 100, 7});
        if (round % 2 == 0) {
            // Leaving the pipeline drops the pending completion as well.
            pipeline.removePostProcessing(stage.get(), false);
        }
        // The test has delivered no events since onApply, so the stage goes while its completion
        // is still outstanding.
        stage.reset();
        // The applied step's output, which the gone stage's completion was waiting for.
        ASSERT_TRUE(waitUntil([&] { return lastSince(mark, false); }));
        // Delivers what is still posted, so an event aimed at the destroyed stage would show up in
        // this round and not in a later one.
        deliverPosted();
        EXPECT_EQ(done, 0);
        EXPECT_TRUE(onlySince(mark, false));
        mark = published.size();
        // Makes the unprocessed image current again, so each round starts from the same state.
        pipeline.onUndoSteps(1);
        ASSERT_TRUE(waitUntil([&] { return lastSince(mark, true); }));
        deliverPosted();
        EXPECT_TRUE(onlySince(mark, true));
    }
}

TEST_F(BackgroundSubtractionTest, FluorescenceEstimateMatchesOpenCvOtsu)
{
    PipelineFluo pipeline(FluoChannel::GFP);
    BackgroundSubtractionFluo stage;
    Events events;
    events.watch(stage);
    pipeline.setPostProcessing(&stage, false);
    // Without input there is nothing to estimate from; the call must return without any signal,
    // not even estimationDone.
    stage.onEstimate();
    EXPECT_TRUE(events.names.empty());

    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    const framedata::FluoImage image = bimodalImage();
    providers.second->setData(FluoImagesMap{{FluoChannel::GFP, image}});
    ASSERT_TRUE(waitUntil([&] { return events.inits.size() == 1; }));
    // The intensity limits are 0 and 255, and the gradient limits are both 0 for fluorescence.
    EXPECT_EQ(events.inits.front(), (std::array<double, 4>{0, 255, 0, 0}));

    stage.onEstimate();
    // The signals are checked without waiting, so onEstimate has to emit before it returns, with
    // the threshold ahead of estimationDone.
    EXPECT_EQ(events.names, (std::vector<std::string>{"intensity", "estimationDone"}));
    // The matrix wraps the image's pixels without a copy, so the image must outlive it. The
    // constructor takes a non-const pointer, hence the cast; threshold reads from mat and writes
    // to binary.
    const cv::Mat mat(image.dims()[0], image.dims()[1], CV_8UC1, const_cast<unsigned char*>(image.data()));
    cv::Mat binary;
    // With THRESH_OTSU the given threshold of 0 is ignored, and the return value is the level that
    // Otsu's method chose.
    const double reference = cv::threshold(mat, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    ASSERT_EQ(events.intensity.size(), 1u);
    // OpenCV names the last grey level of the background; the estimate is the middle of that bin.
    EXPECT_DOUBLE_EQ(events.intensity.front(), reference + 0.5);
    // Keeps the reference within 30 of 120, the middle between the two populations, so that
    // agreement on a degenerate level such as 0 would still fail.
    EXPECT_GT(reference, 90);
    EXPECT_LT(reference, 150);
}

TEST_F(BackgroundSubtractionTest, PreviewOfTheSettingsIsPublishedThenDone)
{
    PipelineFluo pipeline(FluoChannel::GFP);
    BackgroundSubtractionFluo stage;
    Events events;
    events.watch(stage);
    pipeline.setPostProcessing(&stage, false);
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    // Pixel i has the value 16 * i, from 0 to 240, so each of the 16 pixels has its own grey level
    // and none overflows.
    const framedata::FluoImage image = fluoImage(4, 4, [](int i) { return static_cast<unsigned char>(16 * i); });
    providers.second->setData(FluoImagesMap{{FluoChannel::GFP, image}});
    // Sent without waiting for the input to arrive; the wait for computingDone covers both.
    stage.onSettingsChanged(FluoRange{0, 64, 7});
    ASSERT_TRUE(waitUntil([&] { return events.done() == 1; }));
    ASSERT_EQ(events.previews.size(), 1u);
    const auto preview = boost::any_cast<framedata::FluoImage>(events.previews.front());
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // The upper bound is not part of the background: 0, 16, 32 and 48 become 0, while pixel 4
        // with exactly 64 keeps its value.
        EXPECT_EQ(preview.data()[i], i < 4 ? 0 : image.data()[i]);
    }
}

TEST_F(BackgroundSubtractionTest, RefractiveIndexEstimateAndRanges)
{
    PipelineRI pipeline;
    BackgroundSubtractionRI stage;
    Events events;
    events.watch(stage);
    pipeline.setPostProcessing(&stage, false);
    stage.onEstimate();
    EXPECT_TRUE(events.names.empty());

    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    const framedata::RIVol volume = riVolume(4, 8);
    providers.first->setData(volume);
    ASSERT_TRUE(waitUntil([&] { return events.inits.size() == 1; }));
    // Computed here with the same chain from the same volume, so the annotated limits can be
    // compared exactly.
    const framedata::RIGradVol gradient = algochain::ProcChainGradientNorm3D()(volume);
    const auto& record = gradient.annotations();
    EXPECT_EQ(events.inits.front(),
              (std::array<double, 4>{static_cast<double>(record.minRIValue().value()),
                                     static_cast<double>(record.maxRIValue().value()),
                                     record.minRIGradientValue().value(), record.maxRIGradientValue().value()}));

    stage.onEstimate();
    // Refractive index has two thresholds to estimate, intensity first and then gradient, and
    // estimationDone closes the sequence.
    EXPECT_EQ(events.names, (std::vector<std::string>{"intensity", "gradient", "estimationDone"}));
    // Runs Otsu directly on a histogram, which gives the expected value without going through the
    // stage.
    const auto thresholdOf = [](const algochain::parameters::Histogram& histogram) {
        double value = 0;
        algochain::ProcThreshold().apply(&value, &histogram, algochain::parameters::Otsu);
        return value;
    };
    // The intensity histogram covers the annotated limits of the volume. They are narrowed to
    // float because the histogram chain takes its parameters as floats, and the same rounding is
    // needed for the same bins.
    const float low = static_cast<float>(volume.annotations().minRIValue().value());
    const float high = static_cast<float>(volume.annotations().maxRIValue().value());
    EXPECT_DOUBLE_EQ(events.intensity.front(),
                     thresholdOf(algochain::ProcChainHistogram<framedata::RIVol, float>()({256, low, high}, volume)));
    EXPECT_DOUBLE_EQ(events.gradient.front(),
                     thresholdOf(algochain::ProcChainHistogram<framedata::RIGradVol, float>()({256, 0, 0}, gradient)));
}

} // namespace
} // namespace zv::postprocessing
