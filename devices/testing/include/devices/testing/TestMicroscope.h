#pragma once

// A test implementation of the microscope facade over the real device-thread object: it answers
// the implementation's operations with fixed values, lets the test say whether the devices are
// ready, records the resets it is asked for, connects the calibration procedures as the real
// implementation does, moves itself to the device thread and starts the machine there. The tests
// stand in for the other devices: they emit zvReady and disconnected themselves.

#include <devices/Morvane.h>
#include <devices/support/CalibId.h>
#include <devices/support/ICalibrationHelper.h>

#include <definitions/sarnik/appsettings.h>
#include <zvtools/ZVError.h>

#include <QState>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zv::devices::test {

class TestMicroscope : public Morvane
{
    Q_OBJECT
public:
    explicit TestMicroscope(const zv::appConfig::AppConfig& config);
    ~TestMicroscope() override;

    /// Moves this object to the device thread and starts the machine there.
    void start();
    /// Moves this object back to the calling thread and shuts the device thread down, waiting.
    void close();

    /// Runs the call on the device thread and waits for it (for the test thread only).
    void runAndWait(const std::function<void()>& call);
    /// Finishes an operation state as its procedure would at its end: a skeleton on its done
    /// signal, an operation with its own sub-states through a watchdog expiry (the shot, which has
    /// no watchdog while its devices are prepared, once they are ready), a single hologram set
    /// through a lost connection; a calibration procedure without a helper ends by itself. For the
    /// test thread only.
    void finishOperation(QState* state);

    /// Whether devicesReady answers true.
    void setDevicesReady(bool ready) { m_devicesReady = ready; }
    /// The arguments of the resetDevices calls so far, in order.
    std::vector<bool> resets() const;
    /// The identifiers the calibration procedures announced at their start, in order.
    std::vector<calibration::CalibId> calibrationStarts() const;
    /// What the test's calibration helper was last given as well plate.
    std::string wellplateUuid();
    /// Installs a calibration helper as the implementation does when it applies a configuration.
    void setCalibrationHelper(const std::shared_ptr<ICalibrationHelper>& helper);

    using Morvane::d;
    using Morvane::devicesReady;

    bool isConnected() const override { return true; }
    bool isReady() const override { return m_devicesReady; }
    bool isIdle() const override;
    bool hasFluo() const override { return false; }
    const std::array<double, 3>& bandPass() const override { return m_bandPass; }
    const std::array<double, 3>& fourierFilter() const override { return m_bandPass; }
    const double& fourierFilterApod() const override { return m_scalar; }
    const double& waveLength() const override { return m_scalar; }
    std::array<double, 2> cameraPixelSize() override { return {5.5e-6, 5.5e-6}; }
    const double& magnification() const override { return m_scalar; }
    zv::MicroscopeDescription description() override { return zv::MicroscopeDescription(); }
    calibration::CalibId latestCalibrationId() override { return calibration::CalibId(); }
    double getWLGain() const override { return 0.0; }
    void updateAndSetWLGain(double) override {}
    std::array<zv::Vec2D, 2> gridscanMotionVectors() override { return {}; }
    bool hasDeviceAttached() override { return true; }
    bool autofocusEnabled() const override { return false; }
    bool hasHardwareAutofocus() const override { return false; }
    bool hasGlobalCalibrationCapabilities() const override { return false; }
    AutofocusLaserSettings hwafSettings() override { return {}; }
    AutofocusSensitivity hwafSensitivity() override { return {}; }
    std::chrono::duration<double, std::micro> getHwafExposure() override { return {}; }
    QFuture<void> calibrationFuture() override { return {}; }
    void resetCalibrationFuture() override {}
    QFuture<void> calibrationCheckFuture() override { return {}; }
    void resetCalibrationCheckFuture() override {}
    std::chrono::duration<double> minimalHoloshotDuration() override { return {}; }
    std::vector<ZVError> popConnectionErrors() override { return {}; }

    void resetDevices(bool moveToPark) override;
    bool setFluoParameters(const zv::FluoParameters&) override { return true; }
    bool setFluoFilterConfiguration(const std::string&) override { return true; }
    zv::devices::CapabilitiesDescription capabilities() override
    {
        return zv::devices::CapabilitiesDescription("none", m_compatible, false, false, {}, "", false);
    }
    void onExit() override {}

protected:
    void configure(const zv::Configuration&) override {}
    bool devicesReady() const override { return m_devicesReady; }

private:
    std::atomic<bool> m_devicesReady{false};
    std::array<double, 3> m_bandPass{512.0, 512.0, 170.0};
    double m_scalar = 1.0;
    mutable std::mutex m_mutex;
    std::vector<bool> m_resets;
    std::vector<calibration::CalibId> m_calibrationStarts;
};

} // namespace zv::devices::test
