// The page's offline reconstruction object on the acquisition Api of the emulated microscope,
// with a reconstruction provider whose jobs the test runs: the refused starts and cancels, a
// cancelled job, a failed job, and the state's wrapper beside it.

#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/OfflineReconstruction.h>
#include <webpanel/bridges/QStateWrapper.h>

#include <acquisition/IReconstructionProvider.h>
#include <acquisition/state/OfflineReconstructionState.h>
#include <acquisition/testing/ApiHarness.h>
#include <testsupport/LogCapture.h>

#include <QFutureInterface>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zv::acquisition::test::runUntil;
using zv::webpanel::widgets::OfflineReconstruction;

/// Says whether anything is left as told; each start hands out a job that the test ends.
class HeldReconstructionProvider : public zv::acquisition::IReconstructionProvider
{
public:
    QFuture<bool> start(const std::vector<std::chrono::duration<double>>& frameTimes) override
    {
        starts.push_back(frameTimes);
        jobs.emplace_back();
        jobs.back().reportStarted();
        jobs.back().setProgressRange(0, 100);
        return jobs.back().future();
    }
    bool reconstructionNeeded() const override { return needed; }

    bool needed = true;
    std::vector<std::vector<std::chrono::duration<double>>> starts;
    std::vector<QFutureInterface<bool>> jobs;
};

class OfflineReconstructionTest : public zv::acquisition::test::ApiTest
{
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        startMicroscope(zv::ZvModel::ZVK2);
        ASSERT_FALSE(HasFatalFailure());
        auto owned = std::make_unique<HeldReconstructionProvider>();
        held = owned.get();
        makeApi(true, true, nullptr, std::move(owned));
        ASSERT_TRUE(reach(api->idleState()));
        channel = zv::webpanel::WebChannelHelper::create(0);
        bridge =
            std::make_unique<OfflineReconstruction>(*channel, *api, [this] { api->startOfflineReconstruction({}); });
    }

    void TearDown() override
    {
        for (QFutureInterface<bool>& job : held ? held->jobs : noJobs) {
            if (!job.isFinished()) {
                job.cancel();
                job.reportFinished();
            }
        }
        if (api)
            runUntil([this] { return api->idleState()->active(); }, 30s);
        bridge.reset();
        channel.reset();
        api.reset();
        ApiTest::TearDown();
    }

    bool reconstructing()
    {
        return runUntil([this] { return bridge->isReconstructing(); }, 30s);
    }

    HeldReconstructionProvider* held = nullptr;
    std::vector<QFutureInterface<bool>> noJobs;
    std::unique_ptr<zv::webpanel::WebChannelHelper> channel;
    std::unique_ptr<OfflineReconstruction> bridge;
};

TEST_F(OfflineReconstructionTest, ASecondStartWhileReconstructingIsRefusedAndACancelEndsWithoutError)
{
    QSignalSpy started(bridge.get(), &OfflineReconstruction::started);
    QSignalSpy finished(bridge.get(), &OfflineReconstruction::finished);
    QSignalSpy error(bridge.get(), &OfflineReconstruction::error);
    EXPECT_TRUE(bridge->hasUnreconstructedFrames());
    EXPECT_FALSE(bridge->isReconstructing());
    ASSERT_TRUE(bridge->reconstruct());
    ASSERT_TRUE(reconstructing());
    ASSERT_EQ(held->starts.size(), 1u);
    EXPECT_TRUE(held->starts[0].empty()) << "every pending frame";
    {
        zv::test::LogCapture capture;
        EXPECT_FALSE(bridge->reconstruct());
        EXPECT_TRUE(capture.contains("Already reconstructing. Cannot start the process multiple times simultaneously.",
                                     spdlog::level::err));
    }
    EXPECT_EQ(held->starts.size(), 1u);
    EXPECT_TRUE(runUntil([&] { return started.count() == 1; }, 10s));

    EXPECT_TRUE(bridge->cancel());
    EXPECT_TRUE(held->jobs[0].isCanceled());
    held->jobs[0].reportFinished();
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1 && !bridge->isReconstructing(); }, 30s));
    EXPECT_EQ(error.count(), 0);
}

TEST_F(OfflineReconstructionTest, AFailedJobGivesTheErrorTextAndFinished)
{
    QSignalSpy progress(bridge.get(), &OfflineReconstruction::progress);
    QSignalSpy finished(bridge.get(), &OfflineReconstruction::finished);
    QSignalSpy error(bridge.get(), &OfflineReconstruction::error);
    ASSERT_TRUE(bridge->reconstruct());
    ASSERT_TRUE(reconstructing());
    held->jobs[0].setProgressValue(40);
    ASSERT_TRUE(runUntil([&] { return progress.count() > 0; }, 10s));
    EXPECT_EQ(progress.last().at(0).toInt(), 40);
    bool result = false;
    held->jobs[0].reportResult(result);
    held->jobs[0].reportFinished();
    ASSERT_TRUE(runUntil([&] { return finished.count() == 1 && error.count() == 1; }, 30s));
    EXPECT_EQ(error.at(0).at(0).toString(), QStringLiteral("Reconstruction could not complete successfully"));
}

TEST_F(OfflineReconstructionTest, MisuseIsRefusedWithItsReason)
{
    QSignalSpy started(bridge.get(), &OfflineReconstruction::started);
    {
        zv::test::LogCapture capture;
        EXPECT_FALSE(bridge->cancel());
        EXPECT_TRUE(capture.contains("Cannot cancel the reconstruction: Not reconstructing.", spdlog::level::err));
    }
    held->needed = false;
    EXPECT_FALSE(bridge->hasUnreconstructedFrames());
    {
        zv::test::LogCapture capture;
        EXPECT_FALSE(bridge->reconstruct());
        EXPECT_TRUE(capture.contains("Cannot reconstruct", spdlog::level::err));
    }
    EXPECT_TRUE(held->starts.empty());
    EXPECT_EQ(started.count(), 0);
}

TEST_F(OfflineReconstructionTest, TheStateWrapperReportsEachRun)
{
    // The wrapper the bridge publishes is a plain state wrapper over the interface's offline
    // reconstruction.
    zv::webpanel::widgets::QStateWrapper stateWrapper(*api,
                                                      zv::webpanel::widgets::QStateWrapper::RunPart::Reconstruction);
    QSignalSpy entered(&stateWrapper, &zv::webpanel::widgets::QStateWrapper::entered);
    QSignalSpy exited(&stateWrapper, &zv::webpanel::widgets::QStateWrapper::exited);
    QSignalSpy finished(bridge.get(), &OfflineReconstruction::finished);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(bridge->reconstruct());
        ASSERT_TRUE(reconstructing());
        bool result = true;
        held->jobs.back().reportResult(result);
        held->jobs.back().reportFinished();
        ASSERT_TRUE(runUntil([&] { return finished.count() == run + 1 && !bridge->isReconstructing(); }, 30s));
        EXPECT_EQ(entered.count(), run + 1);
        EXPECT_EQ(exited.count(), run + 1);
    }
}

} // namespace
