/*
 * Drives the refractive-index and fluorescence pipelines through their public slots and compares
 * history, chain, signals and delivered data. The history is a list whose entry 0 is the
 * unprocessed data and whose entry i is the chain step named "i"; a current index moves along it
 * on undo and redo. Frames come in through the providers, and the output of the current entry
 * comes back as a signal once the event loop has run. Later tests cover refused insertions,
 * receivers that throw, results that arrive after the pipeline has moved on, and loading a stored
 * chain while stages are attached.
 */
#include "PostProcessingTestSupport.h"

#include <processing/backend/Chain.h>
#include <processing/ppmgmt/DisplayRI.h>
#include <processing/ppmgmt/HistogramRI.h>
#include <processing/ppmgmt/PipelineFluo.h>
#include <processing/ppmgmt/PipelineRI.h>

#include <algochain/parameters/PeronaMalik.h>
#include <algochain/parameters/ValRange.h>
#include <algochain/procchain/ProcChainNormalize.h>
#include <zvtools/ColorMap.h>
#include <zvtools/Exception.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <QThread>

#include <array>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::postprocessing {
namespace {

using namespace test;
using SI = processing::StepIdentifier;
using Array4f = std::array<float, 4>;

// The parameters are wrapped with the exact types that their steps cast to. Using one with another
// step is refused, which a test below does on purpose with NORMALIZE.
const boost::any NORMALIZE = Array4f{1.33f, 1.36f, 0.0f, 1.0f};
const boost::any FILTER = algochain::parameters::PeronaMalik{2, 0.01f, 1.0f};
const boost::any SUBTRACTION = algochain::parameters::ValRange<float2>{{1.331f, 1.4f}, {0.0f, 1.0f}, 3};

// The label of the unprocessed entry is included, so the list is one longer than the number of
// inserted entries.
QStringList labelsOf(Pipeline& pipeline)
{
    QStringList labels;
    for (const auto& [step, label] : pipeline.historyList()) {
        labels << label;
    }
    return labels;
}

/// The chain's steps: the names of the history steps ("1", "2"...) and the number of all steps.
std::pair<std::set<std::string>, size_t> stepsOf(Pipeline& pipeline)
{
    std::set<std::string> numbered;
    const auto steps = pipeline.chain().steps();
    for (SI::IdPtr step : steps) {
        // Names made of digits alone belong to history steps. Helper steps have other names and
        // appear only in the total: after a background subtraction as entry "3" the set is "1",
        // "2", "3" while the total is 4.
        if (step->name().find_first_not_of("0123456789") == std::string::npos) {
            numbered.insert(step->name());
        }
    }
    return {numbered, steps.size()};
}

class PipelineTest : public PostProcessingTest
{
};

TEST_F(PipelineTest, HistoryFollowsInsertUndoRedoResetAndLoad)
{
    PipelineRI pipeline;
    int changes = 0;
    QObject::connect(&pipeline, &Pipeline::historyChanged, [&] { ++changes; });

    processing::Chain stored("stored");
    const SI::IdPtr one = stored.addProcessing(SI::Normalize, {&processing::Chain::sourceRiVol}, "1");
    const SI::IdPtr two = stored.addProcessing(SI::EdgePreservingFilter, {one}, "2");
    // There is no "3" in this chain. Loading follows the names upwards from "1" and stops at the
    // gap, so "4" is not taken over although it depends on "2".
    stored.addProcessing(SI::Normalize, {two}, "4");
    stored.setStepParameter(one, NORMALIZE);
    stored.setStepParameter(two, FILTER);

    // Expected state after one action. All rows act on the same pipeline, so each starts where the
    // one before it ended.
    struct Row
    {
        const char* what;
        std::function<void()> act;
        QStringList labels;
        // Position in the history, with 0 for the unprocessed data. Undo lowers it while the
        // labels of the undone entries stay for redo.
        int index;
        std::set<std::string> numbered;
        // Counts helper steps too, unlike the set of numbered names.
        size_t stepCount;
        // Total of historyChanged signals since the start, not the number caused by this row.
        int changes;
    };
    const QString u = "Unprocessed RI";
    // The order of the rows matters, as index and signal count run on. A move that does not fit is
    // dropped whole, not shortened: at index 1, undo 2 stays at 1, and redo 3 with three entries
    // stays there as well. Redo 0 moves nothing but still announces once, from 5 to 6. Loading two
    // steps adds three signals, 12 to 15, and loading a chain without "1" adds one.
    const std::vector<Row> rows{
        {"new", [] {}, {u}, 0, {}, 0, 0},
        {"insert Normalize",
         [&] { pipeline.onInsertStep(SI::Normalize, NORMALIZE); },
         {u, "Normalize"},
         1,
         {"1"},
         1,
         1},
        {"insert filter",
         [&] { pipeline.onInsertStep(SI::EdgePreservingFilter, FILTER); },
         {u, "Normalize", "EdgePreservingFilter"},
         2,
         {"1", "2"},
         2,
         2},
        {"insert subtraction: two chain steps, one entry",
         [&] { pipeline.onInsertStep(SI::RIBackgroundSubtraction, SUBTRACTION); },
         {u, "Normalize", "EdgePreservingFilter", "RIBackgroundSubtraction"},
         3,
         {"1", "2", "3"},
         4,
         3},
        {"undo 2",
         [&] { pipeline.onUndoSteps(2); },
         {u, "Normalize", "EdgePreservingFilter", "RIBackgroundSubtraction"},
         1,
         {"1", "2", "3"},
         4,
         4},
        {"undo past the start is silent",
         [&] { pipeline.onUndoSteps(2); },
         {u, "Normalize", "EdgePreservingFilter", "RIBackgroundSubtraction"},
         1,
         {"1", "2", "3"},
         4,
         4},
        {"redo past the end is silent",
         [&] { pipeline.onRedoSteps(3); },
         {u, "Normalize", "EdgePreservingFilter", "RIBackgroundSubtraction"},
         1,
         {"1", "2", "3"},
         4,
         4},
        {"negative counts are silent",
         [&] {
             pipeline.onUndoSteps(-1);
             pipeline.onRedoSteps(-1);
         },
         {u, "Normalize", "EdgePreservingFilter", "RIBackgroundSubtraction"},
         1,
         {"1", "2", "3"},
         4,
         4},
        {"redo 2",
         [&] { pipeline.onRedoSteps(2); },
         {u, "Normalize", "EdgePreservingFilter", "RIBackgroundSubtraction"},
         3,
         {"1", "2", "3"},
         4,
         5},
        {"redo 0 re-announces",
         [&] { pipeline.onRedoSteps(0); },
         {u, "Normalize", "EdgePreservingFilter", "RIBackgroundSubtraction"},
         3,
         {"1", "2", "3"},
         4,
         6},
        {"reset",
         [&] { pipeline.onResetSteps(); },
         {u, "Normalize", "EdgePreservingFilter", "RIBackgroundSubtraction"},
         0,
         {"1", "2", "3"},
         4,
         7},
        {"undo at the start is silent",
         [&] { pipeline.onUndoSteps(1); },
         {u, "Normalize", "EdgePreservingFilter", "RIBackgroundSubtraction"},
         0,
         {"1", "2", "3"},
         4,
         7},
        {"redo 3 after reset",
         [&] { pipeline.onRedoSteps(3); },
         {u, "Normalize", "EdgePreservingFilter", "RIBackgroundSubtraction"},
         3,
         {"1", "2", "3"},
         4,
         8},
        {"insert after undo discards the subtraction and its gradient step",
         [&] {
             // Undo and insert announce once each, so the total goes from 8 to 10. The chain
             // shrinks from 4 steps to 3, because the helper of the subtraction goes with its
             // entry.
             pipeline.onUndoSteps(1);
             pipeline.onInsertStep(SI::Normalize, NORMALIZE);
         },
         {u, "Normalize", "EdgePreservingFilter", "Normalize"},
         3,
         {"1", "2", "3"},
         3,
         10},
        {"insert after undo 2 discards two entries",
         [&] {
             // From index 3 back to 1, which leaves entries 2 and 3 to be discarded; the filter
             // then takes the free name "2".
             pipeline.onUndoSteps(2);
             pipeline.onInsertStep(SI::EdgePreservingFilter, FILTER);
         },
         {u, "Normalize", "EdgePreservingFilter"},
         2,
         {"1", "2"},
         2,
         12},
        {"loadChain replays 1 and 2, not 4",
         [&] { pipeline.loadChain(stored); },
         {u, "Normalize", "EdgePreservingFilter"},
         2,
         {"1", "2"},
         2,
         15},
        {"loadChain of a chain without 1", [&] { pipeline.loadChain(processing::Chain("")); }, {u}, 0, {}, 0, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.act();
        EXPECT_EQ(labelsOf(pipeline), row.labels);
        EXPECT_EQ(pipeline.currentStepIndex(), row.index);
        const auto [numbered, count] = stepsOf(pipeline);
        EXPECT_EQ(numbered, row.numbered);
        EXPECT_EQ(count, row.stepCount);
        EXPECT_EQ(changes, row.changes);
        // empty() looks at the entries, not at the index: after a reset the index is 0, but the
        // undone entries still count.
        EXPECT_EQ(pipeline.empty(), row.labels.size() < 2);
        // Entry i >= 1 is the chain step "i".
        const auto history = pipeline.historyList();
        // Compared by address: entry 0 of an RI pipeline is the shared source step itself, which
        // is not part of the chain's own steps.
        EXPECT_EQ(history.front().first, &processing::Chain::sourceRiVol);
        for (int i = 1; i < history.size(); ++i) {
            EXPECT_EQ(history.at(i).first->name(), std::to_string(i));
        }
    }
}

TEST_F(PipelineTest, LoadedStepsKeepTheirParametersAndACopyKeepsTheIndex)
{
    PipelineRI pipeline;
    pipeline.onInsertStep(SI::Normalize, NORMALIZE);
    pipeline.onInsertStep(SI::EdgePreservingFilter, FILTER);
    // Leaves one entry applied and one open for redo, so the copy has to take over an index that
    // is not at the end.
    pipeline.onUndoSteps(1);

    const PipelineRI copy(pipeline);
    PipelineRI& copied = const_cast<PipelineRI&>(copy);
    EXPECT_EQ(labelsOf(copied), labelsOf(pipeline));
    EXPECT_EQ(copied.currentStepIndex(), 1);
    // The copy has a chain of its own, so its steps are looked up in it by name; pointers from the
    // first chain would not belong to it.
    EXPECT_NE(&copied.chain(), &pipeline.chain());
    const SI::IdPtr filter = copied.chain().stepByName("2");
    const auto parameters = boost::any_cast<algochain::parameters::PeronaMalik>(copied.chain().stepParameter(filter));
    EXPECT_EQ(parameters.iterations, 2);
    EXPECT_FLOAT_EQ(parameters.kThreshold, 0.01f);
    // The copied filter has to depend on the copied "1", not on the step of the pipeline it was
    // copied from.
    EXPECT_EQ(filter->dependencies(), std::vector<SI::IdPtr>{copied.chain().stepByName("1")});
}

TEST_F(PipelineTest, NewFluorescencePipelinePicksItsChannel)
{
    PipelineFluo pipeline(FluoChannel::DAPI);
    EXPECT_EQ(labelsOf(pipeline), QStringList{"Unprocessed DAPI"});
    EXPECT_TRUE(pipeline.empty());
    // A fluorescence pipeline starts with one chain step that fetches the channel's image, yet it
    // counts as empty because that step is no inserted entry.
    ASSERT_EQ(pipeline.chain().steps().size(), 1u);
    const SI::IdPtr initial = pipeline.chain().stepByName("PP Get Fluo DAPI");
    EXPECT_EQ(initial->type(), SI::GetFluoFromMap);
    EXPECT_EQ(initial->dependencies(), std::vector<SI::IdPtr>{&processing::Chain::sourceFluo});
    EXPECT_EQ(boost::any_cast<FluoChannel>(pipeline.chain().stepParameter(initial)), FluoChannel::DAPI);

    // The channel without a display name has no pipeline.
    EXPECT_THROW(PipelineFluo(FluoChannel(4)), std::out_of_range);
}

TEST_F(PipelineTest, DataProvidersInTheMiddleOfTheHistoryDeliverTheCurrentStepOnThePipelineThread)
{
    PipelineRI pipeline;
    const Array4f first{1.33f, 1.36f, 0.0f, 1.0f};
    // The three parameters differ, so each entry has its own output and a delivery from the wrong
    // one would show. The last two numbers of one are the first two of the next: 0 and 1, then 0
    // and 10.
    pipeline.onInsertStep(SI::Normalize, first);
    pipeline.onInsertStep(SI::Normalize, Array4f{0.0f, 1.0f, 0.0f, 10.0f});
    pipeline.onInsertStep(SI::Normalize, Array4f{0.0f, 10.0f, 5.0f, 6.0f});
    // From index 3 back to 1: the chain holds three steps, but the output expected below is that
    // of the first.
    pipeline.onUndoSteps(2);

    std::vector<framedata::RIVol> received;
    std::vector<QThread*> threads;
    QObject::connect(&pipeline, &PipelineRI::newRiVol, [&](const framedata::RIVol& volume) {
        received.push_back(volume);
        threads.push_back(QThread::currentThread());
    });
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    const framedata::RIVol input = riVolume(4, 8);
    providers.first->setData(input);
    ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
    // Gives an unwanted second delivery the chance to arrive before the count is checked.
    deliverPosted();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(threads.front(), QThread::currentThread());
    // Running the chain class directly with the first parameter gives the reference for entry 1.
    const framedata::RIVol expected = algochain::ProcChainNormalize<framedata::RIVol, float>()(first, input);
    const size_t count = 4 * 8 * 8;
    EXPECT_EQ(std::vector<float>(received.front().data(), received.front().data() + count),
              std::vector<float>(expected.data(), expected.data() + count));

    // Redo moves the listener to step "3": its output arrives next.
    pipeline.onRedoSteps(2);
    // No new frame is set: moving the index is enough to bring the output of the newly current
    // step.
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_NE(std::vector<float>(received.back().data(), received.back().data() + count),
              std::vector<float>(expected.data(), expected.data() + count));
}

TEST_F(PipelineTest, FluorescencePipelineDeliversTheImageOfItsChannel)
{
    PipelineFluo pipeline(FluoChannel::GFP);
    std::vector<framedata::FluoImage> received;
    QObject::connect(&pipeline, &PipelineFluo::newFluoImage,
                     [&](const framedata::FluoImage& image) { received.push_back(image); });
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    const framedata::FluoImage gfp = fluoImage(4, 6, [](int i) { return static_cast<unsigned char>(i); });
    const framedata::FluoImage other = fluoImage(4, 6, [](int) { return static_cast<unsigned char>(9); });
    // Two channels with different images, so passing on the wrong one would be noticed.
    providers.second->setData(FluoImagesMap{{FluoChannel::GFP, gfp}, {FluoChannel::DAPI, other}});
    ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
    // The image comes through with the same buffer, so its pixels were not copied on the way.
    EXPECT_EQ(received.front().data(), gfp.data());
}

TEST_F(PipelineTest, RefusedInsertionRollsBackAndTheNextOneSucceeds)
{
    PipelineRI pipeline;
    std::vector<framedata::RIVol> received;
    QObject::connect(&pipeline, &PipelineRI::newRiVol,
                     [&](const framedata::RIVol& volume) { received.push_back(volume); });
    int changes = 0;
    QObject::connect(&pipeline, &Pipeline::historyChanged, [&] { ++changes; });
    const Providers providers = newProviders();
    // The providers are set before the insertions, so the pipeline has a frame processor that
    // tries to build each new step.
    pipeline.setDataProviders(providers);

    struct Refusal
    {
        const char* what;
        SI::DefinedProcessing type;
        boost::any parameters;
    };
    const std::vector<Refusal> refusals{
        {"a step that cannot take the volume", SI::GetFluoFromMap, FluoChannel::GFP},
        {"a parameter of the wrong type", SI::Normalize, 3},
        {"a subtraction with the parameter of another step", SI::RIBackgroundSubtraction, NORMALIZE},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        zv::test::LogCapture log;
        // The exception reaches the caller, and the checks after it expect the state from before
        // the call: no step left in the chain, one label, index 0 and no signal.
        EXPECT_THROW(pipeline.onInsertStep(refusal.type, refusal.parameters), LogicError);
        EXPECT_FALSE(log.matching("Processing").empty());
        EXPECT_TRUE(pipeline.chain().steps().empty());
        EXPECT_EQ(labelsOf(pipeline), QStringList{"Unprocessed RI"});
        EXPECT_EQ(pipeline.currentStepIndex(), 0);
        EXPECT_EQ(changes, 0);
    }

    // The listener is back at the current step.
    const framedata::RIVol input = riVolume(2, 4);
    providers.first->setData(input);
    ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
    // With nothing inserted the volume passes through untouched, down to the same buffer.
    EXPECT_EQ(received.back().data(), input.data());

    pipeline.onInsertStep(SI::Normalize, NORMALIZE);
    // The failed attempts did not use up a name; the first accepted step is still "1".
    EXPECT_EQ(pipeline.chain().stepByName("1")->type(), SI::Normalize);
    EXPECT_EQ(labelsOf(pipeline), (QStringList{"Unprocessed RI", "Normalize"}));
    EXPECT_EQ(changes, 1);
    // The insertion alone brings a new output for the frame already held. A normalised volume has
    // a buffer of its own, which tells it apart from the input.
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 2 && received.back().data() != input.data(); }));
}

