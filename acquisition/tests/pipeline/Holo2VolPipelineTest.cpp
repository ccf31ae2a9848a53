/*
 * Checks the queue that orders waiting hologram stacks, first alone and then inside the pipeline
 * that hands its stacks to a volume generator on a worker thread. Test stacks share pixels and
 * location and differ only in grid-scan index, time and an id kept in the cycle number, so their
 * order shows which rule was applied. The fixture writes the pipeline's signals down as texts such
 * as "started 3", and tests compare that list. A gate in the generator's progress signal holds the
 * worker inside a run while the queue is filled. Volumes are awaited by running the event loop.
 */
#include "pipeline/Holo2VolPipeline.h"
#include <acquisition/testing/EmulatedAcquisition.h>

#include <algochain/VolumeGenerator.h>
#include <algochain/testing/GpuFixture.h>

#include <definitions/algorithm/AlgorithmSettings.h>
#include <testsupport/Gate.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using acquisition::test::runUntil;
using Seconds = annotations::Annotations::Seconds;

// Holograms of 128 x 128 with the carrier at (20, 24), fields of 64 x 64, volumes 64 x 64 x 8:
// one reconstruction on the host takes milliseconds.
constexpr int HOLO = 128;
constexpr int FIELD = 64;
constexpr int DEPTH = 8;
// K0 counts carrier cycles along the rows and K1 along the columns. The pixels and the band-pass
// annotation both use the pair, so the annotation keeps telling where the carrier really is.
constexpr int K0 = 20;
constexpr int K1 = 24;
// A stack holds this many copies of the same hologram: enough for the tests, which check order and
// dimensions and not the values of the volume.
constexpr int HOLOGRAMS = 3;

AlgorithmSettings smallSettings()
{
    // Starts from the defaults and shrinks the dimensions, which have to agree with the frames
    // made below: HOLO is also the side of the test holograms, and DEPTH and FIELD come back as
    // the dimensions expected of the volumes.
    auto data = makeDefaultReconstructionData();
    data.hologramDimensions().x().setValue(HOLO);
    data.hologramDimensions().y().setValue(HOLO);
    data.bandpass().radius().setValue(12.0);
    auto reconstruction = makeDefaultReconstructionSettings();
    reconstruction.rytovDimensions().x().setValue(FIELD);
    reconstruction.rytovDimensions().y().setValue(FIELD);
    reconstruction.targetDims().x().setValue(FIELD);
    reconstruction.targetDims().y().setValue(FIELD);
    reconstruction.targetDims().z().setValue(DEPTH);
    const RegularizationSettings regularization(false, 1.33, 1e-6, 0, 0, 128.0, -16, 10, 0.125, 0.125, false);
    return AlgorithmSettings(data, reconstruction, regularization, MipSettings());
}

/// The pixels of an off-axis hologram of a small phase bump.
const std::vector<unsigned char>& hologramPixels()
{
    // Computed at the first call and kept for the whole process; the callers copy from it, since
    // each frame owns its own buffer.
    static const std::vector<unsigned char> pixels = [] {
        std::vector<unsigned char> made(HOLO * HOLO);
        for (int r = 0; r < HOLO; ++r)
            for (int c = 0; c < HOLO; ++c) {
                // The bump is centred on row 64 and column 57.6, with widths of 6.4 rows and 7.68
                // columns, so it is symmetric neither about the image centre nor under a swap of
                // the axes. Its phase peaks at about 1 radian.
                const double x = (r - HOLO * 0.5) / (HOLO * 0.05);
                const double y = (c - HOLO * 0.45) / (HOLO * 0.06);
                const double phase = std::exp(-(x * x + y * y));
                // With 20 and 24 cycles over 128 pixels a fringe is 6.4 rows or 5.3 columns long,
                // well above the two pixels that sampling needs.
                const double carrier = -2.0 * std::numbers::pi * (double(K0) * r + double(K1) * c) / HOLO;
                const double re = std::cos(carrier) + 0.5 * std::cos(phase);
                const double im = std::sin(carrier) + 0.5 * std::sin(phase);
                // The squared sum equals 1.25 + cos(carrier - phase), which lies between 0.25 and
                // 2.25. Scaled by 100 it gives 25 to 225, so the cast to a byte never wraps.
                made[r * HOLO + c] = static_cast<unsigned char>(std::lround(100.0 * (re * re + im * im)));
            }
        return made;
    }();
    return pixels;
}

