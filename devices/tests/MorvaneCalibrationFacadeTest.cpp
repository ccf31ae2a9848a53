// The calibration procedures through the microscope facade on the emulated instrument: the check
// and the pre-check of a stored calibration on a bench aligned to it, a control unit lost during the
// refresh of that calibration, the full calibration and the whole refresh of its record on the bench
// of the full calibration's tests, a control unit lost during a refresh's OPD scan, and the refusal
// of a calibration from a record that is not the current one.

#include "AlignedBench.h"
#include <devices/testing/EmulatedMicroscopeFixture.h>
#include <devices/testing/FullCalibrationBench.h>
#include "MachineProbe.h"
#include <devices/testing/Tm1GlobalBench.h>

#include <devices/UserErrors.h>
#include <devices/support/CalibrationsManager.h>
#include <devices/support/ICalibrationHelper.h>
#include <devices/mock/MockConfigurationProvider.h>
#include <devices/state/calibration/CalibrationFromExisting.h>

#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IZVControlDevice.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testbench/OpticalBench.h>
#include <logging/Logger.h>
#include <testsupport/CallOnLogLine.h>
#include <testsupport/Gate.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/ScopedLogLevel.h>

#include <gtest/gtest.h>

#include <QFuture>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;

class CalibrationFacadeTest : public EmulatedMicroscopeTest
{
protected:
    /// Without a configuration the emulated model's built-in one is applied.
    void start(const std::optional<Configuration>& configuration = std::nullopt)
    {
        appConfig->acquisition.cameraCaptureTimeoutMs = 2000;
        build({}, std::make_unique<zv::MockConfigurationProvider>(ZvModel::ZVK2, configuration));
        ASSERT_TRUE(waitReady());
        // Requests before the machine rests in idle are ignored.
        ASSERT_TRUE(recorder->waitCount("idleEntered", 1));
        creator.run([this] {
            CalibrationEvents* events = &microscope->calibrationEvents;
            QObject::connect(
                events, &CalibrationEvents::calibrated, events,
                [this](calibration::CalibId id, zv::CalibrationQuality quality) {
                    std::lock_guard lock(m_mutex);
                    m_calibrated.push_back(id);
                    m_qualities.push_back(quality);
                    m_changed.notify_all();
                },
                Qt::DirectConnection);
            QObject::connect(
                events, &CalibrationEvents::preCheckResult, events,
                [this](const CalibCheckResult&) {
                    std::lock_guard lock(m_mutex);
                    ++m_preChecks;
                    m_changed.notify_all();
                },
                Qt::DirectConnection);
            QObject::connect(
                events, &CalibrationEvents::postCheckResult, events,
                [this](const CalibCheckResult&) {
                    std::lock_guard lock(m_mutex);
                    ++m_postChecks;
                    m_changed.notify_all();
                },
                Qt::DirectConnection);
            QObject::connect(
                events, &CalibrationEvents::unrecoverableBadCalibration, events,
                [this] {
                    std::lock_guard lock(m_mutex);
                    ++m_unrecoverable;
                    m_changed.notify_all();
                },
                Qt::DirectConnection);
            QObject::connect(
                events, &CalibrationEvents::calibrationError, events,
                [this](const ZVError& error) {
                    std::lock_guard lock(m_mutex);
                    m_errors.push_back(error);
                    m_changed.notify_all();
                },
                Qt::DirectConnection);
        });
        // How the procedure itself ended: whether it lost a device.
        runAndWait([this] {
            QObject::connect(
                d->calibrationFromExisting, &state::Calibration::calibrationError, d->calibrationFromExisting,
                [this](bool connectionLost, const ZVError&) {
                    std::lock_guard lock(m_mutex);
                    m_connectionLost.push_back(connectionLost);
                    m_changed.notify_all();
                },
                Qt::DirectConnection);
        });
    }

