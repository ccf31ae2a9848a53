// An acquisition through the Api that loses the control unit mid-run and whose wait the user gives
// up, on the emulated microscope with the storage's dispatcher and reconstruction off during the
// run: the machine goes on to the offline reconstruction, whose provider is built as the system
// assembly builds it (the offline job over the open .xvol on a self-deleting runner), the job
// completes the archive and the machine comes back to idle. One full calibration.

#include "BenchAcquisitionApiTest.h"

#include <api/IOfflineProcessor.h>
#include <api/OfflineProcessorThreadRunner.h>

#include <acquisition/IReconstructionProvider.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/OfflineReconstructionState.h>
#include <acquisition/state/WaitForReconnectionState.h>

#include <algochain/VolumeGenerator.h>
#include <definitions/FrameIdentifier.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/sarnik/appsettings.h>
#include <framestore/IImageDispatcher.h>
#include <hardware/DeviceLifeCycle.h>
#include <storage/testing/ZipReaders.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/XvolLayout.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Mode = storage::OpenedFilesCoordinator::Mode;

/// What the provider started; shared with the test, since the Api owns the provider.
struct Starts
{
    int count = 0;
    int runnersDeleted = 0;
    QFuture<bool> future;
    QPointer<api::OfflineProcessorThreadRunner> runner;
};

/// The system assembly's reconstruction provider for an .xvol open for reading on the coordinator:
/// the generator from the reconstruction parameters the archive recorded, the job over every .vol
/// it lists on a runner that deletes itself (a child of the coordinator), holograms removed unless
/// the user keeps them.
class ArchiveReconstructionProvider : public IReconstructionProvider
{
public:
    ArchiveReconstructionProvider(storage::OpenedFilesCoordinator& coordinator, std::shared_ptr<Starts> starts)
        : m_coordinator(coordinator), m_starts(std::move(starts))
    {
    }

    bool reconstructionNeeded() const override
    {
        return m_coordinator.mode() == Mode::XVOL_READING && m_coordinator.mainXvolFile().reconstructionNeeded();
    }

    QFuture<bool> start(const std::vector<std::chrono::duration<double>>&) override
    {
        storage::AsyncXvolArchive& archive = m_coordinator.mainXvolFile();
        const storage::AssayIndex index = archive.index();
        const AlgorithmSettings settings(index.reconstructionData(), index.reconstructionSettings(),
                                         index.regularizationSettings(), index.mipSettings());
        auto job = api::createOfflineProcessor(archive, std::make_unique<algochain::VolumeGenerator>(settings, 1),
                                               !appConfig::UserConfig::getInstance()->saveHolograms());
        auto* runner = new api::OfflineProcessorThreadRunner(std::move(job), &m_coordinator);
        const std::shared_ptr<Starts> starts = m_starts;
        QObject::connect(runner, &QObject::destroyed, [starts] { ++starts->runnersDeleted; });
        runner->setAutoDelete(true);
        ++starts->count;
        starts->runner = runner;
        starts->future = runner->future();
        return starts->future;
    }

private:
    storage::OpenedFilesCoordinator& m_coordinator;
    std::shared_ptr<Starts> m_starts;
};

/// The storage's dispatcher, telling each hologram stack once it is handed over.
class WatchedDispatcher : public framedata::IImageDispatcher
{
public:
    WatchedDispatcher(framedata::IImageDispatcher& dispatcher, std::function<void(int)> stackHandedOver)
        : m_dispatcher(dispatcher), m_stackHandedOver(std::move(stackHandedOver))
    {
    }