TEST_F(PipelineTest, RefusalsKeepOrDiscardRedoEntries)
{
    PipelineRI pipeline;
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    pipeline.onInsertStep(SI::Normalize, NORMALIZE);
    pipeline.onInsertStep(SI::Normalize, NORMALIZE);
    // Leaves the second entry open for redo; the rest of the test is about when it gets lost.
    pipeline.onUndoSteps(1);
    int changes = 0;
    QObject::connect(&pipeline, &Pipeline::historyChanged, [&] { ++changes; });

    // A parameter of the wrong type is refused before the redo entry goes.
    EXPECT_THROW(pipeline.onInsertStep(SI::Normalize, 3), LogicError);
    EXPECT_EQ(labelsOf(pipeline), (QStringList{"Unprocessed RI", "Normalize", "Normalize"}));
    EXPECT_EQ(stepsOf(pipeline).first, (std::set<std::string>{"1", "2"}));
    EXPECT_EQ(changes, 0);
    // Redo still works, so the kept entry is usable and not just listed.
    pipeline.onRedoSteps(1);
    EXPECT_EQ(pipeline.currentStepIndex(), 2);
    pipeline.onUndoSteps(1);
    // The redo and undo above announced themselves, so the count starts afresh for the next
    // refusal.
    changes = 0;

    // A step the frame processor cannot build is found only once added: the redo entry is gone
    // by then, and the shorter history is announced once.
    EXPECT_THROW(pipeline.onInsertStep(SI::GetFluoFromMap, FluoChannel::GFP), LogicError);
    EXPECT_EQ(labelsOf(pipeline), (QStringList{"Unprocessed RI", "Normalize"}));
    EXPECT_EQ(stepsOf(pipeline).first, std::set<std::string>{"1"});
    EXPECT_EQ(changes, 1);
    // The name "2" is free again after the rollback and goes to a step of another type.
    pipeline.onInsertStep(SI::EdgePreservingFilter, FILTER);
    EXPECT_EQ(pipeline.chain().stepByName("2")->type(), SI::EdgePreservingFilter);
}