    /// Whether the procedure reported its failure as a lost connection, once it has reported it.
    std::vector<bool> connectionLost()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 10s, [&] { return !m_connectionLost.empty(); });
        return m_connectionLost;
    }

    void clearErrors()
    {
        std::lock_guard lock(m_mutex);
        m_errors.clear();
        m_connectionLost.clear();
    }

    // The identifier of the count-th successful calibration, or none when it failed or timed out.
    std::optional<calibration::CalibId> waitCalibrated(std::size_t count, std::chrono::seconds timeout)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout,
                           [&] { return m_calibrated.size() >= count || !m_errors.empty() || m_unrecoverable > 0; });
        if (m_calibrated.size() < count) {
            return std::nullopt;
        }
        return m_calibrated[count - 1];
    }

    /// The quality reported with the count-th successful calibration.
    zv::CalibrationQuality qualityOf(std::size_t count)
    {
        std::lock_guard lock(m_mutex);
        return m_qualities.at(count - 1);
    }

    /// The numbers of pre-check and post-check results reported, once they reach `least` or after
    /// the time-out: the results come to the facade's events queued from the device thread.
    std::pair<int, int> checkResults(std::pair<int, int> least, std::chrono::seconds timeout = 10s)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_preChecks >= least.first && m_postChecks >= least.second; });
        return {m_preChecks, m_postChecks};
    }

    std::optional<ZVError> waitError(std::chrono::seconds timeout = 30s)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return !m_errors.empty(); })) {
            return std::nullopt;
        }
        return m_errors.front();
    }

    /// Idle entered again since it had been entered `before` times.
    void waitIdleAfter(int before) { ASSERT_TRUE(probe->waitEntries("idle", before + 1, 60s)); }

    zv::test::ScopedEnv planner{"ZV_FFTW_PLANNER", "estimate"};
    /// Made by the tests that follow the machine, once it is configured.
    std::unique_ptr<MachineProbe> probe;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<calibration::CalibId> m_calibrated;
    std::vector<zv::CalibrationQuality> m_qualities;
    std::vector<ZVError> m_errors;
    int m_preChecks = 0;
    int m_postChecks = 0;
    std::vector<bool> m_connectionLost;
    int m_unrecoverable = 0;
};

/// The instrument's configuration for the calibrated check (bright enough holograms at 1 ms) and a
/// bench aligned to it; the calibration store holds the aligned calibration.
class AlignedCalibrationFacadeTest : public CalibrationFacadeTest
{
protected:
    void startAligned()
    {
        // Small holograms keep the bench's frames ahead of the arm on a busy machine.
        appConfig->acquisition.holoDimX = 256;
        appConfig->acquisition.holoDimY = 256;
        Configuration configuration = checkConfiguration();
        configuration.acquisitionSettings.exposure = 1000;
        configuration.calibrationSettings.exposure = 1000;
        alignTruth(*bench);
        start(configuration);
        if (HasFatalFailure()) {
            return;
        }
        runAndWait([this] {
            CalibRoiParams params;
            params.opdPos = ALIGNED_OPD;
            aligned = microscope->calibrationHelper()->calibrations().addNewCalib(params, false);
        });
        probe = std::make_unique<MachineProbe>(*d);
    }

    /// The laser on at DAC 200, before a procedure looks at the first frame.
    void switchLaserOn()
    {
        runAndWait([this] {
            test::switchLaserOn(microscope->control()->laser());
            microscope->control()->synchronise(5s);
        });
    }

    calibration::CalibId aligned;
};

TEST_F(AlignedCalibrationFacadeTest, TheCheckAndThePreCheckOfTheAlignedCalibrationEndCalibrated)
{
    startAligned();
    switchLaserOn();
    int idle = probe->entryCount("idle");
    microscope->startCheckCalibration(aligned);
    const auto checked = waitCalibrated(1, 180s);
    ASSERT_TRUE(checked.has_value()) << (waitError(0s) ? waitError(0s)->problem : "no outcome");
    EXPECT_EQ(*checked, aligned);
    waitIdleAfter(idle);

    // The calibration from the stored record, as far as its pre-check.
    switchLaserOn();
    idle = probe->entryCount("idle");
    microscope->startCalibrationPreCheck(aligned, true, zv::CalibrationQuality::High);
    const auto refreshed = waitCalibrated(2, 180s);
    ASSERT_TRUE(refreshed.has_value()) << (waitError(0s) ? waitError(0s)->problem : "no outcome");
    EXPECT_EQ(*refreshed, aligned);
    waitIdleAfter(idle);
    EXPECT_FALSE(waitError(0s).has_value());
}

