// The calibration procedures through the microscope facade on the emulated instrument: the
// refusal of a calibration from a record that is not the current one.

#include "EmulatedMicroscopeFixture.h"

#include <devices/UserErrors.h>
#include <devices/impls/CalibrationsManager.h>
#include <devices/impls/ICalibrationHelper.h>
#include <devices/mock/MockConfigurationProvider.h>
#include <devices/state/calibration/CalibrationFromExisting.h>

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
    void start()
    {
        appConfig->acquisition.cameraCaptureTimeoutMs = 2000;
        build({}, std::make_unique<zv::MockConfigurationProvider>(ZvModel::ZVK2, std::nullopt));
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
                events, &CalibrationEvents::calibrationError, events,
                [this](const ZVError& error) {
                    std::lock_guard lock(m_mutex);
                    m_errors.push_back(error);
                    m_changed.notify_all();
                },
                Qt::DirectConnection);
        });
    }

    // The identifier of the count-th successful calibration, or none when it failed or timed out.
    std::optional<calibration::CalibId> waitCalibrated(std::size_t count, std::chrono::seconds timeout)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_calibrated.size() >= count || !m_errors.empty(); });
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
};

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
