// The calibration procedures through the microscope facade on the emulated instrument: the check
// and the pre-check of a stored calibration on a bench aligned to it, a control unit lost during the
// refresh of that calibration, and the refusal of a calibration from a record that is not the
// current one.

#include "AlignedBench.h"
#include "EmulatedMicroscopeFixture.h"
#include "MachineProbe.h"

#include <devices/UserErrors.h>
#include <devices/impls/CalibrationsManager.h>
#include <devices/impls/ICalibrationHelper.h>
#include <devices/mock/MockConfigurationProvider.h>
#include <devices/state/calibration/CalibrationFromExisting.h>

#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IZVControlDevice.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/ScopedEnv.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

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
                [this](calibration::CalibId id, zv::CalibrationQuality) {
                    std::lock_guard lock(m_mutex);
                    m_calibrated.push_back(id);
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

    std::optional<ZVError> waitError(std::chrono::seconds timeout = 30s)
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [&] { return !m_errors.empty(); })) {
            return std::nullopt;
        }
        return m_errors.front();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<calibration::CalibId> m_calibrated;
    std::vector<ZVError> m_errors;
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

    /// Idle entered again since it had been entered `before` times.
    void waitIdleAfter(int before) { ASSERT_TRUE(probe->waitEntries("idle", before + 1, 60s)); }

    zv::test::ScopedEnv planner{"ZV_FFTW_PLANNER", "estimate"};
    calibration::CalibId aligned;
    std::unique_ptr<MachineProbe> probe;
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