TEST_F(AlignedCalibrationFacadeTest, AControlUnitLostDuringTheRefreshIsALostConnectionAndTheNextCalibrationSucceeds)
{
    startAligned();
    // The unit is lost as the refresh starts driving it (its main-mirror correction), before the
    // first command of that step.
    runAndWait([this] {
        auto* correction = d->calibrationFromExisting->findChild<QAbstractState*>("Tm1GlobalCalibrationState");
        ASSERT_NE(correction, nullptr);
        QObject::connect(
            correction, &QAbstractState::entered, correction, [] { simulateDisconnection(ModuleType::Control); },
            Qt::DirectConnection);
    });
    switchLaserOn();
    // Without a learnt target the pre-check fails and the record is refreshed whole.
    const int idle = probe->entryCount("idle");
    microscope->startCalibrationFromExisting(aligned, true, zv::CalibrationQuality::High);
    const auto error = waitError(120s);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->problem, ControlDisconnection().problem);
    EXPECT_EQ(connectionLost(), std::vector<bool>{true});

    // Back to connecting, then to idle once the unit is back, with the camera stopped and the arm
    // standing.
    ASSERT_TRUE(probe->waitEntries("connecting", 1, 30s));
    waitIdleAfter(idle);
    // The unit has taken what the microscope sent on its way to idle.
    runAndWait([this] { microscope->control()->synchronise(5s); });
    EXPECT_FALSE(microscope->camera()->isCapturing());
    EXPECT_FALSE(bench->state().armRotating);

    // The next calibration runs on the reconnected unit.
    clearErrors();
    switchLaserOn();
    microscope->startCalibrationPreCheck(aligned, true, zv::CalibrationQuality::High);
    const auto refreshed = waitCalibrated(1, 180s);
    ASSERT_TRUE(refreshed.has_value()) << (waitError(0s) ? waitError(0s)->problem : "no outcome");
    EXPECT_EQ(*refreshed, aligned);
}

/// The full calibration's configuration and the bench's spot for its main-mirror correction, with
/// small holograms at 1 ms and the camera at gain 0, as the full calibration's own tests have them.
class BenchCalibrationFacadeTest : public CalibrationFacadeTest
{
protected:
    void startOnTheBench()
    {
        appConfig->acquisition.holoDimX = 256;
        appConfig->acquisition.holoDimY = 256;
        Configuration configuration = fullCalibrationConfiguration();
        configuration.acquisitionSettings = {1000, 0.0, 50};
        configuration.calibrationSettings = {1000, 0.0, 50};
        giveTm1GlobalSpot(*bench);
        cameraController = fullCalibrationCameraController();
        start(configuration);
        if (HasFatalFailure()) {
            return;
        }
        probe = std::make_unique<MachineProbe>(*d);
    }

    /// The record of id as the calibration store holds it.
    CalibRoiParams storedCalib(calibration::CalibId id)
    {
        CalibRoiParams params;
        runAndWait([&] { params = microscope->calibrationHelper()->calibrations().getCalib(id); });
        return params;
    }

    void TearDown() override
    {
        CalibrationFacadeTest::TearDown();
        // The device thread that logged through it is gone.
        if (m_devicesSink)
            std::erase(logger::getLogger("Devices")->sinks(), m_devicesSink);
    }

    /// Calls call on the thread that logs a line of the "Devices" logger holding text, from now on
    /// (before the microscope starts: the logger's sinks change while no other thread logs).
    void onDevicesLine(const std::string& text, std::function<void()> call)
    {
        m_devicesSink = std::make_shared<zv::test::CallOnLogLine>(text, std::move(call));
        logger::getLogger("Devices")->sinks().push_back(m_devicesSink);
    }

private:
    std::shared_ptr<zv::test::CallOnLogLine> m_devicesSink;
};

