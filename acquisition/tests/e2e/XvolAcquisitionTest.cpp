// One acquisition from its connection check to its finished archive on the optical bench: the
// acquisition state with the storage library's coordinator and dispatcher writing an .xvol of
// three locations (the third with a 3 x 3 grid scan), refractive index and DAPI at every one of
// two cycles, reconstructed live by the host volume generator after one full calibration; the
// second acquisition of the same process (one visit) only checks the calibration. A .vol
// acquisition without location (one cycle) runs where the stage stands.

#include "AcquisitionStateHarness.h"
#include "StateHarness.h"
#include <acquisition/testing/BenchAcquisitionRequests.h>

#include <acquisition/LastAcquisition.h>
#include <acquisition/state/AcquisitionState.h>

#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/testing/ZipReaders.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <devices/testing/FullCalibrationBench.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <foundation/VersionNumber.h>
#include <framestore/processing/VolumeReducer.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class XvolAcquisitionTest : public LongAutofocusExposureTest
{
protected:
    void begin()
    {
        writeSmallReconstructionConfig();
        // The bench's truth that the full calibration has to find, away from its defaults.
        devices::test::perturbFullCalibrationTruth(*bench);
        appConfig->acquisition.armTurnTimeMsec = slowArmTurnMsec;
        // The camera of the full calibration's own tests: a turn as long as the host's analysis.
        cameraController = devices::test::fullCalibrationCameraController();
        startMicroscope(ZvModel::ZVK2);
        ASSERT_FALSE(HasFatalFailure());
        rest = microscope->stagePosition();
        reducer = framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
        dispatcher = std::make_unique<storage::ImageDispatcher>(coordinator, *reducer);
        state = new AcquisitionState(callbacks, *microscope, *dispatcher, &harness.machine);
        harness.idle->addTransition(&starts, &StartSignals::start, state);
        state->addTransition(state, &AcquisitionState::acquisitionFinishedWithoutDisconnection, harness.idle);
        state->addTransition(state, &AcquisitionState::acquisitionFinishedWithDisconnection, harness.idle);
        state->addTransition(state, &AcquisitionState::acquisitionAbortedSkipOfflineReconstruction, harness.idle);
        const auto note = [this](const char* name) { return [this, name] { endSignals.emplace_back(name); }; };
        QObject::connect(state, &AcquisitionState::acquisitionFinished, state, note("finished"));
        QObject::connect(state, &AcquisitionState::acquisitionFinishedWithoutDisconnection, state, note("without"));
        QObject::connect(state, &AcquisitionState::acquisitionFinishedWithDisconnection, state, note("with"));
        QObject::connect(state, &AcquisitionState::acquisitionAbortedSkipOfflineReconstruction, state, note("aborted"));
        returns = std::make_unique<QSignalSpy>(harness.idle, &QState::entered);
        for (QAbstractState* child : state->findChildren<QAbstractState*>())
            QObject::connect(child, &QAbstractState::entered, state,
                             [this, child] { entered.push_back(child->objectName().toStdString()); });
        harness.machine.start();
        ASSERT_TRUE(runUntil([this] { return harness.idle->active(); }, 5s));
        returns->clear();
    }

    void TearDown() override
    {
        // A calibration still running is aborted, and the microscope left to come to rest, before
        // it goes.
        if (microscope) {
            microscope->abortOperation();
            runUntil([this] { return microscope->isIdle(); }, 120s);
        }
        harness.machine.stop();
        coordinator.close(false);
        LongAutofocusExposureTest::TearDown();
    }

    /// Runs one acquisition to its end; whether the machine came back to idle.
    bool acquire(const AcquisitionSettings& settings, const FocusMap& focus, std::chrono::seconds timeout)
    {
        entered.clear();
        endSignals.clear();
        returns->clear();
        emit starts.start(SetupMetadata(settings, "run"), focus);
        return runUntil([&] { return returns->count() > 0 && harness.idle->active(); }, timeout);
    }

    std::size_t position(const std::string& name) const
    {
        return static_cast<std::size_t>(std::find(entered.begin(), entered.end(), name) - entered.begin());
    }

    int times(const std::string& name) const
    {
        return static_cast<int>(std::count(entered.begin(), entered.end(), name));
    }

    AnsweringCallbacks callbacks;
    storage::OpenedFilesCoordinator coordinator;
    std::unique_ptr<framedata::IVolumeReducer> reducer;
    std::unique_ptr<storage::ImageDispatcher> dispatcher;
    StateHarness harness;
    StartSignals starts;
    AcquisitionState* state = nullptr;
    std::vector<std::string> entered;
    std::vector<std::string> endSignals;
    std::unique_ptr<QSignalSpy> returns;
    Position rest;
};

