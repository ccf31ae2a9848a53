// The offline job over a multi-location .xvol written by the image dispatcher from bench
// holograms: pending frames reconstructed, missing projections and previews rebuilt, the archive
// completed and saved; the .vol names of its index are outside input.

#include <api/testing/OfflineReconstructionFixtures.h>
#include <api/testing/OfflineTestSupport.h>

#include <api/IOfflineProcessor.h>
#include <api/OfflineProcessorThreadRunner.h>

#include <algochain/testing/GpuFixture.h>
#include <definitions/FrameIdentifier.h>
#include <framestore/processing/FrameDataCropper.h>
#include <storage/testing/ZipReaders.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/XvolLayout.h>
#include <storage/xvol_files/index/AssayIndex.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QFutureWatcher>
#include <QSignalSpy>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zv::test::offline {
namespace {

namespace fs = std::filesystem;
using storage::AsyncXvolArchive;

// Runs offline jobs over a whole .xvol archive and checks the future, the log, the archive's index
// and the .vol files on disk. The fixture writes a scenario with pending frames and one missing
// projection; a test may then damage or replace files before opening the archive. Creating the job
// already decides which .vol files are skipped, so the log capture must be set up before it. The
// future and the failure text are taken from the job before a runner takes it over. Tests that
// read a .vol directly after a successful or cancelled run first release the archive.
const std::string SKIPPED = "doesn't exist. Either calibration failed or it was moved. Skipping.";

class OfflineXvolTest : public GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        ASSERT_GE(useDevices({device("gpu", 16, 8 * GiB)}), 0);
    }

    /// B3 #0 (three cycles of holograms only), B3 #1 (two cycles of holograms only) and C5 #0,
    /// whose area takes RI volumes every second cycle: cycles 0 and 2 with their volumes, the
    /// projection and preview of cycle 2 never stored in the archive.
    void writeScenario()
    {
        // Five frames are pending in total, three of B3 #0 and two of B3 #1. C5 #0 has none, but
        // its cycle 2 is written with the last flag false, which leaves out the projection and
        // preview.
        std::vector<StoredFrame> frames;
        for (int cycle = 0; cycle < 3; ++cycle)
            frames.push_back({b30, cycle, false, true});
        for (int cycle = 0; cycle < 2; ++cycle)
            frames.push_back({b31, cycle, false, true});
        frames.push_back({c50, 0, true, true});
        frames.push_back({c50, 2, true, false});
        // The last argument of areaOver is the period of the RI volumes. With 2, the second frame
        // in C5 #0's .vol belongs to cycle 2, so position and cycle number differ there.
        writeXvolAcquisition(path, {b30, b31, c50}, {areaOver(1, 0, 1, 7, 1), areaOver(2, 0, 2, 7, 2)}, frames);
    }

    /// Every location with volumes whose projections are all stored.
    void writeCompleteArchive()
    {
        std::vector<StoredFrame> frames;
        for (const Location& location : {b30, b31, c50})
            frames.push_back({location, 0, true, true});
        writeXvolAcquisition(path, {b30, b31, c50}, {areaOver(1, 0, 1, 7, 1), areaOver(2, 0, 2, 7, 1)}, frames);
    }

    // Built with the archive's own layout functions, so a test touches the very file name that the
    // job will look for.
    fs::path volOf(const Location& location) const
    {
        return fs::path(
            (storage::xvol::volFilesFolder(path.string()) / storage::xvol::volFileName(location, -1)).string());
    }

    // Returned as a pointer so that a test can release the archive in mid-test and then look at
    // the files it left.
    std::unique_ptr<AsyncXvolArchive> open(storage::open_mode mode = storage::READ_WRITE) const
    {
        return std::make_unique<AsyncXvolArchive>(path.string(), mode);
    }

    static FrameIdentifier frameOf(const Location& location, int cycle)
    {
        return FrameIdentifier(CycleId(cycle), location, -1);
    }

    /// The cycles of the location whose projection and preview the archive holds.
    static std::set<int> cyclesWithProjections(const AsyncXvolArchive& archive, const Location& location)
    {
        const auto arrays = archive.allAvailableArrays();
        const auto contents = archive.allAvailableContents();
        std::set<int> cycles;
        // A cycle counts only when both its projection and its preview are present. The scan goes
        // to 3, one past the last cycle of the scenario, so an entry filed one too high would show
        // up.
        for (int cycle = 0; cycle < 4; ++cycle) {
            const FrameIdentifier frame = frameOf(location, cycle);
            if (arrays.count(storage::xvol::maxProjId(frame)) > 0
                && contents.count(storage::xvol::riPreviewId(frame)) > 0)
                cycles.insert(cycle);
        }
        return cycles;
    }

    // Must stay ahead of path, whose initialiser uses it; members are initialised in the order of
    // declaration.
    TemporaryDir dir;
    fs::path path = dir / "run.xvol";
    const Location b30 = locationAt(1, 2, 0);
    const Location b31 = locationAt(1, 2, 1);
    const Location c50 = locationAt(2, 4, 0);
};