TEST_F(BenchCalibrationFacadeTest, AFullCalibrationAndAWholeRefreshOfItsRecordEndCalibrated)
{
    perturbFullCalibrationTruth(*bench);
    startOnTheBench();
    const calibration::CalibId before = microscope->latestCalibrationId();

    // The full calibration: a new record, reported with quality BAD, its future completed.
    microscope->resetCalibrationFuture();
    const QFuture<void> future = microscope->calibrationFuture();
    int idle = probe->entryCount("idle");
    microscope->startCalibration();
    const auto calibrated = waitCalibrated(1, 600s);
    ASSERT_TRUE(calibrated.has_value()) << (waitError(0s) ? waitError(0s)->problem : "no outcome");
    EXPECT_NE(*calibrated, before);
    EXPECT_EQ(qualityOf(1), zv::CalibrationQuality::Bad);
    EXPECT_TRUE(log.contains("Full calibration.................... done.", spdlog::level::info));
    waitIdleAfter(idle);
    EXPECT_TRUE(future.isFinished());
    EXPECT_EQ(microscope->latestCalibrationId(), *calibrated);
    const CalibRoiParams full = storedCalib(*calibrated);

    // Its refresh as a record marked BAD: the pre-check has no target yet, so the main mirror's
    // correction, the OPD scan, the OPD3 correction and the post-check all run, on the same record.
    idle = probe->entryCount("idle");
    microscope->startCalibrationFromExisting(*calibrated, true, zv::CalibrationQuality::Bad);
    const auto refreshed = waitCalibrated(2, 600s);
    ASSERT_TRUE(refreshed.has_value()) << (waitError(0s) ? waitError(0s)->problem : "no outcome");
    EXPECT_EQ(*refreshed, *calibrated);
    waitIdleAfter(idle);
    EXPECT_EQ(checkResults({1, 1}), (std::pair<int, int>{1, 1}));
    EXPECT_TRUE(log.contains("Starting OPDScan procedure"));
    EXPECT_TRUE(log.contains("Ending OPDScan procedure"));
    // The refreshed record keeps the optical path the full calibration found, within the scan's
    // steps, and its main-mirror path within a tenth of a unit.
    const CalibRoiParams refreshedCalib = storedCalib(*refreshed);
    EXPECT_NEAR(refreshedCalib.opdPos, full.opdPos, 2.0);
    ASSERT_EQ(refreshedCalib.tm1Calib.cosX().size(), full.tm1Calib.cosX().size());
    EXPECT_NEAR(refreshedCalib.tm1Calib.cosX()[0], full.tm1Calib.cosX()[0], 0.01);
    EXPECT_NEAR(refreshedCalib.tm1Calib.cosY()[0], full.tm1Calib.cosY()[0], 0.01);

    // The next refresh of a record of good quality meets the target the post-check learnt and ends
    // with its pre-check.
    idle = probe->entryCount("idle");
    microscope->startCalibrationFromExisting(*calibrated, true, zv::CalibrationQuality::High);
    const auto again = waitCalibrated(3, 300s);
    ASSERT_TRUE(again.has_value()) << (waitError(0s) ? waitError(0s)->problem : "no outcome");
    EXPECT_EQ(*again, *calibrated);
    waitIdleAfter(idle);
    EXPECT_EQ(checkResults({2, 1}), (std::pair<int, int>{2, 1}));
    EXPECT_FALSE(waitError(0s).has_value());
}

