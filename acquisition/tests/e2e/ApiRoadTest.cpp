// One acquisition through the Api as the applications run it, on the emulated microscope with the
// storage's dispatcher: the request is validated and started, the microscope calibrates, the
// time-lapse is paused once and finishes into its .xvol, and what the archive tells of the
// acquisition goes into a new record file, read back equal there and by the sqlite3 shell.

#include "AcquisitionStateHarness.h"
#include <acquisition/testing/ApiHarness.h>
#include <acquisition/testing/BenchAcquisitionRequests.h>

#include <acquisition/procedures/IPausable.h>
#include <acquisition/state/AcquisitionState.h>

#include <devices/testing/FullCalibrationBench.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/PauseInformation.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <framestore/processing/VolumeReducer.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>
#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/xvol_files/XvolArchive.h>

#include <QAbstractState>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <QTimer>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
using procedure::IPausable;

class ApiRoadTest : public ApiTest
{
};

TEST_F(ApiRoadTest, AnAcquisitionStartedThroughTheApiFinishesItsXvolWhoseDescriptionARecordFileKeeps)
{
    // The bench as the full calibration succeeds on it, and the camera of the full calibration's
    // own tests: a turn as long as the host's analysis.
    devices::test::perturbFullCalibrationTruth(*bench);
    cameraController = devices::test::fullCalibrationCameraController();
    appConfig->acquisition.armTurnTimeMsec = slowArmTurnMsec;
    // The bench's 256 x 256 holograms reconstructed into small volumes.
    writeSmallReconstructionConfig();
    startMicroscope(ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    storage::OpenedFilesCoordinator coordinator;
    const std::unique_ptr<framedata::IVolumeReducer> reducer =
        framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    storage::ImageDispatcher dispatcher(coordinator, *reducer);
    makeApi(true, true, &dispatcher);
    ASSERT_TRUE(reach(api->idleState()));

    // A1 of the 96-well plate within the stage's reach, refractive index at every visit, in focus a
    // millimetre below the stage's resting height.
    const Position rest = microscope->stagePosition();
    const Location a1 = wellA1();
    const WellPlate plate = plateNear(rest);
    const GridScan oneTile(std::vector<Size2DProperty>{Size2DProperty(Distance(0.0), Distance(0.0), "pos_0x0", "")});
    const ParametrizedAreaList areas(ParametrizedArea("Area", oneTile, 1, FluoParametersList(), WellAddress(0, 0, ""),
                                                      WellAddress(0, 0, ""), ParametrizedArea::UserAnnotations()));
    const std::filesystem::path file = m_dir / "road.xvol";
    const AcquisitionSettings settings(AcquisitionSettings::Seconds(1.0), 2, -1, "No medium", RIType(1.33), false,
                                       boost::filesystem::path(file.string()), LocationList(a1), plate, false, areas);
    SetupMetadata setup(settings, "road");
    setup.gridscanOverlap().setValue(api->gridscanOverlap());
    FocusInfo inFocus;
    inFocus.z = rest.coord(Axis::Z).count() - 1e-3;
    const FocusMap focus(std::map<Location, FocusInfo>{{a1, inFocus}});

    // Paused once, as soon as the first visit is done; resumed with the user's notes.
    AcquisitionState* acquiring = api->acquiringState();
    std::vector<PauseInformation> pauses;
    QObject::connect(acquiring, &AcquisitionState::acquisitionAcquiring, api.get(), [&] {
        IPausable* pause = acquiring->pauseInterface();
        ASSERT_NE(pause, nullptr);
        QObject::connect(pause, &IPausable::pauseFinished, api.get(),
                         [&pauses](const PauseInformation& information) { pauses.push_back(information); });
        QObject::connect(pause, &IPausable::pauseStatusChanged, api.get(), [pause](IPausable::PauseStatus status) {
            // The user resumes later, from the event loop, not from within the announcement.
            if (status == IPausable::PauseStatus::PAUSED)
                QTimer::singleShot(0, pause, [pause] { pause->resume("looked at A1"); });
        });
        pause->pauseASAP();
    });

    // One full calibration before the procedure; every visit then calibrates from the last one.
    const auto* calibrating = acquiring->findChild<QAbstractState*>(QStringLiteral("calibrating"));
    const auto* calibrationFailure = acquiring->findChild<QAbstractState*>(QStringLiteral("calibrationFailure"));
    ASSERT_NE(calibrating, nullptr);
    ASSERT_NE(calibrationFailure, nullptr);
    QSignalSpy fullCalibrations(calibrating, &QAbstractState::entered);
    QSignalSpy calibrationFailures(calibrationFailure, &QAbstractState::entered);
    api->startAcquiring(setup, focus);
    ASSERT_TRUE(acquiring->active());
    ASSERT_TRUE(runUntil([&] { return !acquiring->active() && api->idleState()->active(); }, 900s));
    EXPECT_EQ(entered, (std::vector<std::string>{"waitForDevice", "idle", "RiFluoAcquisition", "offlineReconstruction",
                                                 "idle"}));
    ASSERT_EQ(calibrationFailures.count(), 0) << "the full calibration did not succeed";
    EXPECT_EQ(fullCalibrations.count(), 1);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].userNotes().value(), "looked at A1");
    coordinator.close(false);

    // The finished archive: both visits of A1 kept, each reconstructed or, when the live
    // reconstruction fell behind (a loaded machine), as holograms for the offline reconstruction,
    // which this harness's provider leaves undone. Complete exactly when nothing was given up.
    int reconstructed = 0;
    int keptAsHolograms = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "road_vol_files")) {
        if (entry.path().extension() != ".vol")
            continue;
        storage::VolArchive vol(entry.path().string());
        vol.open(storage::READ_ONLY, nullptr);
        const auto frames = vol.framesContent();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const storage::FrameDescription& frame = frames[i];
            EXPECT_TRUE(frame.hasRiVol().value() || frame.hasHolograms().value());
            (frame.hasRiVol().value() ? reconstructed : keptAsHolograms) += 1;
        }
        vol.close(false);
    }
    EXPECT_EQ(reconstructed + keptAsHolograms, 2);
    storage::XvolArchive archive(boost::filesystem::path(file.string()), storage::READ_ONLY);
    EXPECT_EQ(archive.xvolIsComplete(), keptAsHolograms == 0) << keptAsHolograms << " stacks given up";
    const AcquisitionSettings stored = archive.index().setupMetadata().acquisitionSettings();
    EXPECT_EQ(stored.savePath().value(), settings.savePath().value());
    EXPECT_EQ(stored.locations().size(), 1u);
    const storage::CalibQualitiesList qualities = archive.getCalibQualities();
    EXPECT_FALSE(qualities.empty());
    const double overlap = archive.index().setupMetadata().gridscanOverlap().value();
    EXPECT_EQ(overlap, api->gridscanOverlap());
    const auto date = archive.index().acquisitionDate().value();
    const acquisition::PauseInformationList pauseList(pauses);

    // Into a new record file.
    const boost::filesystem::path seg((m_dir / "road.seg").string());
    {
        storage::RecordStore store(storage::StorageType::Sqlite3);
        storage::SegmentationStorage& records = store.openSegmentation(seg);
        const auto writing = records.writeTransaction();
        ASSERT_TRUE(writing->setAcquisitionMetadata(stored, qualities, overlap, date, pauseList));
        ASSERT_TRUE(writing->commit());
        const auto reading = records.readTransaction();
        const storage::AcquisitionMetadataEntry back = reading->getAcquisitionMetadata();
        EXPECT_TRUE(back.settings == stored);
        EXPECT_TRUE(back.calibQualities == qualities);
        EXPECT_EQ(back.gridscanOverlap, overlap);
        EXPECT_EQ(back.acquisitionDate, date);
        EXPECT_TRUE(back.pausesInfo == pauseList);
        reading->close();
        EXPECT_TRUE(store.closeCurrentSegmentation());
    }
    EXPECT_EQ(sqlite(seg.string(), "SELECT COUNT(*) FROM acquisition_metadata;"), "1\n");
}

} // namespace
} // namespace zv::acquisition::test