    bool start(const MicroscopeDescription& microscope, const SetupMetadata& setup, const AlgorithmSettings& settings,
               const HardwareAutofocusSettings& autofocus) override
    {
        return m_dispatcher.start(microscope, setup, settings, autofocus);
    }
    void finish(bool emergency) override { m_dispatcher.finish(emergency); }
    QtPromise::QPromise<void> dispatch(int cycle, const Location& location, int index, std::size_t count,
                                       FocusQuality quality) override
    {
        return m_dispatcher.dispatch(cycle, location, index, count, quality);
    }
    QtPromise::QPromise<void> dispatch(int cycle, const Location& location, CalibrationQuality quality) override
    {
        return m_dispatcher.dispatch(cycle, location, quality);
    }
    QtPromise::QPromise<void> dispatch(const framedata::DevelStack& stack) override
    {
        return m_dispatcher.dispatch(stack);
    }
    QtPromise::QPromise<void> dispatch(const framedata::HoloStack& stack, bool withVolume) override
    {
        QtPromise::QPromise<void> written = m_dispatcher.dispatch(stack, withVolume);
        m_stackHandedOver(++m_stacks);
        return written;
    }
    QtPromise::QPromise<void> dispatch(const framedata::WhiteLight& image) override
    {
        return m_dispatcher.dispatch(image);
    }
    QtPromise::QPromise<void> dispatch(const framedata::FluoImage& image) override
    {
        return m_dispatcher.dispatch(image);
    }
    QtPromise::QPromise<void> dispatch(const framedata::RIVol& volume) override
    {
        return m_dispatcher.dispatch(volume);
    }

private:
    framedata::IImageDispatcher& m_dispatcher;
    std::function<void(int)> m_stackHandedOver;
    int m_stacks = 0;
};

class OfflineAfterDisconnectionTest : public BenchAcquisitionApiTest
{
protected:
    void TearDown() override
    {
        // A job still running goes before the archive it works on.
        delete starts->runner.data();
        BenchAcquisitionApiTest::TearDown();
    }

    const std::shared_ptr<Starts> starts = std::make_shared<Starts>();
    /// The Api's dispatcher; outlives the Api, which the fixture's TearDown destroys.
    std::unique_ptr<WatchedDispatcher> watched;
    bool lost = false;
};