TEST_F(XvolAcquisitionTest, ThreeLocationsWithAGridAreAcquiredCalibratedReconstructedAndStoredThenOnlyChecked)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    const zv::test::ScopedLogLevel stageLines("Hardware", spdlog::level::trace);
    const zv::test::ScopedLogLevel stateLines("Acquisition", spdlog::level::trace);
    const fs::path archive = m_dir / "run.xvol";
    const BenchRequest request = xvolRequest(rest, archive);
    const AcquisitionSettings& settings = request.settings;
    const FocusMap& focus = request.focus;
    const auto started = std::chrono::steady_clock::now();
    // The full calibration takes about a minute on an idle machine, many more on a loaded one.
    ASSERT_TRUE(acquire(settings, focus, 1200s));
    ASSERT_EQ(times("calibrationFailure"), 0) << "the full calibration did not succeed on the bench";
    std::cerr << "first acquisition: "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";

    // The sub-states in order, one full calibration, the procedure to its finished archive.
    for (const char* name : {"ConnectionState", "moveTo1st", "calibrationChecking", "calibrating", "procedureRunning",
                             "acquisitionFinishing", "acquisitionFinished", "riFluoAcquisitionFinished"})
        EXPECT_EQ(times(name), 1) << name;
    EXPECT_LT(position("ConnectionState"), position("moveTo1st"));
    EXPECT_LT(position("moveTo1st"), position("calibrationChecking"));
    EXPECT_LT(position("calibrationChecking"), position("calibrating"));
    EXPECT_LT(position("calibrating"), position("procedureRunning"));
    EXPECT_LT(position("procedureRunning"), position("acquisitionFinishing"));
    EXPECT_LT(position("acquisitionFinishing"), position("acquisitionFinished"));
    EXPECT_LT(position("acquisitionFinished"), position("riFluoAcquisitionFinished"));
    EXPECT_EQ(endSignals, (std::vector<std::string>{"finished", "without"}));

    // The archive as independent readers see it once the writer has let it go, finished, with
    // every cycle of every location.
    coordinator.close(false);
    EXPECT_TRUE(zv::test::readersAccept(archive));
    const LastAcquisition record;
    EXPECT_TRUE(record.properlyFinished());
    EXPECT_EQ(record.type(), LastAcquisition::Type(1));
    EXPECT_EQ(record.path().toStdString(), archive.string());
    // A stack still queued for reconstruction when the procedure ends is given up by the pipeline
    // and stored as holograms, for the offline reconstruction: a loaded machine reconstructs more
    // slowly than the bench shoots. The archive is complete exactly when no stack was given up.
    int reconstructed = 0;
    int keptAsHolograms = 0;
    std::vector<fs::path> volFiles;
    for (const auto& entry : fs::directory_iterator(m_dir / "run_vol_files"))
        if (entry.path().extension() == ".vol")
            volFiles.push_back(entry.path());
    EXPECT_EQ(volFiles.size(), 11u);
    for (const fs::path& file : volFiles) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_TRUE(zv::test::readersAccept(file));
        storage::VolArchive vol(file.string());
        vol.open(storage::READ_ONLY, nullptr);
        const auto frames = vol.framesContent();
        EXPECT_EQ(frames.size(), 2u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const storage::FrameDescription& frame = frames[i];
            EXPECT_TRUE(frame.hasRiVol().value() || frame.hasHolograms().value());
            (frame.hasRiVol().value() ? reconstructed : keptAsHolograms) += 1;
            ASSERT_EQ(frame.fluoChannels().size(), 1u);
        }
        vol.close(false);
    }
    {
        storage::AsyncXvolArchive xvol(archive.string(), storage::READ_ONLY);
        EXPECT_GT(reconstructed, 0);
        EXPECT_EQ(xvol.xvolIsComplete(), keptAsHolograms == 0) << keptAsHolograms << " stacks given up";
        EXPECT_EQ(xvol.index().volMetaData().size(), 11u);
        EXPECT_FALSE(xvol.getCalibQualities().empty());
    }
    // Moved to the first location, parked at the end.
    EXPECT_TRUE(log.contains("Moving to 1st location"));
    EXPECT_TRUE(runUntil([&] { return log.contains("Move to park"); }, 10s));

    // The second acquisition only checks the calibration of the first: one visit of the first
    // location is enough to see it.
    const fs::path second = m_dir / "second.xvol";
    AcquisitionSettings again = settings;
    again.savePath().setValue(boost::filesystem::path(second.string()));
    again.measurementNumber().setValue(1);
    again.locations() = LocationList(settings.locations()[0]);
    log.clear();
    ASSERT_TRUE(acquire(again, focus, 120s));
    EXPECT_EQ(times("calibrating"), 0);
    EXPECT_EQ(times("calibrationChecking"), 1);
    EXPECT_EQ(endSignals, (std::vector<std::string>{"finished", "without"}));

    // Its park is over before the moves are counted: the driver tells the stage's stop after the
    // park it began.
    const auto parkedAgain = [this] {
        bool parking = false;
        for (const zv::test::LogCapture::Line& line : log.lines()) {
            if (line.text.find("Move to park") != std::string::npos)
                parking = true;
            else if (parking && line.text.find("Movement Stopped !") != std::string::npos)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(runUntil(parkedAgain, 30s));

    // A .vol without location records where the stage stands: no move, no park.
    const fs::path here = m_dir / "here.vol";
    const BenchRequest vol = volRequest(rest, here, 1);
    flushSignals();
    const int moves = recorder->count("stageMovementStarted");
    log.clear();
    ASSERT_TRUE(acquire(vol.settings, vol.focus, 120s));
    EXPECT_EQ(endSignals, (std::vector<std::string>{"finished", "without"}));
    EXPECT_TRUE(log.contains("Location not valid, 1st location is here"));
    EXPECT_FALSE(log.contains("Moving to 1st location"));
    EXPECT_FALSE(log.contains("Move to park"));
    flushSignals();
    EXPECT_EQ(recorder->count("stageMovementStarted"), moves);
    EXPECT_TRUE(zv::test::readersAccept(here));
    storage::VolArchive volArchive(here.string());
    volArchive.open(storage::READ_ONLY, nullptr);
    EXPECT_EQ(volArchive.framesContent().size(), 1u);
    volArchive.close(false);
    EXPECT_EQ(LastAcquisition().type(), LastAcquisition::Type(0));
}

// The user's abort as the full calibration scans the OPD ends the run at once, aborted, with
// nothing recorded, while the microscope still puts its calibration back; the next run, started
// at once, takes its first location once the microscope allows it and ends with its frames.
TEST_F(XvolAcquisitionTest, ARunAbortedInItsOpdScanEndsAtOnceAndTheNextRunStartedAtOnceEndsWithItsFrames)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    const zv::test::ScopedLogLevel deviceLines("Devices", spdlog::level::debug);
    const zv::test::ScopedLogLevel stateLines("Acquisition", spdlog::level::debug);
    const fs::path first = m_dir / "aborted.xvol";
    const BenchRequest calibrated = riDapiCy5Request(rest, first);
    entered.clear();
    endSignals.clear();
    returns->clear();
    emit starts.start(SetupMetadata(calibrated.settings, "run"), calibrated.focus);
    // The calibration's first steps take a while on a loaded machine.
    ASSERT_TRUE(runUntil([&] { return log.contains("Going to OPDsearch"); }, 900s));
    emit state->abort();
    ASSERT_TRUE(runUntil([&] { return returns->count() > 0 && harness.idle->active(); }, 60s));
    EXPECT_EQ(times("abortedBeforeProcedure"), 1);
    EXPECT_EQ(times("procedureRunning"), 0);
    EXPECT_EQ(endSignals, (std::vector<std::string>{"finished", "aborted"}));
    EXPECT_TRUE(log.contains("The acquisition is aborted before its procedure started", spdlog::level::info));
    EXPECT_FALSE(fs::exists(first));

    // DAPI alone at the same well: no calibration of its own.
    const fs::path second = m_dir / "next.xvol";
    BenchRequest next = lostUnitRequest(rest, second);
    next.settings.measurementNumber().setValue(2);
    log.clear();
    ASSERT_TRUE(acquire(next.settings, next.focus, 300s)) << "the next run is in " << entered.back();
    EXPECT_EQ(endSignals, (std::vector<std::string>{"finished", "without"}));
    EXPECT_EQ(times("procedureRunning"), 1);
    EXPECT_FALSE(log.contains("Stage movement blocked by device's current state!"));
    coordinator.close(false);
    EXPECT_TRUE(zv::test::readersAccept(second));
}

} // namespace
} // namespace zv::acquisition::test
