/*
 * Checks that a FrameProcessor mirrors a Chain: steps added, removed, rewired or given new
 * parameters in the chain take effect in the processor, which computes them from the source
 * providers and delivers results to listeners. Each test runs with the non-threaded scheduler and
 * again with the thread pools. Results are therefore awaited by their count and compared by
 * content. Several tests also cover refusals: bad parameters, steps of other chains, and inputs
 * that a step cannot take.
 */
#include "ProcessingTestSupport.h"

#include <processing/backend/Chain.h>
#include <processing/backend/FrameProcessor.h>

#include <algochain/testing/GpuFixture.h>
#include <framestore/FrameKinds.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace zv::processing {
namespace {

using namespace zv::framedata;
using SI = StepIdentifier;
using IdPtr = SI::IdPtr;
using Range = std::array<float, 4>;

constexpr int SLICES = 4;
constexpr int SIDE = 8;

RIVol volume()
{
    // A slice has 64 elements, so i / 64 is the slice index. Slice 0 starts at 1.33 and slice 1 at
    // 1.33 + 0.001 * (6 + 1), so slices differ. The values stay at or below 1.361, inside the 1.33
    // to 1.37 range used for normalising.
    return test::frameOf<RIVol>(
        {SLICES, SIDE, SIDE}, [](int i) { return 1.33f + 0.001f * static_cast<float>(i % 29 + i / 64); },
        test::riRecord());
}

std::vector<float> elementsOf(const boost::any& value)
{
    // Throws bad_any_cast unless the value holds a RIPlane. The 64 elements are copied out so that
    // they can be compared after the value itself is gone.
    const auto& plane = boost::any_cast<const RIPlane&>(value);
    return std::vector<float>(plane.data(), plane.data() + SIDE * SIDE);
}

/// Every test once at once on the test thread and once on the pools.
class FrameProcessorTest : public zv::test::GpuFixture, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        // The scheduler is chosen after the GPU fixture is up; TearDown goes the other way and
        // leaves the non-threaded scheduler behind for whatever test follows.
        test::useScheduler(GetParam());
    }

    void TearDown() override
    {
        test::useScheduler(false);
        GpuFixture::TearDown();
    }

    // The first provider feeds Chain::sourceRiVol; the order matters, since a swapped pair does
    // not count as the same providers.
    FrameProcessor::SourceProviders m_sources{std::make_shared<DataProvider>(), std::make_shared<DataProvider>()};
    std::shared_ptr<Chain> m_chain = std::make_shared<Chain>("test");
};

TEST_P(FrameProcessorTest, ListenerOfNormalizedSliceReceivesTheResultAfterNewData)
{
    const IdPtr slice = m_chain->addProcessing(SI::Slice, {&Chain::sourceRiVol}, "slice");
    const IdPtr norm = m_chain->addProcessing(SI::Normalize, {slice}, "norm");
    m_chain->setStepParameter(slice, 1);
    m_chain->setStepParameter(norm, Range{1.33f, 1.37f, 0.0f, 1.0f});
    FrameProcessor processor(m_sources, m_chain);
    // Building the processor computes nothing as long as the source is empty.
    EXPECT_FALSE(processor.processingTypeWasDone(norm));
    EXPECT_TRUE(processor.sourceProvidersAreSameAs(m_sources));
    EXPECT_FALSE(processor.sourceProvidersAreSameAs({m_sources.second, m_sources.first}));

    test::RecordingListener listener;
    processor.listenToStepData(norm, &listener);
    m_sources.first->setData(volume());
    ASSERT_TRUE(listener.waitForResults(1));
    const std::vector<float> first = elementsOf(listener.results<RIPlane>().back());
    EXPECT_EQ(elementsOf(processor.getOutput(norm)), first);
    EXPECT_TRUE(processor.processingTypeWasDone(norm));
    EXPECT_TRUE(processor.processingTypeWasDone(slice));

    // A slice index outside the volume logs the failure and publishes nothing; the next valid
    // index works again.
    {
        zv::test::LogCapture log;
        // Index 9 in a volume of 4 slices. The log capture is set up first, because with the
        // non-threaded scheduler the failure is logged inside this call.
        m_chain->setStepParameter(slice, SLICES + 5);
        test::RecordingListener sliceListener;
        processor.listenToStepData(slice, &sliceListener);
        if (GetParam()) {
            // Replacing the pool scheduler lets it finish its work first.
            test::useScheduler(false);
            test::useScheduler(true);
        }
        EXPECT_TRUE(log.contains("Exception running slice"));
        // The failed slice also invalidates the step behind it: its earlier result no longer
        // counts as done.
        EXPECT_FALSE(processor.processingTypeWasDone(norm));
        EXPECT_TRUE(sliceListener.results<RIPlane>().empty());
        processor.stopListeningToStepData(slice, &sliceListener);
    }
    m_chain->setStepParameter(slice, 2);
    // Two results in all, so the failed run added none to this listener.
    ASSERT_TRUE(listener.waitForResults(2));
    EXPECT_NE(elementsOf(listener.results<RIPlane>().back()), first);
    processor.stopListeningToStepData(norm, &listener);
}