TEST_F(BenchCalibrationFacadeTest,
       AControlUnitLostDuringTheOpdScanIsALostConnectionThatLeavesTheRecordAndTheInstrumentAtRest)
{
    // The scan's steps log their fringe quality at trace level.
    const zv::test::ScopedLogLevel trace("Devices", spdlog::level::trace);
    // The step that measured the quality at the moved optical path is held there, between its
    // frame and the next step, while the unit is lost: the scan meets the lost unit before the
    // microscope's thread has heard of the loss, as on a loaded machine.
    struct Hold
    {
        std::atomic<bool> armed{false};
        zv::test::Gate gate{false};
    };
    const auto hold = std::make_shared<Hold>();
    onDevicesLine("Fringe quality", [hold] {
        if (hold->armed.exchange(false))
            hold->gate.pass();
    });
    // A bench aligned to a record that needs no correction: the refresh's main-mirror correction
    // converges at once and the OPD scan follows.
    alignTruth(*bench);
    startOnTheBench();
    calibration::CalibId aligned;
    runAndWait([&] {
        CalibRoiParams params;
        params.opdPos = ALIGNED_OPD;
        aligned = microscope->calibrationHelper()->calibrations().addNewCalib(params, false);
        test::switchLaserOn(microscope->control()->laser());
        microscope->control()->synchronise(5s);
    });
    const CalibRoiParams before = storedCalib(aligned);

    // The unit is lost once the scan has moved the optical path: the observer sees the move on the
    // unit's port thread, the test's thread pulls the plug.
    std::atomic<bool> scanning{false};
    std::mutex mutex;
    std::condition_variable moved;
    bool hasMoved = false;
    runAndWait([&] {
        QObject::connect(
            d->calibrationFromExisting, &state::calibstate::CalibrationFromExisting::onSearchOpdPos,
            d->calibrationFromExisting, [&] { scanning = true; }, Qt::DirectConnection);
    });
    unit->setLineObserver([&](const std::string& line) {
        if (scanning && line.rfind("OPD MV", 0) == 0) {
            std::lock_guard lock(mutex);
            if (!hasMoved)
                hold->armed = true;
            hasMoved = true;
            moved.notify_all();
        }
    });
    const int idle = probe->entryCount("idle");
    const int connecting = probe->entryCount("connecting");
    microscope->startCalibrationFromExisting(aligned, true, zv::CalibrationQuality::High);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(moved.wait_for(lock, 300s, [&] { return hasMoved; }))
            << (waitError(0s) ? waitError(0s)->problem : "the scan did not start");
    }
    unit->setLineObserver(nullptr);
    ASSERT_TRUE(hold->gate.waitCome());
    simulateDisconnection(ModuleType::Control);
    hold->gate.open();

    const auto error = waitError(60s);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->problem, ControlDisconnection().problem);
    EXPECT_EQ(connectionLost(), std::vector<bool>{true});
    EXPECT_FALSE(waitCalibrated(1, 0s).has_value());
    // The scan was cut short: it never reached its end.
    EXPECT_TRUE(log.contains("Starting OPDScan procedure", spdlog::level::debug));
    EXPECT_FALSE(log.contains("Ending OPDScan procedure"));

    // Back to connecting, then to idle once the unit is back, with the laser off, the camera
    // stopped and the arm standing; the record as it was.
    ASSERT_TRUE(probe->waitEntries("connecting", connecting + 1, 30s));
    waitIdleAfter(idle);
    runAndWait([this] { microscope->control()->synchronise(5s); });
    EXPECT_FALSE(microscope->camera()->isCapturing());
    EXPECT_FALSE(bench->state().armRotating);
    EXPECT_FALSE(bench->state().laserOn);
    const CalibRoiParams after = storedCalib(aligned);
    EXPECT_EQ(after.opdPos, before.opdPos);
    EXPECT_FALSE(after.opdTraj != before.opdTraj);
    EXPECT_FALSE(after.tm1Calib != before.tm1Calib);

    // The next calibration runs on the reconnected unit.
    clearErrors();
    runAndWait([this] {
        test::switchLaserOn(microscope->control()->laser());
        microscope->control()->synchronise(5s);
    });
    microscope->startCalibrationPreCheck(aligned, true, zv::CalibrationQuality::High);
    const auto refreshed = waitCalibrated(1, 180s);
    ASSERT_TRUE(refreshed.has_value()) << (waitError(0s) ? waitError(0s)->problem : "no outcome");
    EXPECT_EQ(*refreshed, aligned);
}

TEST_F(CalibrationFacadeTest, ACalibrationFromARecordThatIsNotTheCurrentOneIsRefusedAsAnError)
{
    start();
    runAndWait([this] {
        d->calibrationFromExisting->setCurrentCalibId(calibration::CalibId(3), true);
        emit d->calibrationFromExisting->startCalibration(calibration::CalibId(4));
    });
    const auto error = waitError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->problem, UnexpectedDeviceError("x").problem);
    EXPECT_TRUE(log.contains("[CalibId mismatch] Given calibId : 4 is different from the current calibId 3"));
    EXPECT_FALSE(waitCalibrated(1, 0s).has_value());
}

} // namespace
} // namespace zv::devices::test
