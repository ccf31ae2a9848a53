// The page's offline reconstruction object on an archive with pending frames, open in a real
// opened-files coordinator, reconstructed by the system's provider on the host back-end: the
// pending frames before and after, and a job that fails for want of a device.

#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/OfflineReconstruction.h>

#include <system/SystemReconstructionProvider.h>

#include <acquisition/state/OfflineReconstructionState.h>
#include <acquisition/testing/ApiHarness.h>
#include <api/testing/OfflineReconstructionFixtures.h>
#include <cuda/HostPlatform.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <testsupport/TemporaryDir.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using Mode = zv::storage::OpenedFilesCoordinator::Mode;
using zv::acquisition::test::runUntil;
using zv::webpanel::widgets::OfflineReconstruction;

// Fixture with a real archive of two pending frames. The coordinator is shared: the test opens the
// file in it, and the provider inside the Api works on the same one.
class OfflineArchiveTest : public zv::acquisition::test::ApiTest
{
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        startMicroscope(zv::ZvModel::ZVK2);
        ASSERT_FALSE(HasFatalFailure());
        // The provider gets the coordinator while no file is open yet; the archive loaded further
        // down reaches it through that same object.
        makeApi(true, true, nullptr, std::make_unique<zv::SystemReconstructionProvider>(coordinator));
        ASSERT_TRUE(reach(api->idleState()));
        channel = zv::webpanel::WebChannelHelper::create(0);
        // The bridge is handed the way to start a job as a function, which here goes straight to
        // the Api.
        bridge =
            std::make_unique<OfflineReconstruction>(*channel, *api, [this] { api->startOfflineReconstruction({}); });
        const std::filesystem::path path = dir.path() / "acquisition.vol";
        // The 2 is the number of frames written, and so the number pending before any job.
        zv::test::offline::writeVolAcquisition(path, zv::test::offline::ZVK1, 2);
        ASSERT_TRUE(coordinator.load(path.string()));
        ASSERT_EQ(coordinator.mode(), Mode::VOL);
    }

    void TearDown() override
    {
        // A test that stopped halfway may leave a job running on the archive, so it is cancelled
        // and waited for before anything it uses goes.
        if (api && bridge && bridge->isReconstructing()) {
            bridge->cancel();
            runUntil([this] { return !bridge->isReconstructing(); }, 60s);
        }
        // Users go before what they use: the bridge before its channel and Api, and the Api with
        // its provider before the file is closed.
        bridge.reset();
        channel.reset();
        api.reset();
        // SetUp may have stopped before the file was loaded, in which case there is nothing to
        // close.
        if (coordinator.mode() != Mode::NO_FILE)
            coordinator.close(false);
        ApiTest::TearDown();
    }

    // Asks the archive anew at each call, so it shows what a job has changed. It needs the file
    // open in the coordinator.
    std::size_t pending() { return coordinator.mainVolFile().archive()->pendingFrames(-1, -1).size(); }

    zv::test::TemporaryDir dir;
    zv::storage::OpenedFilesCoordinator coordinator;
    std::unique_ptr<zv::webpanel::WebChannelHelper> channel;
    std::unique_ptr<OfflineReconstruction> bridge;
};

TEST_F(OfflineArchiveTest, TheReconstructionOfThePendingFramesLeavesNoneAndReportsNoError)
{
    ASSERT_EQ(pending(), 2u);
    EXPECT_TRUE(bridge->hasUnreconstructedFrames());
    QSignalSpy started(bridge.get(), &OfflineReconstruction::started);
    QSignalSpy progress(bridge.get(), &OfflineReconstruction::progress);
    QSignalSpy finished(bridge.get(), &OfflineReconstruction::finished);
    QSignalSpy error(bridge.get(), &OfflineReconstruction::error);
    ASSERT_TRUE(bridge->reconstruct());
    // Waits for the signal and for the bridge to be at rest, since the signal alone needn't mean
    // that the job has been wound up.
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1 && !bridge->isReconstructing(); }, 120s));
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(error.count(), 0);
    // Without at least one report the loop below would pass having checked nothing.
    ASSERT_FALSE(progress.isEmpty());
    for (const QList<QVariant>& arguments : progress) {
        EXPECT_GE(arguments.at(0).toInt(), 0);
        EXPECT_LE(arguments.at(0).toInt(), 100);
    }
    EXPECT_EQ(pending(), 0u);
    EXPECT_FALSE(bridge->hasUnreconstructedFrames());
}

TEST_F(OfflineArchiveTest, AJobThatFailsGivesItsErrorTextThenFinished)
{
    // The platform that ZV_GPU_DEVICES=none gives: from before the start (the job cannot start),
    // or from the job's start on (its device goes while it runs).
    struct Row
    {
        const char* name;
        bool fromTheStart;
        // Only the beginning of the expected entry; what follows it in the message is left open.
        std::string error;
    };
    const Row rows[] = {
        {"no device to start on", true, "error Cannot start reconstruction: "},
        // The job's own reason, not only that it failed.
        {"the device lost while running", false, "error Offline reconstruction failed: Error description:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both signals write into one list, which shows their order as well as their number.
        std::vector<std::string> order;
        // While set, it puts a platform without devices in place of the usual one.
        std::unique_ptr<zv::gpu::ScopedHostPlatform> noDevice;
        const auto none = [] { return zv::gpu::hostPlatformFromText("none", nullptr, nullptr); };
        // Declared after the objects the slots refer to, so it is destroyed before them and its
        // connections go with it. The bridge lives on into the next row and must not call slots
        // whose locals are gone.
        QObject context;
        QObject::connect(bridge.get(), &OfflineReconstruction::error, &context,
                         [&](const QString& message) { order.push_back("error " + message.toStdString()); });
        QObject::connect(bridge.get(), &OfflineReconstruction::finished, &context,
                         [&] { order.push_back("finished"); });
        QObject::connect(bridge.get(), &OfflineReconstruction::started, &context, [&] {
            // Takes the device away as the job starts, unless the row has done so already.
            if (!noDevice)
                noDevice = std::make_unique<zv::gpu::ScopedHostPlatform>(none());
        });
        if (row.fromTheStart)
            noDevice = std::make_unique<zv::gpu::ScopedHostPlatform>(none());
        ASSERT_TRUE(bridge->reconstruct());
        ASSERT_TRUE(runUntil([&] { return order.size() == 2 && !bridge->isReconstructing(); }, 120s));
        // Gives the usual platform back, so that the next row's job starts with a device.
        noDevice.reset();
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0].substr(0, row.error.size()), row.error) << order[0];
        EXPECT_EQ(order[1], "finished");
        // A failed job leaves both frames pending, which also lets the second row run on the same
        // archive.
        EXPECT_EQ(pending(), 2u);
        EXPECT_TRUE(bridge->hasUnreconstructedFrames());
    }
}

} // namespace
