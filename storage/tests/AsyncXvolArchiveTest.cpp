/*
 * Runs an archive whose stores, saves and reads are queued to one worker thread and answered
 * through futures, while getters such as index() and hasUnsavedData() answer at once on the
 * calling thread. Most tests build the archive with create() in a fresh temporary directory, queue
 * work, and wait on a future before they look at the state. The order of the queue carries much of
 * the proof: waiting on a normal save also waits for what was queued before it. The remaining
 * tests cover what breaks that order or ends it: urgent saves, failing tasks, destruction and
 * close().
 */
#include <storage/testing/XvolFixtures.h>

#include <storage/xvol_files/AsyncXvolArchive.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <QException>
#include <QFuture>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zv::storage::AsyncXvolArchive;
using zv::test::locationAt;
using Seconds = std::chrono::duration<double>;

// Row and column count from zero, so (1, 2) is well B3; the last number is the location within the
// well, also from zero. B3_2 is therefore a second location in the same well, and it is not in the
// index that create() builds.
const zv::Location B3 = locationAt(1, 2, 0);
const zv::Location B3_2 = locationAt(1, 2, 1);

// The -1 stands where a grid scan index would go and has to match the -1 given to the projections
// and to VolMetaData, since it is part of the name an entry is found by.
zv::FrameIdentifier frameAt(const zv::Location& location, int cycle)
{
    return zv::FrameIdentifier(zv::CycleId(cycle), location, -1);
}

class AsyncXvolArchiveFiles : public ::testing::Test
{
protected:
    zv::test::TemporaryDir dir;
    // Initialised from dir, so it must stay declared after it.
    fs::path path = dir / "async.xvol";

    // The index lists a single volume, so 0 is the only volume number that updateFrameCount can
    // take here.
    std::unique_ptr<AsyncXvolArchive> create()
    {
        const zv::storage::VolMetaDataList vols(
            {zv::storage::VolMetaData(B3, -1, "async_vol_files/wellB3_loc01.vol", 0)}, "");
        return std::make_unique<AsyncXvolArchive>(path.string(),
                                                  zv::test::assayIndex(zv::test::threeLocations(), vols));
    }

    /// count stores of cycles 0 to count - 1 at B3.
    static std::vector<QFuture<bool>> queueStores(AsyncXvolArchive& archive, int count)
    {
        std::vector<QFuture<bool>> stores;
        for (int cycle = 0; cycle < count; ++cycle) {
            // Cycle n is stamped n seconds, so frames differ in both cycle and time. Nothing waits
            // on the futures, so the caller gets them back while stores may still be queued.
            stores.push_back(archive.storeMaxProjAndPreview(
                frameAt(B3, cycle), zv::test::projection(B3, -1, cycle, Seconds(cycle), 64, 64), false));
        }
        return stores;
    }
};

TEST_F(AsyncXvolArchiveFiles, StoresSaveAndReadsRunOnTheWorker)
{
    auto archive = create();
    EXPECT_TRUE(archive->canWrite());
    EXPECT_EQ(archive->path().string(), path.string());
    auto fluoFrame = zv::test::fluoImage(Seconds(2.0), zv::FluoChannel::GFP);
    // 3 x 4 pixels need the 12 bytes allocated here.
    auto whiteLight = zv::framedata::WhiteLight({3, 4}, std::make_unique<unsigned char[]>(12),
                                                zv::annotations::Annotations(Seconds(2.5), B3, -1, 0));
    QFuture<bool> mip =
        archive->storeMaxProjAndPreview(frameAt(B3, 0), zv::test::projection(B3, -1, 0, Seconds(2.0)), false);
    QFuture<bool> fluo = archive->storeFluoPreview(frameAt(B3, 0), zv::FluoChannel::GFP, fluoFrame);
    QFuture<bool> wl = archive->storeWhiteLightPreview(frameAt(B3, 0), whiteLight);
    // The futures of these updates are dropped, which does not cancel the tasks. They are queued
    // before the save, so once saved.result() returns their effects can be checked.
    archive->storeCalibQuality(0, B3, zv::CalibrationQuality::High);
    archive->storeFocusQuality(0, B3, zv::FocusQuality::Passed);
    archive->storeLastKnownCycle(0);
    archive->updateAcquisitionSize(10.0);
    archive->updateFrameCount({{0, 1}});
    archive->updateUserNotes("queued");
    archive->storePauseInfo(zv::acquisition::PauseInformation(zv::CycleId(0), Seconds(1.0), Seconds(2.0), "p"));
    QFuture<bool> saved = archive->save(false);
    EXPECT_TRUE(mip.result());
    EXPECT_TRUE(fluo.result());
    EXPECT_TRUE(wl.result());
    EXPECT_TRUE(saved.result());
    EXPECT_FALSE(archive->hasUnsavedData());
    EXPECT_EQ(archive->allAvailableContents().size(), 3u);
    EXPECT_EQ(archive->allAvailableArrays().size(), 1u);
    EXPECT_EQ(archive->getCalibQualities().size(), 1u);
    EXPECT_TRUE(archive->xvolIsComplete());
    // The white-light image is stamped 2.5 s, yet the last timepoint stays at 2.0 s: white light
    // does not move it.
    EXPECT_EQ(archive->findLastTimepoint().count(), 2.0);
    const auto index = archive->index();
    EXPECT_EQ(index.setupMetadata().userNotes().value(), "queued");
    // The pair {0, 1} given to updateFrameCount means volume 0 has 1 frame.
    EXPECT_EQ(index.volMetaData()[0].numberOfFrames().value(), 1);

    const auto projection = archive->maxProj(frameAt(B3, 0)).result();
    EXPECT_EQ(projection.dims()[0], 6);
    const auto preview = archive->fluoPreview(frameAt(B3, 0), zv::FluoChannel::GFP).result();
    EXPECT_EQ(preview.first.width(), 5);
    // No call stored this preview by itself; storeMaxProjAndPreview made it along with the
    // projection, and its height of 6 matches the projection's first dimension.
    EXPECT_EQ(archive->riPreview(frameAt(B3, 0)).result().first.height(), 6);
    EXPECT_GT(archive->sizeOnDisk(), 0u);
}