TEST_P(FrameProcessorTest, FollowsAddRemoveParameterAndReplaceEdits)
{
    const IdPtr slice = m_chain->addProcessing(SI::Slice, {&Chain::sourceRiVol}, "slice");
    m_chain->setStepParameter(slice, 1);
    FrameProcessor processor(m_sources, m_chain);
    m_sources.first->setData(volume());

    // Steps added after construction are built; parameters set in the chain reach them.
    const IdPtr other = m_chain->addProcessing(SI::Slice, {&Chain::sourceRiVol}, "other");
    m_chain->setStepParameter(other, 3);
    const IdPtr norm = m_chain->addProcessing(SI::Normalize, {slice}, "norm");
    // Normalises the input that norm is switched to later, with the same range, and so supplies
    // the plane expected after the switch.
    const IdPtr reference = m_chain->addProcessing(SI::Normalize, {other}, "reference");
    const Range range{1.33f, 1.37f, 0.0f, 1.0f};
    m_chain->setStepParameter(norm, range);
    m_chain->setStepParameter(reference, range);
    test::RecordingListener listener;
    test::RecordingListener referenceListener;
    processor.listenToStepData(norm, &listener);
    processor.listenToStepData(reference, &referenceListener);
    ASSERT_TRUE(listener.waitForResults(1));
    ASSERT_TRUE(referenceListener.waitForResults(1));

    // A replaced input recomputes the step from the new input.
    m_chain->replaceDependencyInProcessing(norm, slice, other);
    ASSERT_TRUE(listener.waitForResults(2));
    EXPECT_EQ(elementsOf(listener.results<RIPlane>().back()), elementsOf(referenceListener.results<RIPlane>().back()));

    // A parameter change recomputes the step.
    m_chain->setStepParameter(norm, Range{1.33f, 1.35f, 0.0f, 1.0f});
    ASSERT_TRUE(listener.waitForResults(3));
    EXPECT_NE(elementsOf(listener.results<RIPlane>().back()), elementsOf(referenceListener.results<RIPlane>().back()));

    // Removing a step removes the steps that depend on it.
    processor.stopListeningToStepData(norm, &listener);
    processor.stopListeningToStepData(reference, &referenceListener);
    // Both norm and reference depend on other by now and go with it. The step slice stays although
    // norm was first built on it: the replaced dependency no longer counts.
    m_chain->removeProcessing(other);
    EXPECT_EQ(m_chain->steps(), (std::set<IdPtr>{slice}));

    // Identifiers of other chains have no step here.
    Chain foreignChain("foreign");
    const IdPtr foreign = foreignChain.addProcessing(SI::Slice, {&Chain::sourceRiVol}, "foreign");
    zv::test::LogCapture log;
    // Listening to an unknown step is only logged, and asking for its output gives an empty value,
    // but stopping to listen to it throws.
    processor.listenToStepData(foreign, &listener);
    EXPECT_TRUE(log.contains("Step foreign wasn't found."));
    EXPECT_TRUE(processor.getOutput(foreign).empty());
    EXPECT_FALSE(processor.processingTypeWasDone(foreign));
    zv::test::expectLoggedThrow<LogicError>([&] { processor.stopListeningToStepData(foreign, &listener); },
                                            "Trying to stop listening to a step which isn't in this chain.");
}

TEST_P(FrameProcessorTest, CompositionInputsFollowTheChainAndFixedInputsAreRefusedFirst)
{
    const IdPtr grad = m_chain->addProcessing(SI::GradientNorm3D, {&Chain::sourceRiVol}, "grad");
    const IdPtr alpha = m_chain->addProcessing(SI::StainToAlpha3D, {grad}, "alpha");
    // A composition may start without inputs and gain or lose them later, unlike a slice step,
    // whose input is fixed.
    const IdPtr compose = m_chain->addProcessing(SI::ComposeRGBA3D, {}, "compose");
    FrameProcessor processor(m_sources, m_chain);
    // Adding, removing and adding again must end with alpha listed exactly once.
    m_chain->addDependencyToProcessing(compose, alpha);
    m_chain->removeDependencyFromProcessing(compose, alpha);
    m_chain->addDependencyToProcessing(compose, alpha);
    EXPECT_EQ(compose->dependencies(), (std::vector<IdPtr>{alpha}));

    // The chain refuses what the processor could not follow, before anything changes.
    const IdPtr slice = m_chain->addProcessing(SI::Slice, {&Chain::sourceRiVol}, "slice");
    EXPECT_THROW(m_chain->addDependencyToProcessing(slice, grad), LogicError);
    EXPECT_EQ(slice->dependencies(), (std::vector<IdPtr>{&Chain::sourceRiVol}));

    // A step the factory refuses leaves the chain's signal with its error; the processor keeps
    // no trace of it and removing it later is harmless.
    EXPECT_THROW(m_chain->addProcessing(SI::Slice, {slice}, "planeOfPlane"), LogicError);
    const IdPtr refused = m_chain->stepByName("planeOfPlane");
    zv::test::LogCapture log;
    test::RecordingListener listener;
    processor.listenToStepData(refused, &listener);
    EXPECT_TRUE(log.contains("Step planeOfPlane wasn't found."));
    m_chain->removeProcessing(refused);
    // Removal runs along the whole line of dependents: alpha goes with grad, and compose goes with
    // alpha.
    m_chain->removeProcessing(grad);
    EXPECT_EQ(m_chain->steps(), (std::set<IdPtr>{slice}));
}

INSTANTIATE_TEST_SUITE_P(Schedulers, FrameProcessorTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the suite.
                             return info.param ? "ThreadPool" : "NonThreaded";
                         });

} // namespace
} // namespace zv::processing
