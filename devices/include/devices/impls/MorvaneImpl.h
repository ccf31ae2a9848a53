#pragma once

// The microscope implementation: creates the camera, the control unit and the LED light source
// (the device-thread object creates the stage), collects what failed to connect, follows each
// device's readiness, asks its configuration provider for the configuration of the identified
// instrument and applies it, answers the optical constants and the camera and fluorescence
// settings, and shuts the devices down.
//
// Threads: built on the application's thread; at the end of its constructor it moves itself, the
// device-thread object and every device's own Qt objects to the device thread, where its slots,
// the provider's configuration and the device events run. Every call that reaches a device from
// another thread is handed to the device thread (runOnDeviceThread); the queries that answer from
// a device wait for that answer (at most 2000 ms, then a fallback). The configuration values
// (magnification, wave length, Fourier filter) are written only while a configuration is applied
// on the device thread. The destructor is called from another thread than the device thread (the
// application's): it brings the object back to that thread before the device thread ends.

#include <devices/Morvane.h>

#include <definitions/ZvModel.h>
#include <definitions/microscope/Configuration.h>
#include <properties/Quantity.h>
#include <zvtools/ZVError.h>

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class ConfigurationProvider;
class QAbstractState;
class QEvent;
class QTimer;

namespace zv::devices {

class ICalibrationHelper;
class ICameraDevice;
class IFluoDevice;
class IMotorisedStageDevice;
class IZVControlDevice;
class IterativeTimer;
class MorvaneDatabase;

namespace state {
class HardwareAutofocusSnapshotState;
}

class MorvaneImpl : public Morvane
{
    Q_OBJECT
public:
    MorvaneImpl(std::unique_ptr<ConfigurationProvider> configurationProvider, const zv::appConfig::AppConfig& config,
                const std::set<zv::ZvModel>& acceptedModels, std::shared_ptr<MorvaneDatabase> database);
    ~MorvaneImpl() override;

    /// How long a fluorescence shot waits for its image after each trigger, in milliseconds.
    static int fluoTriggerIntervalMs(const zv::FluoParameters& parameters);

    /// Non-owning; null when absent. The devices belong to the device thread.
    ICameraDevice* camera() const;
    IZVControlDevice* control() const;
    IMotorisedStageDevice* stage() const;
    /// The device-thread object with the machine and its states (and runOnDeviceThread).
    Morvane_P& states() const;
    /// The helper of the configuration applied last; null before it. On the device thread.
    std::shared_ptr<ICalibrationHelper> calibrationHelper() const;
    /// The configuration applied last (defaults before the first one).
    const zv::Configuration& config() const;

    bool isConnected() const override;
    bool isReady() const override;
    bool isIdle() const override;
    bool hasFluo() const override;
    /// The calibration helper's band pass; zeros before the first configuration.
    const std::array<double, 3>& bandPass() const override;
    /// Centre y, centre x, radius.
    const std::array<double, 3>& fourierFilter() const override;
    const double& fourierFilterApod() const override;
    const double& waveLength() const override;
    /// Width then height, in metres; zeros without a camera.
    std::array<double, 2> cameraPixelSize() override;
    const double& magnification() const override;
    zv::MicroscopeDescription description() override;
    calibration::CalibId latestCalibrationId() override;
    double getWLGain() const override;
    /// Posted to the device thread: the white-light gain of the camera, applied at once.
    void updateAndSetWLGain(double gain) override;
    std::array<zv::Vec2D, 2> gridscanMotionVectors() override;
    bool hasDeviceAttached() override;
    bool autofocusEnabled() const override;
    bool hasHardwareAutofocus() const override;
    bool hasGlobalCalibrationCapabilities() const override;
    AutofocusLaserSettings hwafSettings() override;
    AutofocusSensitivity hwafSensitivity() override;
    std::chrono::duration<double, std::micro> getHwafExposure() override;
    QFuture<void> calibrationFuture() override;
    void resetCalibrationFuture() override;
    QFuture<void> calibrationCheckFuture() override;
    void resetCalibrationCheckFuture() override;
    std::chrono::duration<double> minimalHoloshotDuration() override;
    std::vector<ZVError> popConnectionErrors() override;

public slots:
    void resetDevices(bool moveToPark) override;
    /// Throws zv::LogicError without a light source; false when a device was lost on the way.
    bool setFluoParameters(const zv::FluoParameters& fluoParams) override;
    bool setFluoFilterConfiguration(const std::string& channels) override;
    zv::devices::CapabilitiesDescription capabilities() override;
    void onExit() override;

protected:
    void customEvent(QEvent* event) override;
    bool devicesReady() const override;

protected slots:
    /// Applies the first configuration for the identified instrument; later ones are ignored.
    void configure(const zv::Configuration& configuration) override;

protected:
    /// Asks the provider for the configuration of serial. A provider failure is logged and
    /// reported as configurationError (ConfigurationMissing).
    virtual void loadCalibConfig(const std::string& serial) const;

private:
    // How device events reach Morvane_P. A driver emits its events on the device thread or on a
    // worker of its own; the rule that says on which thread each handler runs:
    //  1. By default an event is connected, with the automatic connection, to a receiver that
    //     lives on the device thread (this, d or a state of d's machine): the slot or handler runs
    //     on the device thread, at once when the driver emits there, else queued in the order of
    //     emission.
    //  2. A handler that reads or writes the devices and may be called from a driver's worker is
    //     connected directly (the events object as context) and does nothing on the emitting
    //     thread but hand its work to d->runOnDeviceThread, which runs it on the device thread
    //     under the disconnection catcher.
    //  3. The loss of the camera or the stage and a failed firmware load are announced at once, on
    //     the emitting thread (connected directly, the events object as context), by signals only:
    //     the owner's thread hears of them even while the device thread is busy, and receivers on
    //     the device thread still get them through its queue.
    // Each connection in the connect*Events functions below names the case it follows.
    void connectControlEvents();
    void connectFluoEvents();
    void connectCameraEvents();
    void connectStageEvents();
    void connectProvider();
    void connectCalibrationProcedures();
    /// Moves this object and the devices' own Qt objects to the device thread.
    void moveToDeviceThread();
    /// Moves the devices' own Qt objects to thread (from the thread they live on).
    void moveDevicesTo(QThread* thread);