TEST_F(OfflineXvolTest, TheJobCompletesAnArchiveOfThreeLocations)
{
    writeScenario();
    // Takes away one of the three .vol files, which leaves the job two to work through.
    fs::remove(volOf(b31));
    auto archive = open();
    EXPECT_TRUE(archive->reconstructionNeeded());
    const double sizeBefore = archive->index().acquisitionSize().value();
    const ScopedLogLevel debug("Algochain", spdlog::level::debug);
    LogCapture log;
    auto generator = makeGenerator();
    IVolumeGenerator& runs = *generator;
    // The skip is decided and logged here, before anything runs, as the two log checks below show.
    auto job = api::createOfflineProcessor(*archive, std::move(generator), true);
    EXPECT_EQ(log.matching(SKIPPED).size(), 1u);
    EXPECT_TRUE(log.contains(volOf(b31).string() + " " + SKIPPED, spdlog::level::warn));
    QFuture<bool> future = job->future();
    // Shared, so the text can still be read after the runner has deleted itself together with the
    // job.
    const std::shared_ptr<const std::string> reason = job->failure();
    RunRecorder recorder(runs, future);
    std::vector<int> progress;
    QFutureWatcher<bool> watcher;
    // Connected before setFuture, otherwise progress reported in between could be lost.
    QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged,
                     [&](int value) { progress.push_back(value); });
    watcher.setFuture(future);
    auto* runner = new api::OfflineProcessorThreadRunner(std::move(job));
    int deleted = 0;
    QObject::connect(runner, &QObject::destroyed, [&] { ++deleted; });
    // Becomes null when the runner is destroyed, which gives the wait something to watch without
    // touching a deleted object.
    const QPointer<QObject> alive(runner);
    runner->setAutoDelete(true);
    ASSERT_TRUE(waitUntilFinished(future));

    EXPECT_TRUE(waitUntilDeleted(alive));
    EXPECT_EQ(deleted, 1);
    ASSERT_EQ(future.resultCount(), 1);
    EXPECT_TRUE(future.result());
    EXPECT_EQ(*reason, "");
    // Two files: the first one's three frames at 0, 33 and 67 of its half, then 50 and 100.
    EXPECT_EQ(recorder.progressAtRuns(), (std::vector<int>{0, 16, 33}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // 50 marks the end of B3 #0's file. C5 #0 has no frame to run, so its half is added in one
    // step.
    EXPECT_NE(std::find(progress.begin(), progress.end(), 50), progress.end());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // The line with 3 is B3 #0's and the line with 0 is C5 #0's. The skipped B3 #1 must not log a
    // count of its own.
    EXPECT_EQ(log.matching("Frames to be reconstructed for current .vol: 3").size(), 1u);
    EXPECT_EQ(log.matching("Frames to be reconstructed for current .vol: 0").size(), 1u);
    // Only B3 #0's .vol gained volumes. Rebuilding C5 #0's projection changes the archive and
    // leaves its .vol as it was, so there is no second save.
    EXPECT_EQ(log.matching("Saving modified .vol ...").size(), 1u);
    // A ZV-K1 acquisition: no hardware autofocus, so every frame is refocused digitally.
    EXPECT_EQ(log.matching("ZSliceOffset=").size(), 3u);
    EXPECT_EQ(log.matching("MIP and/or preview missing for " + volOf(c50).string() + " volfile").size(), 1u);

    // The missing projection is filed under the cycle of its frame, not under its position.
    EXPECT_EQ(cyclesWithProjections(*archive, b30), (std::set<int>{0, 1, 2}));
    // Filing by position would have given cycles 0 and 1.
    EXPECT_EQ(cyclesWithProjections(*archive, c50), (std::set<int>{0, 2}));
    // Stored projections are cropped by the apodization border, so the expected size is computed
    // with the same cropper instead of being the full field.
    const framedata::FrameDataCropper cropper({DEPTH, FIELD, FIELD},
                                              benchSettings().reconstructionSettings.apodization().value());
    const auto cropped = cropper.dimsAfterCrop();
    EXPECT_EQ(archive->maxProj(frameOf(b30, 1)).result().dims(), (std::array<int, 2>{cropped[1], cropped[0]}));

    const storage::AssayIndex index = archive->index();
    // The skipped .vol does not hold this back: the archive counts as reconstructed once the files
    // that could be used are done.
    EXPECT_TRUE(index.allDataReconstructed().value());
    EXPECT_FALSE(archive->reconstructionNeeded());
    EXPECT_NE(index.acquisitionSize().value(), sizeBefore);
    EXPECT_GT(index.acquisitionSize().value(), static_cast<double>(fs::file_size(volOf(b30))));
    EXPECT_FALSE(archive->hasUnsavedData());
    // Released before the .vol is opened directly, so that the checks below read what is on disk.
    archive.reset();

    storage::VolArchive vol(volOf(b30).string());
    vol.open(storage::READ_ONLY, nullptr);
    EXPECT_FALSE(vol.hasUnsavedData());
    // Nothing is pending, and since the job was told to remove holograms, each cycle must have a
    // volume and no holograms.
    EXPECT_TRUE(vol.pendingFrames(-1, -1).empty());
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        EXPECT_TRUE(vol.hasFrameData<framedata::RIVol>(timeOf(cycle, 0)));
        EXPECT_FALSE(vol.hasFrameData<framedata::HoloStack>(timeOf(cycle, 0)));
    }
    vol.close(false);

    // Opened afresh to show that the projections and the flag were saved, not just held in memory.
    const auto reopened = open(storage::READ_ONLY);
    EXPECT_EQ(cyclesWithProjections(*reopened, b30), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(cyclesWithProjections(*reopened, c50), (std::set<int>{0, 2}));
    EXPECT_TRUE(reopened->index().allDataReconstructed().value());
    EXPECT_TRUE(readersAccept(path));
}

TEST_F(OfflineXvolTest, AVolNameThatLinksOutOfTheFolderIsSkipped)
{
    writeScenario();
    // B3 #0's name now leads to a copy outside the folder of the archive.
    TemporaryDir outside;
    const fs::path foreign = outside / "foreign.vol";
    fs::copy_file(volOf(b30), foreign);
    const std::string foreignBytes = readFile(foreign);
    // The name has to be free first, since creating a link fails when something already exists
    // there.
    fs::remove(volOf(b30));
    fs::create_symlink(foreign, volOf(b30));
    // Links to a large file and to the folder holding it are not counted in the acquisition's size.
    const fs::path large = outside / "large.bin";
    std::ofstream(large).close();
    // 1 shifted by 32 is 4 GiB. If links were followed, the acquisition size would reach at least
    // that, which the upper bound further down rules out.
    fs::resize_file(large, std::uintmax_t(1) << 32);
    const fs::path volFolder = volOf(b31).parent_path();
    fs::create_symlink(large, volFolder / "large.bin");
    fs::create_directory_symlink(outside.path(), volFolder / "outside");
    auto archive = open();
    LogCapture log;
    auto job = api::createOfflineProcessor(*archive, makeGenerator(), true);
    // A link that leads out of the folder is reported with the same message as a missing file, and
    // the job carries on with the others.
    EXPECT_TRUE(log.contains(volOf(b30).string() + " " + SKIPPED, spdlog::level::warn));
    QFuture<bool> future = job->future();
    {
        api::OfflineProcessorThreadRunner runner(std::move(job));
        ASSERT_TRUE(waitUntilFinished(future));
    }
    ASSERT_EQ(future.resultCount(), 1);
    EXPECT_TRUE(future.result());
    EXPECT_TRUE(cyclesWithProjections(*archive, b30).empty());
    // B3 #1 is completed as usual, so one rejected name does not stop the run.
    EXPECT_EQ(cyclesWithProjections(*archive, b31), (std::set<int>{0, 1}));
    EXPECT_GT(archive->index().acquisitionSize().value(), 0.0);
    EXPECT_LT(archive->index().acquisitionSize().value(), static_cast<double>(std::uintmax_t(1) << 32));
    // Released first, so that anything written on closing is covered too. The two entries expected
    // outside are foreign.vol and large.bin; a working folder made beside the copy would be a
    // third.
    archive.reset();
    // Nothing beside the copy was made, and the copy kept every byte.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 2);
    EXPECT_EQ(readFile(foreign), foreignBytes);
    EXPECT_TRUE(fs::is_symlink(volOf(b30)));
}

TEST_F(OfflineXvolTest, ACancelledRunSavesWhatItDidAndGivesNoResult)
{
    writeScenario();
    auto archive = open();
    auto generator = makeGenerator();
    IVolumeGenerator& runs = *generator;
    // Holograms are kept here, so the pending count at the end reflects missing volumes and not
    // removed holograms.
    auto job = api::createOfflineProcessor(*archive, std::move(generator), false);
    QFuture<bool> future = job->future();
    // Cancelled as B3 #0's second frame starts: that frame is still stored.
    RunRecorder recorder(runs, future, 1);
    {
        api::OfflineProcessorThreadRunner runner(std::move(job));
        ASSERT_TRUE(waitUntilFinished(future));
    }
    // A cancel is not a failure: the future is cancelled and holds no result, where a failed job
    // holds a single false.
    EXPECT_TRUE(future.isCanceled());
    EXPECT_EQ(future.resultCount(), 0);
    EXPECT_EQ(recorder.progressAtRuns().size(), 2u);
    EXPECT_EQ(cyclesWithProjections(*archive, b30), (std::set<int>{0, 1}));
    EXPECT_TRUE(cyclesWithProjections(*archive, b31).empty());
    // The cancel came during the first file, so C5 #0 was not reached and its cycle 2 still lacks
    // a projection.
    EXPECT_EQ(cyclesWithProjections(*archive, c50), (std::set<int>{0}));
    EXPECT_FALSE(archive->index().allDataReconstructed().value());
    // Stopping early must still save: the projections of the two finished frames would otherwise
    // exist in memory only.
    EXPECT_FALSE(archive->hasUnsavedData());
    archive.reset();
    storage::VolArchive vol(volOf(b30).string());
    vol.open(storage::READ_ONLY, nullptr);
    EXPECT_FALSE(vol.hasUnsavedData());
    // Of three cycles, 0 and 1 have their volumes now, which leaves cycle 2.
    EXPECT_EQ(vol.pendingFrames(-1, -1).size(), 1u);
    EXPECT_TRUE(vol.hasFrameData<framedata::RIVol>(timeOf(1, 0)));
    vol.close(false);
}

// ---- failures ----

enum class Failure
{
    UnopenableVol,
    FrameWithoutHolograms,
    CorruptHolograms,
    GpuFailure,
};

// The name serves as the suffix of the generated test, so it must be unique and consist of
// letters, digits or underscores.
struct FailureCase
{
    std::string name;
    Failure failure;
};

class OfflineFailures : public OfflineXvolTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(OfflineFailures, AFailureEndsTheJobFalseAndReleasesTheRunner)
{
    const Failure failure = GetParam().failure;
    writeScenario();
    std::unique_ptr<AsyncXvolArchive> archive;
    // Used by just one of the cases, but declared ahead of the job because that job works on it
    // and must not outlive it.
    storage::VolFileManager manager;
    std::unique_ptr<api::IOfflineProcessor> job;
    // This case goes through the .vol overload of the factory with explicit times; the others go
    // through the archive overload.
    if (failure == Failure::FrameWithoutHolograms) {
        QSignalSpy loaded(&manager, &storage::VolFileManager::archiveLoaded);
        manager.load(volOf(b31).string());
        ASSERT_TRUE(loaded.wait(10000));
        // The second frame now has neither holograms nor a volume. It stays in the list after a
        // good frame, so the job fails midway with one frame already done.
        manager.removeHolograms(timeOf(1, 1));
        job = api::createOfflineProcessor(manager, {timeOf(0, 1), timeOf(1, 1)}, makeGenerator(), false);
    } else {
        if (failure == Failure::UnopenableVol) {
            fs::remove(volOf(b30));
            // The frame data also lies in a .workdir folder beside the .vol, so both have to go
            // before the unreadable file takes the name.
            fs::remove_all(volOf(b30).string() + ".workdir");
            dir.writeFile(fs::relative(volOf(b30), dir.path()).string(), "not an archive");
        }
        if (failure == Failure::CorruptHolograms) {
            // The holograms of B3 #0's second frame (frame folders are named after their times).
            std::vector<fs::path> files;
            for (const auto& entry : fs::recursive_directory_iterator(volOf(b30).string() + ".workdir/holograms"))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            // Directory iteration has no defined order. Sorting by name gives order of time, so of
            // B3 #0's three files, index 1 is the second frame.
            std::sort(files.begin(), files.end());
            ASSERT_EQ(files.size(), 3u);
            dir.writeFile(fs::relative(files[1], dir.path()).string(), "not a TIFF");
        }
        // Opened after the files were damaged, so the archive and the job meet them in that state.
        archive = open();
        job = api::createOfflineProcessor(*archive, makeGenerator(), false);
        // Armed after the job was created, so that creation succeeds and the error strikes during
        // the run.
        if (failure == Failure::GpuFailure)
            failRuntimeCalls(cudaErrorLaunchFailure, "launch");
    }
    LogCapture log;
    QFuture<bool> future = job->future();
    const std::shared_ptr<const std::string> reason = job->failure();
    auto* runner = new api::OfflineProcessorThreadRunner(std::move(job));
    int deleted = 0;
    QObject::connect(runner, &QObject::destroyed, [&] { ++deleted; });
    const QPointer<QObject> alive(runner);
    runner->setAutoDelete(true);
    ASSERT_TRUE(waitUntilFinished(future));
    EXPECT_FALSE(future.isCanceled());
    // A failure still delivers a result: exactly one, and it is false. Whoever waits on the future
    // does not get an exception.
    ASSERT_EQ(future.resultCount(), 1);
    EXPECT_FALSE(future.result());
    EXPECT_TRUE(waitUntilDeleted(alive));
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(log.contains("Offline reconstruction failed: ", spdlog::level::err));
    // The job's reason outlives the job: the text the log holds, for whoever tells the user.
    ASSERT_TRUE(reason);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. The size check after it makes sure that a reason follows the prefix.
    EXPECT_EQ(reason->rfind("Offline reconstruction failed: ", 0), 0u) << *reason;
    EXPECT_GT(reason->size(), std::string("Offline reconstruction failed: ").size()) << *reason;
    EXPECT_TRUE(log.contains(*reason, spdlog::level::err)) << *reason;
    if (failure == Failure::FrameWithoutHolograms) {
        // Here the whole text is known, so it is compared exactly.
        EXPECT_EQ(*reason, "Offline reconstruction failed: Specified frame has no data to be reconstructed");
        EXPECT_TRUE(log.contains("Specified frame has no data to be reconstructed", spdlog::level::err));
        // The frame before it was done.
        EXPECT_TRUE(manager.archive()->hasFrameData<framedata::RIVol>(timeOf(0, 1)));
    }
    if (failure == Failure::CorruptHolograms) {
        // The volume of the frame before is stored all the same.
        EXPECT_TRUE(log.contains("Corrupt frame data in ", spdlog::level::err));
        storage::VolArchive vol(volOf(b30).string());
        vol.open(storage::READ_ONLY, nullptr);
        EXPECT_TRUE(vol.hasFrameData<framedata::RIVol>(timeOf(0, 0)));
        // The damaged frame gets no volume, and the one before it is in the file although the job
        // ended with false.
        EXPECT_FALSE(vol.hasFrameData<framedata::RIVol>(timeOf(1, 0)));
        vol.close(false);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OfflineFailures,
                         ::testing::Values(FailureCase{"UnopenableVol", Failure::UnopenableVol},
                                           FailureCase{"FrameWithoutHolograms", Failure::FrameWithoutHolograms},
                                           FailureCase{"CorruptHolograms", Failure::CorruptHolograms},
                                           FailureCase{"GpuFailure", Failure::GpuFailure}),
                         [](const auto& info) { return info.param.name; });

TEST_F(OfflineXvolTest, ARefusedStoreEndsTheJobFalseAndReleasesTheRunner)
{
    // The child reconstructs the whole acquisition: a busy machine may take minutes.
    if (!inFreshProcess({}, std::chrono::minutes(4)))
        return;
    // From here on the code runs in the child. The ignored signal and the file size limit apply to
    // a whole process and would otherwise affect the other tests.
    writeScenario();
    auto archive = open();
    // Created before the limit is set, so that only the run itself is exposed to it.
    auto job = api::createOfflineProcessor(*archive, makeGenerator(), true);
    // No file may grow any more once the job runs (a limit root cannot pass either): the first
    // volume does not fit into its .vol.
    std::signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write past the limit fails with an error instead of ending the
    // process, and that error's text is looked for in the reason below. The headroom of 64 KiB is
    // too small for a volume, and the unlimited hard limit allows lifting the soft one later.
    const rlimit limit{static_cast<rlim_t>(fs::file_size(volOf(b30)) + 65536), RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    LogCapture log;
    QFuture<bool> future = job->future();
    const std::shared_ptr<const std::string> reason = job->failure();
    auto* runner = new api::OfflineProcessorThreadRunner(std::move(job));
    int deleted = 0;
    QObject::connect(runner, &QObject::destroyed, [&] { ++deleted; });
    const QPointer<QObject> alive(runner);
    runner->setAutoDelete(true);
    // Kept in a variable instead of asserted at once, since a failed assertion would leave the
    // test with the limit still in force.
    const bool finished = waitUntilFinished(future);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &unlimited);
    ASSERT_TRUE(finished);
    ASSERT_EQ(future.resultCount(), 1);
    EXPECT_FALSE(future.result());
    EXPECT_TRUE(waitUntilDeleted(alive));
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(log.contains("Offline reconstruction failed: ", spdlog::level::err));
    // The refused write's own text is the job's reason.
    EXPECT_NE(reason->find("File too large"), std::string::npos) << *reason;
    EXPECT_EQ(reason->rfind("Offline reconstruction failed: ", 0), 0u) << *reason;
    // A job that failed must not mark the archive as done, or its pending frames would no longer
    // be offered for reconstruction.
    EXPECT_FALSE(archive->index().allDataReconstructed().value());
}

} // namespace
} // namespace zv::test::offline