TEST_F(AsyncXvolArchiveFiles, AnUrgentSaveOvertakesTheQueuedStores)
{
    auto archive = create();
    const auto stores = queueStores(*archive, 40);
    // Polls with isFinished(), which does not block, so it can be called from the worker as well
    // as from the test.
    const auto finishedNow = [&] {
        int finished = 0;
        for (const auto& store : stores)
            finished += store.isFinished() ? 1 : 0;
        return finished;
    };
    // Written on the worker and read on the test's thread, hence atomic.
    std::atomic<int> finishedAtSave{-1};
    const int finishedBefore = finishedNow();
    QFuture<bool> saved = archive->save(true);
    // Runs on the worker as the save finishes, before the next task starts.
    auto after = saved.then(QtFuture::Launch::Sync, [&](bool result) {
        finishedAtSave = finishedNow();
        return result;
    });
    // Waits on the continuation and not on saved, because only then is finishedAtSave sure to be
    // set.
    EXPECT_TRUE(after.result());
    // Besides those done before it was queued, only the store running then can precede the save.
    EXPECT_LE(finishedAtSave.load(), finishedBefore + 1);
    // Had the save waited its turn behind the queue, all 40 stores would be finished by then.
    EXPECT_LT(finishedAtSave.load(), 40);
    for (const auto& store : stores)
        EXPECT_TRUE(QFuture<bool>(store).result());
    // The stores that ran after the urgent save are not in the file yet, so a further save has to
    // write them.
    EXPECT_TRUE(archive->hasUnsavedData());
    EXPECT_TRUE(archive->save(false).result());
}

TEST_F(AsyncXvolArchiveFiles, ExceptionsInTasksKeepTheirType)
{
    auto archive = create();
    // The name is built from the frame: cycle 4 gives 00004, row 1, column 2 and location 1 give
    // 0102001, then comes the -1. Nothing was stored for it, so the read fails on the worker and
    // result() rethrows the error here.
    QFuture<AsyncXvolArchive::Preview> missing = archive->riPreview(frameAt(B3_2, 4));
    zv::test::expectThrowWithMessage<zv::LogicError>(
        [&] { missing.result(); },
        "You requested a preview which is not stored within the Xvol (name would be 00004_0102001_-1_RI)");

    // The capture must exist before the call, as the worker may log the failure before the test
    // waits.
    zv::test::LogCapture log;
    // Volume 5 is past the end of an index with one volume.
    QFuture<void> outOfRange = archive->updateFrameCount({{5, 1}});
    EXPECT_THROW(outOfRange.waitForFinished(), QException);
    EXPECT_TRUE(log.contains("Exception caught: invalid vector subscript", spdlog::level::err));
    // The worker goes on.
    EXPECT_TRUE(archive->save(false).result());
}

TEST_F(AsyncXvolArchiveFiles, DestroyingTheArchiveCancelsWhatIsQueued)
{
    auto archive = create();
    // A large projection first keeps the worker busy while the rest are queued: however fast the
    // small stores are, they are still queued when the archive goes.
    std::vector<QFuture<bool>> stores{archive->storeMaxProjAndPreview(
        frameAt(B3, 40), zv::test::projection(B3, -1, 40, Seconds(40), 2048, 2048), false)};
    for (const auto& store : queueStores(*archive, 40))
        stores.push_back(store);
    // The destructor has to settle each future before it returns, because the loop below checks
    // isFinished() without waiting.
    archive.reset();
    int cancelled = 0;
    for (const auto& store : stores) {
        EXPECT_TRUE(store.isFinished());
        cancelled += store.isCanceled() ? 1 : 0;
    }
    // There are 41 futures, the large store and 40 small ones, so up to 11 may have run before the
    // archive went.
    EXPECT_GE(cancelled, 30);
}