/// A shot of the stack that the test calls id (its cycle number).
struct Shot
{
    // Zero or less puts the shot in the main group, a positive index makes it a tile; the main
    // group is taken first whatever the times are.
    int gridscanIndex = 0;
    double seconds = 0.0;
};

Location location()
{
    // Every shot has this same location, so it can have no part in the order the tests see.
    return Location(WellAddress(1, 2, "B3"), Position(), 0, "loc", "loc");
}

framedata::Hologram hologram(int id, const Shot& shot, int index)
{
    auto pixels = std::make_unique<unsigned char[]>(HOLO * HOLO);
    std::memcpy(pixels.get(), hologramPixels().data(), HOLO * HOLO);
    // The id travels as the cycle number, the one annotation that idOf reads back from a stack or
    // that tests read from a volume.
    const annotations::Annotations base(Seconds(shot.seconds), location(), shot.gridscanIndex, id);
    const annotations::HoloStack stack(BandPass1024(K0, K1, 96.0, "BandPass"), base);
    return framedata::Hologram({HOLO, HOLO}, std::move(pixels), annotations::Hologram(stack, index));
}

framedata::HoloStack stackOf(int id, const Shot& shot)
{
    // Builds a whole stack at once, the holograms one behind the other in a single buffer, for the
    // tests that use the queue or the generator without the pipeline's accumulator.
    auto pixels = std::make_unique<unsigned char[]>(std::size_t(HOLOGRAMS) * HOLO * HOLO);
    for (int i = 0; i < HOLOGRAMS; ++i)
        std::memcpy(pixels.get() + std::size_t(i) * HOLO * HOLO, hologramPixels().data(), HOLO * HOLO);
    const annotations::Annotations base(Seconds(shot.seconds), location(), shot.gridscanIndex, id);
    return framedata::HoloStack({HOLOGRAMS, HOLO, HOLO}, std::move(pixels),
                                annotations::HoloStack(BandPass1024(K0, K1, 96.0, "BandPass"), base));
}

int idOf(const framedata::HoloStack& stack)
{
    return stack.annotations().cycleNumber().value();
}