    void notifyDeviceIsReady();
    void onConnectedToDevice(const QString& serialNumber, bool compatible);
    void onConfigurationNotFound();
    void setCameraCapture(bool on);
    /// Guards of the operation wiring: zv::RuntimeError when the device is absent (whether it is
    /// ready is not asked).
    void ensureCamera() const;
    void ensureMicroscope() const;
    void ensureFluoDevice() const;

    // The operation-state wiring; each connects one operation's steps to device actions.
    void connectCalibFromExistingStates();
    void connectWhiteLightStates();
    void connectFluoShotState();
    void connectFluoContinuousStates();
    void connectHoloOneStates();
    void connectHoloContinuousStates();
    void connectAutofocusStates();
    // The three steps of a calibration from an existing record.
    void calibrationFromExistingInitialize(calibration::CalibId id);
    void calibrationFromExistingOpdScan();
    void calibrationFromExistingFinalize();
    /// The full calibration failed: one white-light image is taken for its diagnostics.
    void takeWhiteLightForFullCalibration();
    /// One hardware-autofocus snapshot state: its own watchdog, image collector and routing.
    void connectHardwareAutofocusSnapshotState(state::HardwareAutofocusSnapshotState* snapshot);
    /// Accepts a measured autofocus sensitivity when it stays close enough to the configured one.
    void checkSensitivity(double sensitivity, const std::array<double, 2>& axis);
    /// Commands a Z move of the stage; completion runs once, at the first stop after the command,
    /// or lost (when given) instead, once, if the stage is lost first: a move the stage refuses
    /// disconnects it, and the stops of its homing afterwards are no end of this move.
    void moveStageZ(zv::Distance displacement, std::function<void()> completion, std::function<void()> lost = {});
    /// handler through the disconnection catcher; any other failure is reported, never thrown.
    std::function<void()> guard(std::function<void()> handler);
    /// Runs next, guarded, on the device thread once pause has passed: the thread keeps serving
    /// its events meanwhile instead of blocking. next belongs to the entry of state that was active
    /// when it was asked for: dropped when state was left by then (a stop, a lost device, even if
    /// it was entered again since) or when the devices were released.
    void continueInState(QAbstractState* state, std::chrono::milliseconds pause, std::function<void()> next);
    /// Starts an arm watchdog: runs move at once and again after one arm move time-out, then
    /// expires. The timer's repeat runs through the catcher as well.
    void startArmWatchdog(IterativeTimer* watchdog, std::function<void()> move);
    /// A single-shot watchdog whose expiry is the device thread's unexpected time-out.
    QTimer* makeWatchdog();

    /// Runs query on the device thread and waits for its answer (at once when called there);
    /// fallback when the device thread does not answer in time or the query fails.
    template <typename T>
    T askDeviceThread(const std::function<T()>& query, T fallback, const char* what) const;

    std::unique_ptr<ICameraDevice> m_camera;
    std::unique_ptr<IZVControlDevice> m_control;
    std::unique_ptr<IFluoDevice> m_fluo;
    std::unique_ptr<ConfigurationProvider> m_configurationProvider;
    zv::Configuration m_config;
    std::array<double, 3> m_fourierFilter{0.0, 0.0, 0.0};
    // Written on the device thread when the unit identifies itself, read from any thread.
    std::atomic<bool> m_hasHardwareAutofocus{false};
    std::atomic<bool> m_hasGlobalCalibrationCapabilities{false};
    std::vector<ZVError> m_connectionErrors;
    std::shared_ptr<MorvaneDatabase> m_database;
    // The serial number the applied configuration was made for (upper case).
    std::string m_configuredSerial;
    std::array<double, 3> m_noBandPass{0.0, 0.0, 0.0};
    // The check future the calibration-check watcher follows (the helper's); device thread.
    const void* m_watchedCheck = nullptr;
};

} // namespace zv::devices
