#pragma once

// The acquisition Api on the emulated microscope of the optical bench, writing through the storage
// library's coordinator and dispatcher, as the post-processing and offline-reconstruction programs
// start it: a ZVK2 (hardware autofocus) on a bench that its one full calibration succeeds on, the
// bench's 256 x 256 holograms reconstructed into small volumes.

#include <acquisition/testing/ApiHarness.h>
#include <acquisition/testing/BenchAcquisitionRequests.h>

#include <acquisition/state/AcquisitionState.h>

#include <devices/testing/FullCalibrationBench.h>

#include <framestore/processing/VolumeReducer.h>
#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>

#include <QAbstractState>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zv::acquisition::test {

class BenchAcquisitionApiTest : public ApiTest
{
protected:
    /// Prepares the bench and the configuration, then builds the microscope and waits for idle.
    void startCalibratableMicroscope()
    {
        // The bench as the full calibration succeeds on it, and the camera of the full calibration's
        // own tests: a turn as long as the host's analysis.
        devices::test::perturbFullCalibrationTruth(*bench);
        cameraController = devices::test::fullCalibrationCameraController();
        appConfig->acquisition.armTurnTimeMsec = slowArmTurnMsec;
        writeSmallReconstructionConfig();
        startMicroscope(ZvModel::ZVK2);
    }

    /// Counts from now on the acquisitions that end in "calibrationFailure" or "calibrationWarningAbort"
    /// (the full calibration before the procedure did not succeed); after makeApi. A low signal
    /// quality is answered as a user would: calibrate once more, then give up.
    void watchCalibrationFailures()
    {
        callbacks.firstRoles["Bad calibration"] = {zv::Callbacks::ActionRole};
        for (const char* name : {"calibrationFailure", "calibrationWarningAbort"}) {
            const auto* failure = api->acquiringState()->findChild<QAbstractState*>(QString::fromLatin1(name));
            ASSERT_NE(failure, nullptr) << name;
            failureSpies.push_back(std::make_unique<QSignalSpy>(failure, &QAbstractState::entered));
        }
    }

    /// How many acquisitions ended since watchCalibrationFailures because their calibration failed.
    int calibrationFailures() const
    {
        int count = 0;
        for (const auto& spy : failureSpies)
            count += static_cast<int>(spy->count());
        return count;
    }

    void TearDown() override
    {
        // A calibration still running is aborted, and the microscope left to come to rest, before
        // it goes; the archive is let go before the fixture removes its folder.
        if (microscope) {
            microscope->abortOperation();
            runUntil([this] { return microscope->isIdle(); }, std::chrono::seconds(120));
        }
        api.reset();
        if (coordinator.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
            coordinator.close(false);
        ApiTest::TearDown();
    }

    std::vector<std::unique_ptr<QSignalSpy>> failureSpies;
    storage::OpenedFilesCoordinator coordinator;
    const std::unique_ptr<framedata::IVolumeReducer> reducer =
        framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    storage::ImageDispatcher dispatcher{coordinator, *reducer};
};

} // namespace zv::acquisition::test