// A closed archive is still an object: whoever kept a reference gets refusals, not freed memory.
TEST_F(AsyncXvolArchiveFiles, AClosedArchiveReleasesItsFileAndRefusesWhatComesAfter)
{
    auto archive = create();
    // Saved before the stores are queued, so the file has a valid index on disk whatever becomes
    // of those stores.
    ASSERT_TRUE(archive->save(false).result());
    const auto stores = queueStores(*archive, 40);
    archive->close();
    for (const auto& store : stores)
        EXPECT_TRUE(store.isFinished());
    EXPECT_EQ(archive->path().string(), path.string());
    {
        zv::test::LogCapture log;
        // Getters that answer at once throw after close(), while queued calls such as save()
        // return a cancelled future.
        EXPECT_THROW(archive->index(), zv::LogicError);
        EXPECT_THROW(archive->hasUnsavedData(), zv::LogicError);
        EXPECT_THROW(archive->sizeOnDisk(), zv::LogicError);
        EXPECT_TRUE(log.contains("is closed", spdlog::level::err));
    }
    EXPECT_TRUE(archive->save(false).isCanceled());
    // The file is released: another archive opens it and finds what was saved.
    const AsyncXvolArchive reopened(path.string(), zv::storage::READ_WRITE);
    EXPECT_EQ(reopened.index().volMetaData().size(), 1u);
    // A second close, here with the file open in another archive, must return without throwing.
    archive->close();
}

TEST_F(AsyncXvolArchiveFiles, ReconstructionNeededFollowsTheIndexFlag)
{
    auto archive = create();
    EXPECT_TRUE(archive->reconstructionNeeded());
    // The flag is changed on the worker, so the test must wait before the immediate read below.
    archive->markAllVolsAsProcessed().waitForFinished();
    EXPECT_FALSE(archive->reconstructionNeeded()) << "an empty quality list is complete";
    archive->markNotAllVolsProcessed().waitForFinished();
    EXPECT_TRUE(archive->reconstructionNeeded());
    archive->markAutoExtractAsFinished().waitForFinished();
    // Finished auto-extraction is recorded by turning its enabled option off.
    EXPECT_FALSE(archive->index().setupMetadata().autoextractOptions().enabled().value());
}

TEST_F(AsyncXvolArchiveFiles, ArgumentsAreCapturedByValue)
{
    auto archive = create();
    QFuture<void> stored;
    {
        auto location = std::make_unique<zv::Location>(B3_2);
        std::string notes = "kept";
        stored = archive->storeCalibQuality(3, *location, zv::CalibrationQuality::Poor);
        archive->updateUserNotes(notes);
        // The worker may not have run the tasks yet. A task holding references would now read a
        // destroyed location and the changed notes.
        location.reset();
        notes = "changed";
    }
    stored.waitForFinished();
    // The future of updateUserNotes was dropped; this save is queued behind it, so waiting here
    // covers the notes too.
    archive->save(false).waitForFinished();
    const auto qualities = archive->getCalibQualities();
    ASSERT_EQ(qualities.size(), 1u);
    EXPECT_EQ(qualities[0].location().quickID(), B3_2.quickID());
    EXPECT_EQ(archive->index().setupMetadata().userNotes().value(), "kept");
}

TEST_F(AsyncXvolArchiveFiles, ImmediateReadsDuringStoresSeeWholeStates)
{
    auto archive = create();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const auto index = archive->index();
            const auto qualities = archive->getCalibQualities();
            const auto contents = archive->allAvailableContents();
            // There is one quality and one preview per cycle at a single location, so no snapshot
            // may hold more than 20 of either.
            EXPECT_LE(qualities.size(), 20u);
            EXPECT_LE(contents.size(), 20u);
            (void)archive->hasUnsavedData();
            (void)archive->xvolIsComplete();
            (void)index.setupMetadata().acquisitionSettings().lastKnownCycle().value();
        }
    });
    std::vector<QFuture<void>> updates;
    for (int cycle = 0; cycle < 20; ++cycle) {
        updates.push_back(archive->storeCalibQuality(cycle, B3, zv::CalibrationQuality::High));
        updates.push_back(archive->storeLastKnownCycle(cycle));
    }
    const auto stores = queueStores(*archive, 20);
    for (auto& update : updates)
        update.waitForFinished();
    for (const auto& store : stores)
        EXPECT_TRUE(QFuture<bool>(store).result());
    // Must come before join(), or the reader would loop forever.
    done = true;
    reader.join();
    // Updates take effect in the order they were queued, so the last one, cycle 19, remains.
    EXPECT_EQ(archive->index().setupMetadata().acquisitionSettings().lastKnownCycle().value(), 19);
    EXPECT_TRUE(archive->xvolIsComplete());
}

TEST_F(AsyncXvolArchiveFiles, AConstructorThatFailsStartsNoThread)
{
    // create() is not called, so no file exists at path, and opening for reading only cannot make
    // one.
    zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { AsyncXvolArchive(path.string(), zv::storage::READ_ONLY); },
                                                     "File " + path.string() + " doesn't exist.");
}

} // namespace