class Holo2VolPipelineTest : public GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        // One generator serves the whole test; build() replaces only the queue and the pipeline
        // around it.
        m_generator = std::make_unique<algochain::VolumeGenerator>(smallSettings(), 1);
        // Direct: on the worker, inside the run.
        QObject::connect(
            m_generator.get(), &IVolumeGenerator::progress, m_generator.get(),
            [this](int percent) {
                // A run reports 0, 92 and 100 percent. Only the first mark goes through the gate,
                // so one pass stands for one run.
                if (percent == 0)
                    m_gate.pass();
            },
            Qt::DirectConnection);
        build(10);
    }

    void TearDown() override
    {
        // The gate has to open first: destroying the pipeline waits for the running
        // reconstruction, which would never end behind a closed gate. The generator goes after the
        // pipeline, which works on it by reference.
        m_gate.open();
        m_pipeline.reset();
        m_generator.reset();
        GpuFixture::TearDown();
    }

    /// A new pipeline over a new queue of that capacity.
    void build(std::size_t capacity)
    {
        m_gate.open();
        // The old pipeline goes before its queue is replaced, because it refers to that queue, and
        // before the lists are cleared, so that nothing it still reports ends up among the new
        // pipeline's events.
        m_pipeline.reset();
        m_events.clear();
        m_volumes.clear();
        m_progress.clear();
        m_queue = createQueuingStrategy(capacity);
        m_pipeline = std::make_unique<Holo2VolPipeline>(*m_generator, *m_queue);
        Holo2VolPipeline* p = m_pipeline.get();
        // Connected without a receiver, the lambdas run directly inside the emit. An event is
        // therefore in the list as soon as the call that caused it returns, and the connections
        // end with the pipeline.
        QObject::connect(p, &Holo2VolPipeline::reconstructionStarted,
                         [this](const framedata::HoloStack& s) { m_events.push_back("started " + id(s)); });
        QObject::connect(p, &Holo2VolPipeline::discardedStack,
                         [this](const framedata::HoloStack& s) { m_events.push_back("discarded " + id(s)); });
        QObject::connect(p, &Holo2VolPipeline::riVolReady,
                         [this](const framedata::HoloStack& s, const framedata::RIVol& volume) {
                             m_events.push_back("ready " + id(s));
                             m_volumes.push_back(volume);
                         });
        QObject::connect(p, &Holo2VolPipeline::progress, [this](int percent) { m_progress.push_back(percent); });
    }

    static std::string id(const framedata::HoloStack& stack) { return std::to_string(idOf(stack)); }

    void complete(int id, const Shot& shot = {})
    {
        // The holograms gather in the pipeline until completeHoloStack closes the set. By the time
        // that call returns, the stack has been started, queued or discarded, and a start or
        // discard is already recorded.
        for (int i = 0; i < HOLOGRAMS; ++i)
            m_pipeline->addHolo(hologram(id, shot, i));
        m_pipeline->completeHoloStack();
    }

    /// Stack 0 is being reconstructed and held there: the stacks completed next wait in the queue.
    void holdGenerator()
    {
        // The gate closes before the stack is handed over, otherwise the worker could slip past
        // its first mark. Waiting for its arrival makes sure that the generator is busy before any
        // other stack is completed.
        m_gate.close();
        complete(0, Shot{0, 0.0});
        ASSERT_TRUE(m_gate.waitCome(1));
        // Exactly one event exists from here on, which is why the tests look at later ones with
        // eventsFrom(1).
        ASSERT_EQ(m_events, std::vector<std::string>{"started 0"});
    }

    std::size_t count(const std::string& prefix) const
    {
        // Matches the beginning of the text, so "started 1" would count "started 10" as well.
        // Callers pass the word with its trailing space to count a whole kind of event.
        return static_cast<std::size_t>(std::count_if(m_events.begin(), m_events.end(),
                                                      [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }

    /// Runs the event loop until that many volumes came and the generator is idle.
    bool waitReady(std::size_t volumes)
    {
        // Discarded stacks do not count, so the number to wait for is the completed stacks less
        // those given up. The count runs from the last build(), not from this call.
        return runUntil([&] { return count("ready ") >= volumes && !m_pipeline->isProcessing(); });
    }

    /// The events from the given one on.
    std::vector<std::string> eventsFrom(std::size_t first) const
    {
        // The argument must not exceed the number of events recorded, or the range would begin
        // past its end.
        return std::vector<std::string>(m_events.begin() + static_cast<std::ptrdiff_t>(first), m_events.end());
    }

    /// Once closed, holds the worker inside the next run, at the generator's first progress
    /// mark, until opened; open, it counts the runs that pass.
    zv::test::Gate m_gate;
    std::unique_ptr<algochain::VolumeGenerator> m_generator;
    std::unique_ptr<IHoloStackQueuing> m_queue;
    std::unique_ptr<Holo2VolPipeline> m_pipeline;
    std::vector<std::string> m_events;
    std::vector<framedata::RIVol> m_volumes;
    std::vector<int> m_progress;
};

// ---- the queue alone ----

TEST(HoloStackQueuingTest, TakesInQueueOrder)
{
    struct Case
    {
        std::string name;
        std::vector<Shot> shots; // filed as ids 1, 2, ...
        std::vector<int> first;  // ids by repeated takeFirst
    };
    // In the second case ids 3 and 2 form the main group, at 2 s and 1 s, and tiles 1 and 4
    // follow, at 5 s and 4 s. The group decides first, then the time; the index does not rank
    // stacks within a group. Among equals the one filed later comes first.
    const std::vector<Case> cases{
        {"newest first", {{0, 1.0}, {0, 3.0}, {0, 2.0}}, {2, 3, 1}},
        {"index 0 or less before tiles", {{2, 5.0}, {0, 1.0}, {-1, 2.0}, {1, 4.0}}, {3, 2, 1, 4}},
        {"tiles only, newest first", {{3, 1.0}, {1, 2.0}}, {2, 1}},
        {"equal timepoints both kept, the later filed first", {{0, 2.0}, {0, 2.0}, {0, 1.0}, {0, 2.0}}, {4, 2, 1, 3}},
        {"equal tiles both kept", {{2, 1.0}, {2, 1.0}}, {2, 1}},
        {"a timepoint that is not a number counts as the oldest", {{0, std::nan("")}, {0, 5.0}}, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool fromTheBack : {false, true}) {
            SCOPED_TRACE(fromTheBack ? "takeLast" : "takeFirst");
            const auto queue = createQueuingStrategy(10);
            for (std::size_t i = 0; i < c.shots.size(); ++i)
                ASSERT_TRUE(queue->add(stackOf(static_cast<int>(i) + 1, c.shots[i])));
            EXPECT_EQ(queue->size(), c.shots.size());
            std::vector<int> taken;
            while (!queue->empty())
                taken.push_back(idOf(fromTheBack ? queue->takeLast() : queue->takeFirst()));
            // Taking from the back has to give the exact reverse, ties included: {2, 3, 1} becomes
            // {1, 3, 2}.
            const std::vector<int> expected =
                fromTheBack ? std::vector<int>(c.first.rbegin(), c.first.rend()) : c.first;
            EXPECT_EQ(taken, expected);
        }
    }
}

TEST(HoloStackQueuingTest, TakenStacksKeepTheirPixelsAndRecord)
{
    const auto queue = createQueuingStrategy(2);
    const framedata::HoloStack stack = stackOf(7, Shot{3, 1.5});
    ASSERT_TRUE(queue->add(stack));
    const framedata::HoloStack taken = queue->takeFirst();
    // Compares the addresses of the pixels, not their values.
    EXPECT_EQ(taken.data(), stack.data()) << "frames are shared, not copied";
    EXPECT_EQ(taken.annotations().gridscanIndex().value(), 3);
    EXPECT_EQ(taken.annotations().timepoint().value(), Seconds(1.5));
    EXPECT_EQ(idOf(taken), 7);
}

TEST(HoloStackQueuingTest, FullQueueRefusesAndChangesNothing)
{
    for (const std::size_t capacity : {std::size_t(0), std::size_t(1), std::size_t(3)}) {
        SCOPED_TRACE(capacity);
        const auto queue = createQueuingStrategy(capacity);
        EXPECT_TRUE(queue->empty());
        // A queue of capacity 0 is empty and full at once, so neither state may be taken as the
        // opposite of the other.
        EXPECT_EQ(queue->full(), capacity == 0);
        for (std::size_t i = 0; i < capacity; ++i)
            ASSERT_TRUE(queue->add(stackOf(static_cast<int>(i), Shot{0, double(i)})));
        EXPECT_TRUE(queue->full());
        // At 100 s this stack would be the newest and come out first had it been filed. With
        // capacity 3 the first one out must still be id 2.
        EXPECT_FALSE(queue->add(stackOf(99, Shot{0, 100.0})));
        EXPECT_EQ(queue->size(), capacity);
        if (capacity > 0) {
            EXPECT_EQ(idOf(queue->takeFirst()), static_cast<int>(capacity) - 1) << "the refused stack is not in";
        }
    }
}

TEST(HoloStackQueuingTest, TakingFromAnEmptyQueueThrows)
{
    const auto queue = createQueuingStrategy(10);
    for (const bool fromTheBack : {false, true}) {
        SCOPED_TRACE(fromTheBack ? "takeLast" : "takeFirst");
        try {
            // Both ends have to fail with the same message, which is compared in the handler; a
            // plain check of the exception's type would not see the text.
            fromTheBack ? queue->takeLast() : queue->takeFirst();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "no stacks to be retrieved");
        }
    }
    ASSERT_TRUE(queue->add(stackOf(1, Shot{})));
    // Leaves a queue that held something before, which has to refuse like one never filled.
    queue->takeFirst();
    EXPECT_THROW(queue->takeLast(), std::runtime_error) << "emptied again";
}

// ---- the pipeline ----

TEST_F(Holo2VolPipelineTest, IdleGeneratorStartsTheStackAtOnce)
{
    LogCapture log;
    complete(5, Shot{0, 2.0});
    EXPECT_EQ(m_events, std::vector<std::string>{"started 5"}) << "handed over inside completeHoloStack";
    EXPECT_TRUE(m_pipeline->isProcessing());
    EXPECT_TRUE(m_queue->empty());
    ASSERT_TRUE(waitReady(1));
    EXPECT_EQ(m_events, (std::vector<std::string>{"started 5", "ready 5"}));
    ASSERT_EQ(m_volumes.size(), 1u);
    // The dimensions come with depth first, the reverse of the x, y, z order in the settings.
    EXPECT_EQ(m_volumes[0].dims(), (std::array<int, 3>{DEPTH, FIELD, FIELD}));
    // Progress has its own wait because waitReady looks only at the volumes and the busy state,
    // and the last mark may not have been delivered by then.
    EXPECT_TRUE(runUntil([&] { return m_progress.size() >= 3; }));
    EXPECT_EQ(m_progress, (std::vector<int>{0, 92, 100})) << "the generator's progress, forwarded";
    EXPECT_EQ(log.matching(" RIVol ready: ").size(), 1u);
    EXPECT_TRUE(log.contains(" RIVol ready: ", spdlog::level::info));
}

TEST_F(Holo2VolPipelineTest, EmptySetOnlyWarns)
{
    LogCapture log;
    m_pipeline->completeHoloStack();
    EXPECT_TRUE(log.contains("Hologram Accumulator contains an empty stack.", spdlog::level::warn));
    EXPECT_TRUE(m_events.empty());
    EXPECT_FALSE(m_pipeline->isProcessing());
    // The accumulator was cleared by the last completion: a second one is empty too.
    complete(1);
    ASSERT_TRUE(waitReady(1));
    // Drops the first warning, so that the count below belongs to the second empty completion
    // alone.
    log.clear();
    m_pipeline->completeHoloStack();
    EXPECT_EQ(log.matching("Hologram Accumulator contains an empty stack.").size(), 1u);
    EXPECT_EQ(m_events, (std::vector<std::string>{"started 1", "ready 1"}));
}

TEST_F(Holo2VolPipelineTest, WaitingStacksAreReconstructedInQueueOrder)
{
    struct Case
    {
        std::string name;
        std::vector<Shot> shots; // completed as ids 1, 2, ... while stack 0 is reconstructed
        std::vector<int> order;  // ids in the order of their reconstruction
    };
    const std::vector<Case> cases{
        {"newest first", {{0, 1.0}, {0, 2.0}, {0, 3.0}}, {3, 2, 1}},
        {"index 0 or less before tiles", {{2, 9.0}, {0, 1.0}, {-1, 2.0}}, {3, 2, 1}},
        {"equal timepoints both kept", {{0, 4.0}, {0, 4.0}, {1, 4.0}, {1, 4.0}}, {2, 1, 4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh pipeline and event list over the same generator, which the
        // previous pipeline has to hand back in a usable state.
        build(10);
        holdGenerator();
        for (std::size_t i = 0; i < c.shots.size(); ++i)
            complete(static_cast<int>(i) + 1, c.shots[i]);
        // Stack 0 is not counted: it left the queue when its reconstruction started.
        EXPECT_EQ(m_queue->size(), c.shots.size());
        EXPECT_EQ(m_events.size(), 1u) << "nothing more starts while the generator is busy";
        m_gate.open();
        ASSERT_TRUE(waitReady(c.shots.size() + 1));
        // Started and ready must alternate strictly, which shows that one stack is reconstructed
        // at a time and that the next is chosen only after the previous volume has been reported.
        std::vector<std::string> expected{"started 0", "ready 0"};
        for (const int id : c.order) {
            expected.push_back("started " + std::to_string(id));
            expected.push_back("ready " + std::to_string(id));
        }
        EXPECT_EQ(m_events, expected);
        EXPECT_TRUE(m_queue->empty());
    }
}

TEST_F(Holo2VolPipelineTest, FullQueueGivesUpItsLastStackForTheNewOne)
{
    struct Case
    {
        std::string name;
        std::vector<Shot> shots; // ids 1 .. 11 while stack 0 is reconstructed
        int discarded;
    };
    std::vector<Shot> mainOnly;
    std::vector<Shot> withTiles;
    for (int i = 1; i <= 11; ++i) {
        mainOnly.push_back(Shot{0, double(i)});
        // Tiles at 5 and 8 s among older stacks of the main group: the tile of 5 s is the oldest.
        withTiles.push_back(Shot{i == 5 || i == 8 ? 2 : 0, double(i)});
    }
    // With tiles the queue reads 10, 9, 7, 6, 4, 3, 2, 1, 8, 5, so its last is the tile of 5 s
    // although stack 1 is older. Without tiles it runs from 10 down to 1 and stack 1 is last.
    const std::vector<Case> cases{
        {"the oldest later tile", withTiles, 5},
        {"without tiles the oldest stack", mainOnly, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(10);
        holdGenerator();
        for (int id = 1; id <= 10; ++id)
            complete(id, c.shots[id - 1]);
        EXPECT_TRUE(m_queue->full());
        EXPECT_EQ(m_events.size(), 1u);
        // The eleventh waiting stack finds no room: one is discarded and the new one filed, so the
        // size stays at 10.
        complete(11, c.shots[10]);
        EXPECT_EQ(eventsFrom(1), std::vector<std::string>{"discarded " + std::to_string(c.discarded)});
        EXPECT_EQ(m_queue->size(), 10u);
        m_gate.open();
        // Twelve stacks were completed, ids 0 to 11, and one was discarded, which leaves eleven
        // volumes.
        ASSERT_TRUE(waitReady(11));
        // Every stack left through exactly one of the two ways.
        for (int id = 0; id <= 11; ++id) {
            // Compares whole texts, so that stack 1 is not mixed up with stacks 10 and 11.
            const auto n = std::count(m_events.begin(), m_events.end(), "started " + std::to_string(id))
                           + std::count(m_events.begin(), m_events.end(), "discarded " + std::to_string(id));
            EXPECT_EQ(n, 1) << "stack " << id;
        }
    }
}

TEST_F(Holo2VolPipelineTest, StopGivesUpTheQueueInQueueOrder)
{
    holdGenerator();
    complete(1, Shot{0, 1.0});
    complete(2, Shot{3, 9.0});
    complete(3, Shot{0, 3.0});
    complete(4, Shot{0, 2.0});
    m_pipeline->stopProcessingHolograms();
    // The tile, id 2, is given up last although its 9 s make it the newest: stopping empties the
    // queue from its front, by the same order as reconstruction.
    EXPECT_EQ(eventsFrom(1), (std::vector<std::string>{"discarded 3", "discarded 4", "discarded 1", "discarded 2"}));
    EXPECT_TRUE(m_queue->empty());
    complete(5, Shot{0, 10.0});
    EXPECT_EQ(m_events.back(), "discarded 5") << "a stack completed after the stop is given up at once";
    EXPECT_TRUE(m_queue->empty());
    m_gate.open();
    ASSERT_TRUE(waitReady(1));
    EXPECT_EQ(m_events.back(), "ready 0") << "the running reconstruction still reports its volume";
    EXPECT_EQ(count("started "), 1u);
    // The generator is idle now and the queue has room, yet the stack is discarded: the stop lasts
    // beyond the run that was active when it came.
    complete(6, Shot{0, 11.0});
    EXPECT_EQ(m_events.back(), "discarded 6");
    EXPECT_FALSE(m_pipeline->isProcessing());
}

TEST_F(Holo2VolPipelineTest, ThrowingRunGivesUpItsStackAndTheNextStarts)
{
    holdGenerator();
    complete(1, Shot{0, 1.0});
    complete(2, Shot{0, 2.0});
    LogCapture log;
    // Stack 0's run is held before its first transform, which now fails.
    failFftCalls(CUFFT_EXEC_FAILED, "cufftExecC2C");
    m_gate.open();
    // Two volumes for three stacks, because the failed stack 0 yields none.
    ASSERT_TRUE(waitReady(2));
    // The failure is reported as a discard before the next start, and the queue goes on with its
    // newest stack, id 2.
    EXPECT_EQ(m_events,
              (std::vector<std::string>{"started 0", "discarded 0", "started 2", "ready 2", "started 1", "ready 1"}));
    EXPECT_EQ(log.matching("Reconstruction failed, the stack is given up: ").size(), 1u);
    EXPECT_TRUE(log.contains("Reconstruction failed, the stack is given up: ", spdlog::level::err));
    // The generator serves the stacks that come later as before.
    complete(3, Shot{0, 3.0});
    ASSERT_TRUE(waitReady(3));
    EXPECT_EQ(m_events.back(), "ready 3");
}

TEST_F(Holo2VolPipelineTest, QueueWithoutRoomGivesUpEveryStack)
{
    // The generator is idle here, yet both stacks are given up: a stack is not handed over past a
    // queue that refuses it.
    build(0);
    complete(1);
    complete(2);
    EXPECT_EQ(m_events, (std::vector<std::string>{"discarded 1", "discarded 2"}));
    EXPECT_FALSE(m_pipeline->isProcessing());
}

TEST_F(Holo2VolPipelineTest, DestructionWaitsForTheRunAndGivesTheGeneratorBack)
{
    m_gate.close();
    complete(1);
    ASSERT_TRUE(m_gate.waitCome(1));
    // While the pipeline exists the generator lives on another thread, so the test must not call
    // its run directly until the pipeline is gone.
    EXPECT_NE(m_generator->thread(), QThread::currentThread());
    // Opened before the reset, because the destructor blocks this thread until the run ends and
    // nobody else would open the gate.
    m_gate.open();
    m_pipeline.reset();
    EXPECT_EQ(m_generator->thread(), QThread::currentThread());
    EXPECT_FALSE(m_generator->processing());
    EXPECT_EQ(std::get<0>(m_generator->getResult()).dims(), (std::array<int, 3>{DEPTH, FIELD, FIELD}))
        << "the run was finished, not cut short";
    // Back on this thread, the generator may be called directly.
    m_generator->run(stackOf(2, Shot{}));
    // The result is there as soon as run returns, with no event loop, and the volume carries the
    // cycle number of its stack.
    EXPECT_EQ(std::get<0>(m_generator->getResult()).annotations().cycleNumber().value(), 2);
}

} // namespace
} // namespace zv::test
