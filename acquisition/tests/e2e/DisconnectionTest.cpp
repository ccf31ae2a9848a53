// An acquisition through the Api that loses the control unit mid-run, on the emulated microscope
// with the storage's dispatcher: the interrupted archive is finished with the frames it got, the
// machine waits for the devices, and once the unit is back the remaining cycles start again into
// a recovery file beside the first one, on the stored locations with the stored focus. DAPI only,
// so that no calibration is needed: the program holds no full calibration.

#include "AcquisitionStateHarness.h"
#include <acquisition/testing/ApiHarness.h>
#include <acquisition/testing/BenchAcquisitionRequests.h>

#include <acquisition/LastAcquisition.h>
#include <acquisition/LiveMetrics.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/WaitForReconnectionState.h>

#include <devices/testing/BenchInstrument.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <framestore/processing/VolumeReducer.h>
#include <hardware/DeviceLifeCycle.h>
#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/testing/ZipReaders.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class DisconnectionTest : public ApiTest
{
};

/// The frames of the one location file of an archive.
std::size_t framesOf(const fs::path& folder)
{
    std::size_t frames = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".vol")
            continue;
        EXPECT_TRUE(zv::test::readersAccept(entry.path()));
        storage::VolArchive vol(entry.path().string());
        vol.open(storage::READ_ONLY, nullptr);
        const storage::FramesContentMap content = vol.framesContent();
        for (std::size_t i = 0; i < content.size(); ++i)
            EXPECT_EQ(content[i].fluoChannels().size(), 1u);
        frames += content.size();
        vol.close(false);
    }
    return frames;
}

TEST_F(DisconnectionTest, AUnitLostMidRunFinishesTheArchiveAndTheRemainingCyclesRestartIntoARecoveryFile)
{
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    // Long enough for the unit to come back on a loaded machine, far short of a user's 20 minutes;
    // the unit is tried again soon after its loss.
    appConfig->waitForReconnection.maxWaitTime = 120000;
    devices::useShortReconnectionDelayForTesting(300ms);
    writeSmallReconstructionConfig();
    storage::OpenedFilesCoordinator coordinator;
    const std::unique_ptr<framedata::IVolumeReducer> reducer =
        framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    storage::ImageDispatcher dispatcher(coordinator, *reducer);
    makeApi(true, true, &dispatcher);
    ASSERT_TRUE(reach(api->idleState()));

    // Ten cycles of DAPI at A1.
    const Position rest = microscope->stagePosition();
    const Location a1 = wellA1();
    const fs::path file = m_dir / "lost.xvol";
    const BenchRequest request = lostUnitRequest(rest, file);
    const AcquisitionSettings& settings = request.settings;
    const FocusMap& focus = request.focus;
    const FocusInfo inFocus = focus.perLocation.at(a1.quickID());

    // The unit is lost as the fourth cycle (index 3) starts, before its shot.
    AcquisitionState* acquiring = api->acquiringState();
    std::vector<SetupMetadata> runs;
    bool lost = false;
    QObject::connect(acquiring, &AcquisitionState::acquisitionAcquiring, api.get(), [&](const SetupMetadata& params) {
        runs.push_back(params);
        LiveMetrics* metrics = acquiring->liveMetrics();
        ASSERT_NE(metrics, nullptr);
        QObject::connect(metrics, &LiveMetrics::cycleStarted, api.get(), [&](int cycle) {
            if (!lost && cycle == lostUnitCycle) {
                lost = true;
                EXPECT_TRUE(unit->disconnect());
            }
        });
    });
    api->startAcquiring(SetupMetadata(settings, "lost"), focus);
    ASSERT_TRUE(runUntil([&] { return runs.size() == 2 && !acquiring->active() && api->idleState()->active(); }, 240s))
        << runs.size() << " runs";
    EXPECT_EQ(entered, (std::vector<std::string>{"waitForDevice", "idle", "RiFluoAcquisition", "WaitForReconnection",
                                                 "RiFluoAcquisition", "offlineReconstruction", "idle"}));

    // What the wait kept and logged.
    const WaitForReconnectionState* waiting = api->waitForReconnectionState();
    EXPECT_EQ(waiting->currentCycleNumber(), lostUnitCycle);
    ASSERT_EQ(waiting->locations().size(), 1u);
    EXPECT_EQ(waiting->locations()[0].quickID(), a1.quickID());
    const auto& kept = waiting->previousFocus().perLocation;
    ASSERT_EQ(kept.count(a1.quickID()), 1u);
    EXPECT_DOUBLE_EQ(kept.at(a1.quickID()).z, inFocus.z);
    std::ostringstream micrometres;
    micrometres << inFocus.z * 1e6;
    EXPECT_TRUE(log.contains("Disconnection detected during cycle " + std::to_string(lostUnitCycle)));
    EXPECT_TRUE(log.contains("Currently waiting for reconnection to restart the acquisition: " + settings.str()));
    EXPECT_TRUE(log.contains("Retrieving locations " + waiting->locations().str()));
    EXPECT_TRUE(
        log.contains("Focuses from last cycle {" + std::to_string(a1.quickID()) + ": " + micrometres.str() + ", }"));

    // The restart: the seven remaining cycles on the stored locations, into a recovery file beside
    // the first archive.
    const AcquisitionSettings& restarted = runs[1].acquisitionSettings();
    EXPECT_EQ(runs[0].acquisitionSettings().measurementNumber().value(), 10);
    EXPECT_EQ(restarted.measurementNumber().value(), 7);
    ASSERT_EQ(restarted.locations().size(), 1u);
    EXPECT_EQ(restarted.locations()[0].quickID(), a1.quickID());
    const fs::path recovery = restarted.savePath().value().string();
    EXPECT_EQ(recovery.parent_path(), file.parent_path());
    EXPECT_TRUE(std::regex_match(recovery.filename().string(),
                                 std::regex(R"(lost_Recovery_\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.xvol)")))
        << recovery;

    // The interrupted archive finished with the three cycles it took; the recovery file with the
    // seven of the restart, and named by the last-acquisition record.
    coordinator.close(false);
    EXPECT_TRUE(zv::test::readersAccept(file));
    {
        storage::AsyncXvolArchive archive(file.string(), storage::READ_ONLY);
        EXPECT_TRUE(archive.xvolIsComplete());
    }
    EXPECT_EQ(framesOf(m_dir / "lost_vol_files"), 3u);
    EXPECT_TRUE(zv::test::readersAccept(recovery));
    {
        storage::AsyncXvolArchive archive(recovery.string(), storage::READ_ONLY);
        EXPECT_TRUE(archive.xvolIsComplete());
    }
    EXPECT_EQ(framesOf(recovery.parent_path() / (recovery.stem().string() + "_vol_files")), 7u);
    const LastAcquisition record;
    EXPECT_EQ(record.path().toStdString(), recovery.string());
    EXPECT_TRUE(record.properlyFinished());
}

} // namespace
} // namespace zv::acquisition::test