TEST_F(PipelineTest, ReceiverThatThrowsIsLoggedAndTheNextDeliveryArrives)
{
    useScheduler(false);
    PipelineRI pipeline;
    int received = 0;
    QObject::connect(&pipeline, &PipelineRI::newRiVol, [&] {
        // Only the first delivery fails, so a second call shows that the connection and the
        // pipeline survived it.
        if (++received == 1) {
            throw std::runtime_error("receiver failed");
        }
    });
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    zv::test::LogCapture log;
    providers.first->setData(riVolume(2, 4));
    // The exception has to be stopped inside the pipeline's event handling, since Qt does not
    // support exceptions that leave an event handler.
    EXPECT_NO_THROW(deliverPosted());
    EXPECT_TRUE(log.contains("receiver failed", spdlog::level::err));
    providers.first->setData(riVolume(2, 4));
    deliverPosted();
    EXPECT_EQ(received, 2);
}

TEST_F(PipelineTest, OutputOfAnEntryLeftBeforeItsDeliveryIsNotPublished)
{
    // Steps run at once: an entry's output is posted to the pipeline while the pipeline moves to
    // it, and the next move comes before the event loop delivers it.
    useScheduler(false);
    PipelineRI pipeline;
    std::vector<framedata::RIVol> received;
    QObject::connect(&pipeline, &PipelineRI::newRiVol,
                     [&](const framedata::RIVol& volume) { received.push_back(volume); });
    const Providers providers = newProviders();
    pipeline.setDataProviders(providers);
    const framedata::RIVol input = riVolume(2, 4);
    providers.first->setData(input);
    deliverPosted();
    // Starts from a known state: the unprocessed frame has arrived and nothing is left in the
    // queue.
    ASSERT_EQ(received.size(), 1u);
    const framedata::RIVol normalized =
        algochain::ProcChainNormalize<framedata::RIVol, float>()(boost::any_cast<Array4f>(NORMALIZE), input);

    struct Move
    {
        const char* what;
        std::function<void()> move;
        // A reference on purpose: the loop compares its address, so a row has to name input or
        // normalized itself, not a copy.
        const framedata::RIVol& expected;
    };
    // The rows build on each other. The first leaves a redo entry that the second and third use,
    // the third ends at entry 1, and the fourth needs that to undo and redo it.
    const std::vector<Move> moves{
        {"insert, then undo",
         [&] {
             pipeline.onInsertStep(SI::Normalize, NORMALIZE);
             pipeline.onUndoSteps(1);
         },
         input},
        {"redo, then undo",
         [&] {
             pipeline.onRedoSteps(1);
             pipeline.onUndoSteps(1);
         },
         input},
        {"redo, then new providers",
         [&] {
             pipeline.onRedoSteps(1);
             pipeline.setDataProviders(providers);
         },
         normalized},
        {"undo, then redo",
         [&] {
             pipeline.onUndoSteps(1);
             pipeline.onRedoSteps(1);
         },
         normalized},
        {"reset, then a new frame",
         [&] {
             pipeline.onResetSteps();
             providers.first->setData(riVolume(2, 4));
         },
         input},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.what);
        received.clear();
        move.move();
        // Outputs posted before the last move are still in the queue at this point and have to be
        // dropped when they are processed.
        deliverPosted();
        // Only the entry the pipeline is at is published, be it from a new frame.
        ASSERT_FALSE(received.empty());
        for (const framedata::RIVol& volume : received) {
            // Both sides are booleans: if the row expects normalized, each volume has to equal it,
            // otherwise none may. The check does not compare with input, so it also fits the last
            // row, whose frame is a new volume.
            EXPECT_EQ(volume == normalized, &move.expected == &normalized);
        }
    }
}