TEST_F(OfflineAfterDisconnectionTest, AnAcquisitionGivenUpAfterADisconnectionIsCompletedOfflineAndTheMachineIdles)
{
    startCalibratableMicroscope();
    ASSERT_FALSE(HasFatalFailure());
    // The unit is tried again soon after its loss: it comes back while the archive is completed.
    devices::useShortReconnectionDelayForTesting(300ms);
    // The unit is lost once both tiles of the first cycle are handed over, while the run waits for
    // the next cycle (so no calibration of the next visit is under way).
    watched = std::make_unique<WatchedDispatcher>(dispatcher, [this](int stacks) {
        if (!lost && stacks == lostRiCycle * 2) {
            lost = true;
            EXPECT_TRUE(unit->disconnect());
        }
    });
    makeApi(true, true, watched.get(), std::make_unique<ArchiveReconstructionProvider>(coordinator, starts));
    ASSERT_TRUE(reach(api->idleState()));
    watchCalibrationFailures();
    ASSERT_FALSE(HasFatalFailure());
    // Holograms are stored as they come: the offline job has every volume to make.
    AcquisitionState* acquiring = api->acquiringState();
    acquiring->disableReconstruction();

    const fs::path file = m_dir / "lost.xvol";
    const BenchRequest request = lostRiRequest(microscope->stagePosition(), file);

    // The user gives the wait up as soon as it begins (before the unit can come back and restart
    // the remaining cycles).
    WaitForReconnectionState* waiting = api->waitForReconnectionState();
    std::vector<Mode> modesAtGivingUp;
    QObject::connect(waiting, &QAbstractState::entered, api.get(), [&] {
        modesAtGivingUp.push_back(coordinator.mode());
        waiting->cancelWait();
    });
    const OfflineReconstructionState* offline = api->offlineReconstructionState();
    QSignalSpy errors(offline, &OfflineReconstructionState::reconstructionError);
    std::vector<bool> neededAtEntry;
    QObject::connect(offline, &QAbstractState::entered, api.get(), [&] {
        neededAtEntry.push_back(coordinator.mode() == Mode::XVOL_READING
                                && coordinator.mainXvolFile().reconstructionNeeded());
    });

    api->startAcquiring(SetupMetadata(request.settings, "lost"), request.focus);
    ASSERT_TRUE(acquiring->active());
    // The full calibration takes about a minute on an idle machine, several on a loaded one.
    ASSERT_TRUE(runUntil(
        [&] {
            return calibrationFailures() > 0
                   || (starts->count > 0 && starts->future.isFinished() && starts->runnersDeleted > 0
                       && api->idleState()->active() && microscope->isReady());
        },
        900s))
        << starts->count << " starts; states " << ::testing::PrintToString(entered);
    ASSERT_EQ(calibrationFailures(), 0) << "the full calibration did not succeed on the bench";

    // The run, the wait given up at once, the offline reconstruction, idle; then, while the unit is
    // found again, idle only through the wait for the device.
    ASSERT_GE(entered.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(entered.begin(), entered.begin() + 6),
              (std::vector<std::string>{"waitForDevice", "idle", "RiFluoAcquisition", "WaitForReconnection",
                                        "offlineReconstruction", "idle"}));
    for (std::size_t i = 6; i < entered.size(); ++i)
        EXPECT_TRUE(entered[i] == "waitForDevice" || entered[i] == "idle") << entered[i];
    EXPECT_EQ(times("offlineReconstruction"), 1);
    EXPECT_EQ(times("RiFluoAcquisition"), 1);
    EXPECT_TRUE(lost);
    // The unit goes as the cycle's last tile is handed over: the run may still be closing that
    // cycle (its index) or already waiting for the next.
    EXPECT_TRUE(log.contains("Disconnection detected during cycle " + std::to_string(lostRiCycle - 1))
                || log.contains("Disconnection detected during cycle " + std::to_string(lostRiCycle)));
    EXPECT_TRUE(log.contains("Waiting for reconnection has been cancelled, going back to idle"));
    // The interrupted archive was finished and open for reading, and needed its volumes.
    EXPECT_EQ(modesAtGivingUp, std::vector<Mode>{Mode::XVOL_READING});
    EXPECT_EQ(neededAtEntry, std::vector<bool>{true});

    // One job, true, its runner deleted once; no error reported.
    EXPECT_EQ(starts->count, 1);
    EXPECT_EQ(starts->runnersDeleted, 1);
    ASSERT_EQ(starts->future.resultCount(), 1);
    EXPECT_TRUE(starts->future.result());
    EXPECT_FALSE(starts->future.isCanceled());
    EXPECT_EQ(errors.count(), 0);
    // Each tile's frames of the cycle done were reconstructed by the job, not during the run.
    EXPECT_EQ(log.matching("Frames to be reconstructed for current .vol: " + std::to_string(lostRiCycle)).size(), 2u);

    // The archive as a reader finds it: complete, every location file (one per tile) with a volume,
    // a projection and a preview per cycle done, no holograms left.
    coordinator.close(false);
    EXPECT_TRUE(zv::test::readersAccept(file));
    storage::AsyncXvolArchive archive(file.string(), storage::READ_ONLY);
    EXPECT_TRUE(archive.xvolIsComplete());
    EXPECT_FALSE(archive.reconstructionNeeded());
    const storage::AssayIndex index = archive.index();
    EXPECT_TRUE(index.allDataReconstructed().value());
    EXPECT_GT(index.acquisitionSize().value(), 0.0);
    const auto arrays = archive.allAvailableArrays();
    const auto contents = archive.allAvailableContents();
    std::set<int> tiles;
    ASSERT_EQ(index.volMetaData().size(), 2u);
    for (const storage::VolMetaData& entry : index.volMetaData()) {
        const Location& location = entry.location();
        const int tile = entry.gridscanIndex().value();
        SCOPED_TRACE(location.str() + " tile " + std::to_string(tile));
        EXPECT_EQ(location.well().wellName(), "A1");
        tiles.insert(tile);
        const fs::path volFile = file.parent_path() / entry.filename().value().string();
        EXPECT_TRUE(zv::test::readersAccept(volFile));
        storage::VolArchive vol(volFile.string());
        vol.open(storage::READ_ONLY, nullptr);
        EXPECT_TRUE(vol.pendingFrames(-1, -1).empty());
        const storage::FramesContentMap frames = vol.framesContent();
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(lostRiCycle));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto time = vol.indexToFrame(i);
            EXPECT_TRUE(vol.hasFrameData<framedata::RIVol>(time)) << i;
            EXPECT_FALSE(vol.hasFrameData<framedata::HoloStack>(time)) << i;
        }
        vol.close(false);
        for (int cycle = 0; cycle < lostRiCycle; ++cycle) {
            const FrameIdentifier frame(CycleId(cycle), location, tile);
            EXPECT_EQ(arrays.count(storage::xvol::maxProjId(frame)), 1u) << cycle;
            EXPECT_EQ(contents.count(storage::xvol::riPreviewId(frame)), 1u) << cycle;
        }
    }
    EXPECT_EQ(tiles, (std::set<int>{0, 1}));
}

} // namespace
} // namespace zv::acquisition::test
