// The offline job over chosen frames of a .vol: bench holograms stored by the image dispatcher,
// reconstructed by the host generator on the job's thread.

#include <api/testing/OfflineReconstructionFixtures.h>
#include <api/testing/OfflineTestSupport.h>

#include <api/IOfflineProcessor.h>
#include <api/OfflineProcessorThreadRunner.h>

#include <algochain/testing/GpuFixture.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zv::test::offline {
namespace {

namespace fs = std::filesystem;

// Runs offline jobs on a small .vol and checks both what the future reports and what the file
// holds afterwards. The fixture writes an acquisition, loads it into the manager and builds the
// frame times a job is given. A test takes the future from the job before moving the job into a
// thread runner, which starts it, and then waits. Three endings are told apart: done gives one
// true result, failed gives one false result, and cancelled gives no result at all. Frames
// finished before a failure or cancel keep their volumes.
class OfflineVolTest : public GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        ASSERT_GE(useDevices({device("gpu", 16, 8 * GiB)}), 0);
    }

    /// A 3-frame .vol of the model, loaded into the manager.
    void openAcquisition(const std::string& model, int frames = 3)
    {
        path = dir / "acquisition.vol";
        writeVolAcquisition(path, model, frames);
        // The announcements of the loading come on the event loop: past them before a test counts.
        QSignalSpy loaded(&manager, &storage::VolFileManager::archiveLoaded);
        manager.load(path.string());
        // The archive is there as soon as load returns, while its signal still has to come through
        // the event loop, so both are checked.
        ASSERT_NE(manager.archive(), nullptr);
        ASSERT_TRUE(loaded.wait(10000));
    }

    // One time per cycle from 0 on; three frames give the times of cycles 0, 1 and 2.
    std::vector<Seconds> times(int frames) const
    {
        std::vector<Seconds> result;
        for (int cycle = 0; cycle < frames; ++cycle)
            result.push_back(timeOf(cycle, 0));
        return result;
    }

    bool hasVolume(Seconds time) { return manager.archive()->hasFrameData<framedata::RIVol>(time); }
    bool hasHolograms(Seconds time) { return manager.archive()->hasFrameData<framedata::HoloStack>(time); }

    TemporaryDir dir;
    fs::path path;
    // Declared after the directory, so it is destroyed first and lets go of the file before the
    // directory is removed.
    storage::VolFileManager manager;
};

// The two cases differ in all three fields, so one run covers removal with refocusing and the
// other covers neither.
struct ModelCase
{
    std::string model;
    bool removeHolograms;
    bool digitalRefocus;
};

class OfflineVolModels : public OfflineVolTest, public ::testing::WithParamInterface<ModelCase>
{
};