TEST_F(PipelineTest, LoadingIntoAPipelineWithDataAndStagesAttachesEverythingAgain)
{
    PipelineRI pipeline;
    // Loading has to replace this step, so afterwards "1" is a Normalize and no longer a filter.
    pipeline.onInsertStep(SI::EdgePreservingFilter, FILTER);
    HistogramRI histogram(1.33f, 1.36f);
    DisplayRI display;
    pipeline.setPostProcessing(&histogram, false);
    pipeline.setPostProcessing(&display, true);
    display.setColorMap(&ColorMap::GRAYSCALE);
    int histograms = 0;
    int images = 0;
    int volumes = 0;
    QObject::connect(&histogram, &PPHistogram::histogramData, [&] { ++histograms; });
    QObject::connect(&display, &Display::preProcessedImage, [&] { ++images; });
    QObject::connect(&pipeline, &PipelineRI::newRiVol, [&] { ++volumes; });
    const Providers providers = newProviders();
    // Providers are set before loading, so the load happens with a frame processor and both stages
    // attached, but with no frame yet.
    pipeline.setDataProviders(providers);

    processing::Chain stored("stored");
    const SI::IdPtr one = stored.addProcessing(SI::Normalize, {&processing::Chain::sourceRiVol}, "1");
    stored.setStepParameter(one, NORMALIZE);
    pipeline.loadChain(stored);
    EXPECT_EQ(labelsOf(pipeline), (QStringList{"Unprocessed RI", "Normalize"}));
    const SI::IdPtr loaded = pipeline.chain().stepByName("1");
    // The display's step has to follow the loaded step, as the one it depended on before is gone.
    // The single histogram step shows that the stages were not inserted twice.
    EXPECT_EQ(pipeline.chain().stepByName("preRiRgba")->dependencies(), std::vector<SI::IdPtr>{loaded});
    EXPECT_EQ(pipeline.chain().stepsOfType(SI::Histogram).size(), 1u);

    providers.first->setData(riVolume(48, 4));
    // One frame has to give one result of each kind. The condition needs all three counters at 1
    // together, so it does not hold if one has already reached 2 before the last arrives.
    ASSERT_TRUE(waitUntil([&] { return histograms == 1 && images == 1 && volumes == 1; }));
}

} // namespace
} // namespace zv::postprocessing
