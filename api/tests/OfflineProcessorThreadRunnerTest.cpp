// The thread runner of offline jobs: its worker, its future, its deletion by itself and by its
// owner while the job waits on the archive's worker.

#include <api/testing/OfflineReconstructionFixtures.h>
#include <api/testing/OfflineTestSupport.h>

#include <api/IOfflineProcessor.h>
#include <api/OfflineProcessorThreadRunner.h>

#include <algochain/testing/GpuFixture.h>
#include <definitions/FrameIdentifier.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <testsupport/Gate.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace zv::test::offline {
namespace {

namespace fs = std::filesystem;
using api::OfflineProcessorThreadRunner;

class OfflineRunnerTest : public GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        ASSERT_GE(useDevices({device("gpu", 16, 8 * GiB)}), 0);
    }

    /// A job with nothing to do: it finishes as soon as it runs.
    std::unique_ptr<api::IOfflineProcessor> quickJob()
    {
        return api::createOfflineProcessor(manager, {}, makeGenerator(), false);
    }

    /// A new runner of the job, counting its deletions.
    OfflineProcessorThreadRunner* runnerOf(std::unique_ptr<api::IOfflineProcessor> job)
    {
        auto* runner = new OfflineProcessorThreadRunner(std::move(job));
        QObject::connect(runner, &QObject::destroyed, [this] { ++deleted; });
        return runner;
    }

    static void deliverDeletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    storage::VolFileManager manager;
    int deleted = 0;
};

TEST_F(OfflineRunnerTest, AutoDeleteDeletesTheRunnerOnceAfterTheJobFinished)
{
    auto job = quickJob();
    QFuture<bool> future = job->future();
    EXPECT_FALSE(future.isStarted());
    OfflineProcessorThreadRunner* runner = runnerOf(std::move(job));
    bool finishedWhenDeleted = false;
    QObject::connect(runner, &QObject::destroyed, [&] { finishedWhenDeleted = future.isFinished(); });
    runner->setAutoDelete(true);
    EXPECT_TRUE(zv::test::waitUntil([&] { return future.isStarted(); }, std::chrono::milliseconds(10000)));
    ASSERT_TRUE(waitUntilFinished(future));
    EXPECT_TRUE(zv::test::waitUntil([&] { return deleted > 0; }, std::chrono::milliseconds(10000)));
    deliverDeletions();
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(finishedWhenDeleted);
    EXPECT_FALSE(future.isCanceled());
    EXPECT_TRUE(future.result());
}

TEST_F(OfflineRunnerTest, AutoDeleteOfAFinishedJobDeletesOnTheNextTurn)
{
    auto job = quickJob();
    QFuture<bool> future = job->future();
    OfflineProcessorThreadRunner* runner = runnerOf(std::move(job));
    ASSERT_TRUE(waitUntilFinished(future));
    EXPECT_EQ(deleted, 0);
    runner->setAutoDelete(true);
    EXPECT_EQ(deleted, 0);
    deliverDeletions();
    EXPECT_EQ(deleted, 1);
}

TEST_F(OfflineRunnerTest, AutoDeleteTwiceDeletesOnceAndFalseKeepsTheRunner)
{
    {
        auto job = quickJob();
        QFuture<bool> future = job->future();
        OfflineProcessorThreadRunner* runner = runnerOf(std::move(job));
        runner->setAutoDelete(true);
        runner->setAutoDelete(true);
        ASSERT_TRUE(waitUntilFinished(future));
        deliverDeletions();
        EXPECT_EQ(deleted, 1);
    }
    deleted = 0;
    auto job = quickJob();
    QFuture<bool> future = job->future();
    OfflineProcessorThreadRunner* runner = runnerOf(std::move(job));
    runner->setAutoDelete(true);
    runner->setAutoDelete(true);
    runner->setAutoDelete(false);
    ASSERT_TRUE(waitUntilFinished(future));
    deliverDeletions();
    EXPECT_EQ(deleted, 0);
    delete runner;
    EXPECT_EQ(deleted, 1);
    // The owner's deletion of a finished job leaves its outcome alone.
    EXPECT_FALSE(future.isCanceled());
    EXPECT_TRUE(future.result());

    // Turned on once the job has finished, auto-delete posts the deletion at once; turned off
    // again, the deletion is dropped, and the owner's own deleteLater still deletes.
    deleted = 0;
    auto finished = quickJob();
    QFuture<bool> done = finished->future();
    runner = runnerOf(std::move(finished));
    ASSERT_TRUE(waitUntilFinished(done));
    runner->setAutoDelete(true);
    runner->setAutoDelete(false);
    deliverDeletions();
    EXPECT_EQ(deleted, 0);
    runner->deleteLater();
    deliverDeletions();
    EXPECT_EQ(deleted, 1);
}

TEST_F(OfflineRunnerTest, DeletingARunnerWhoseJobWaitsOnAnArchiveSaveCancelsIt)
{
    TemporaryDir dir;
    const fs::path path = dir / "complete.xvol";
    const Location b30 = locationAt(1, 2, 0);
    const Location b31 = locationAt(1, 2, 1);
    std::vector<StoredFrame> frames{{b30, 0, true, true}, {b31, 0, true, true}};
    writeXvolAcquisition(path, {b30, b31}, {areaOver(1, 0, 1, 7, 1)}, frames);
    storage::AsyncXvolArchive archive(path.string(), storage::READ_WRITE);
    // Unsaved data: the job's completion of the first .vol ends with a save.
    archive.updateAcquisitionSize(1.0).waitForFinished();
    ASSERT_TRUE(archive.hasUnsavedData());

    // The archive's worker is held in the continuation of a store until the gate opens.
    zv::test::Gate gate(false);
    const FrameIdentifier frame(CycleId(0), b30, -1);
    const framedata::RIPlane projection = archive.maxProj(frame).result();
    QThread* const mainThread = QThread::currentThread();
    bool heldOnWorker = false;
    QFuture<bool> held;
    for (int attempt = 0; attempt < 20 && !heldOnWorker; ++attempt) {
        bool ranHere = false;
        held = archive.storeMaxProjAndPreview(frame, projection, true)
                   .then(QtFuture::Launch::Sync, [&, mainThread](bool stored) {
                       // A store that finished before the continuation was attached runs it here.
                       if (QThread::currentThread() == mainThread) {
                           ranHere = true;
                           return stored;
                       }
                       gate.pass();
                       return stored;
                   });
        heldOnWorker = !ranHere;
    }
    ASSERT_TRUE(heldOnWorker);

    LogCapture log;
    auto job = api::createOfflineProcessor(archive, makeGenerator(), false);
    QFuture<bool> future = job->future();
    OfflineProcessorThreadRunner* runner = runnerOf(std::move(job));
    ASSERT_TRUE(zv::test::waitUntil([&] { return log.contains("Starting Xvol reconstruction"); },
                                    std::chrono::milliseconds(30000)));
    // The gate opens only once the deletion has cancelled the job.
    std::thread opener([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!future.isCanceled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        gate.open();
    });
    delete runner;
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(future.isFinished());
    EXPECT_TRUE(future.isCanceled());
    EXPECT_EQ(future.resultCount(), 0);
    opener.join();
    EXPECT_TRUE(held.result());
    // The cancelled job still saved the archive, and marked nothing as processed.
    EXPECT_FALSE(archive.hasUnsavedData());
    EXPECT_TRUE(log.contains("Saving xvol"));
}

} // namespace
} // namespace zv::test::offline