TEST_P(OfflineVolModels, ThreeFramesAreReconstructedStoredAndAnnounced)
{
    const ModelCase& c = GetParam();
    openAcquisition(c.model);
    QSignalSpy changes(&manager, &storage::VolFileManager::framesChanged);
    const ScopedLogLevel debug("Algochain", spdlog::level::debug);
    LogCapture log;
    auto generator = makeGenerator();
    // Taken before the generator is moved into the job: the move hands over ownership, but the
    // object stays at the same address.
    IVolumeGenerator& runs = *generator;
    auto job = api::createOfflineProcessor(manager, times(3), std::move(generator), c.removeHolograms);
    QFuture<bool> future = job->future();
    EXPECT_FALSE(future.isStarted());
    // The recorder has to be in place before the runner exists, because creating the runner starts
    // the job and the first run could be missed.
    RunRecorder recorder(runs, future);
    auto* runner = new api::OfflineProcessorThreadRunner(std::move(job));
    runner->setAutoDelete(true);
    ASSERT_TRUE(waitUntilFinished(future));

    EXPECT_FALSE(future.isCanceled());
    ASSERT_EQ(future.resultCount(), 1);
    EXPECT_TRUE(future.result());
    // Progress as each frame starts: 0 of 3 is 0, 1 of 3 is 33, and 2 of 3 is 66.7, rounded to 67.
    EXPECT_EQ(recorder.progressAtRuns(), (std::vector<int>{0, 33, 67}));
    EXPECT_EQ(changes.count(), 3);
    for (const Seconds time : times(3)) {
        SCOPED_TRACE(time.count());
        EXPECT_TRUE(hasVolume(time));
        EXPECT_EQ(hasHolograms(time), !c.removeHolograms);
        const auto volumes = manager.archive()->frameData<framedata::RIVol>(time);
        ASSERT_EQ(volumes.size(), 1u);
        EXPECT_EQ(volumes.front().dims(), (std::array<int, 3>{DEPTH, FIELD, FIELD}));
        EXPECT_EQ(volumes.front().annotations().timepoint().value(), time);
    }
    // The best-focus finder runs, and says so, only when the digital refocus is on.
    EXPECT_EQ(log.matching("ZSliceOffset=").size(), c.digitalRefocus ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, OfflineVolModels,
                         ::testing::Values(ModelCase{ZVK1, true, true}, ModelCase{ZVK2, false, false}),
                         [](const auto& info) { return info.param.digitalRefocus ? "ZVK1" : "ZVK2"; });

TEST_F(OfflineVolTest, AStoreThatFailsOnTheSecondFrameEndsTheJobFalse)
{
    // The child reconstructs the whole acquisition: a busy machine may take minutes.
    if (!inFreshProcess({}, std::chrono::minutes(4)))
        return;
    openAcquisition(ZVK1);
    // Once the first volume is in, the file may not grow by another one (a limit root cannot
    // pass either).
    std::signal(SIGXFSZ, SIG_IGN);
    // Atomic because the slot below runs on the thread that emits the signal, while the test reads
    // the count on its own.
    std::atomic<int> stored{0};
    const fs::path file = path;
    // The direct connection runs the slot inside the emit, so the limit is set before the job goes
    // on to the second frame. A queued one would wait for the event loop and could come too late.
    QObject::connect(
        &manager, &storage::VolFileManager::framesChanged, &manager,
        [&stored, file] {
            if (++stored != 1)
                return;
            // 64 KiB of headroom lets small writes pass but not another volume. Only the soft
            // limit is lowered; the hard one stays unlimited so that the limit can be lifted again
            // afterwards.
            const rlimit limit{static_cast<rlim_t>(fs::file_size(file) + 65536), RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &limit);
        },
        Qt::DirectConnection);
    auto job = api::createOfflineProcessor(manager, times(3), makeGenerator(), true);
    QFuture<bool> future = job->future();
    {
        api::OfflineProcessorThreadRunner runner(std::move(job));
        ASSERT_TRUE(waitUntilFinished(future));
    }
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &unlimited);

    ASSERT_EQ(future.resultCount(), 1);
    EXPECT_FALSE(future.result());
    EXPECT_EQ(stored.load(), 1);
    const std::vector<Seconds> frames = times(3);
    EXPECT_TRUE(hasVolume(frames[0]));
    EXPECT_FALSE(hasHolograms(frames[0]));
    // Removal of holograms was asked for, but it must follow a stored volume. The frame that
    // failed and the one not reached keep theirs and can be reconstructed later.
    for (const Seconds time : {frames[1], frames[2]}) {
        SCOPED_TRACE(time.count());
        EXPECT_FALSE(hasVolume(time));
        EXPECT_TRUE(hasHolograms(time));
    }
}

TEST_F(OfflineVolTest, ACancelDuringTheSecondFrameStoresItAndGivesNoResult)
{
    openAcquisition(ZVK1);
    auto generator = makeGenerator();
    IVolumeGenerator& runs = *generator;
    auto job = api::createOfflineProcessor(manager, times(3), std::move(generator), false);
    QFuture<bool> future = job->future();
    // The last argument is the index of the run that cancels, counted from 0, so 1 means the
    // second frame.
    RunRecorder recorder(runs, future, 1);
    api::OfflineProcessorThreadRunner runner(std::move(job));
    ASSERT_TRUE(waitUntilFinished(future));

    EXPECT_TRUE(future.isCanceled());
    EXPECT_EQ(future.resultCount(), 0);
    // The cancel takes effect between frames: the run in progress is completed and stored, and the
    // third is not started.
    EXPECT_EQ(recorder.progressAtRuns().size(), 2u);
    const std::vector<Seconds> frames = times(3);
    EXPECT_TRUE(hasVolume(frames[0]));
    EXPECT_TRUE(hasVolume(frames[1]));
    EXPECT_FALSE(hasVolume(frames[2]));
}

TEST_F(OfflineVolTest, AnEmptyListIsDoneAtOnce)
{
    openAcquisition(ZVK1, 1);
    auto generator = makeGenerator();
    QSignalSpy runs(generator.get(), &IVolumeGenerator::resultReady);
    // An empty list means no frames, not all pending ones. The acquisition has one frame with
    // holograms, which must be neither reconstructed nor stripped despite the removal flag.
    auto job = api::createOfflineProcessor(manager, {}, std::move(generator), true);
    QFuture<bool> future = job->future();
    api::OfflineProcessorThreadRunner runner(std::move(job));
    ASSERT_TRUE(waitUntilFinished(future));
    ASSERT_EQ(future.resultCount(), 1);
    EXPECT_TRUE(future.result());
    EXPECT_EQ(future.progressValue(), 0);
    EXPECT_EQ(runs.count(), 0);
    EXPECT_TRUE(hasHolograms(timeOf(0, 0)));
}

TEST(OfflineProcessorFactory, ANullGeneratorIsRefused)
{
    storage::VolFileManager manager;
    LogCapture log;
    // The refusal comes from the factory itself, before there is a job or a future that could
    // carry an error.
    EXPECT_THROW(api::createOfflineProcessor(manager, {}, nullptr, true), LogicError);
    EXPECT_TRUE(log.contains("An offline reconstruction needs a volume generator", spdlog::level::err));
}

} // namespace
} // namespace zv::test::offline
