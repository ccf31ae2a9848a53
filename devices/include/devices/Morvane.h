#pragma once

// The microscope as the rest of the application sees it: one object through which acquisition,
// the scripting modules and the user interfaces request operations and stage moves, follow the
// microscope's state through signals, and read its capabilities and calibration outcomes.
// Abstract: the microscope implementation derives from it, creates the devices and answers the
// pure virtual operations; this class owns the device-thread object, turns the top machine's
// states into signals, relays lost connections and the outcome of the connection check, reports
// calibration outcomes through calibrationEvents, and hands requests to the device thread.
//
// Threads: built on the application's thread; the implementation then moves it (with the
// device-thread object) to the device thread, where its signals are emitted (receivers on other
// threads get them queued). calibrationEvents and info() have no parent and stay where the
// microscope was built. Every request may be called from any thread and returns at once: the work
// runs later on the device thread (at once when called there). Requests never throw: refusals are
// logged, and a refused stage move emits movementNotAllowed. The stage queries answer on the
// calling thread from the states' activity and the stage device's own thread-safe reads.
//
// The order of the signals and slots is part of the interface: queued connections by signature
// and the scripting binding rely on it.

// moc cannot parse the standard library's concepts that the identifier's comparison pulls in;
// it needs the name only.
#ifndef Q_MOC_RUN
#include <devices/support/CalibId.h>
#else
namespace zv::devices::calibration {
class CalibId;
}
#endif

#include <devices/CalibrationEvents.h>
#include <devices/CapabilitiesDescription.h>
#include <devices/MorvaneInfo.h>
#include <devices/AutofocusLaserSettings.h>
#include <devices/AutofocusSensitivity.h>
#include <devices/utils/DevelData.h>

#include <algochain/bestFocusFinder/VolumeGeneratorType.h>
#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/microscope/Configuration.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/Position.h>
#include <planedata/PlaneData.h>
#include <properties/Quantity.h>
#include <zvmath/Vec2D.h>
#include <zvtools/ZVError.h>

#include <QFuture>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::appConfig {
class AppConfig;
}

namespace zv::diagnostics {
class Context;
}

namespace zv::devices {

class ICalibrationHelper;
class Morvane_P;

namespace state {
class Calibration;
}

class Morvane : public QObject
{
    Q_OBJECT
public:
    /// How long callers allow the microscope to become ready, in milliseconds.
    static constexpr int WAITREADYTIMEOUT = 40000;

    ~Morvane() override;

    const MorvaneInfo& info() const;
    bool isConfigured() const;
    /// Upper case; empty until the control unit identified itself.
    const std::string& serialNumber() const;

    /// Logs the top machine as a DOT graph on the "Devices" logger.
    void printStateMachine() const;
    std::shared_ptr<zv::diagnostics::Context> activeContext();
    void setActiveContext(const std::shared_ptr<zv::diagnostics::Context>& context);
    /// The one user error for every time-out of the microscope ("err.3.4").
    static ZVError makeTimeoutError();

    // --- Operation requests: posted to the device thread, never throwing ---------------------
    void recordHologramsSet();
    void recordHologramsContinuous();
    void stopRecordHologramsContinuous();
    void doFluoShot(const zv::FluoParameters& parameters);
    void startFluo(const zv::FluoParameters& parameters);
    void stopFluo();
    void startWhiteLight();
    void stopWhiteLight();
    void startAutofocus(const std::optional<std::array<double, 2>>& spotReference = std::nullopt);
    void startCalibration();
    void startCalibrationFromExisting(calibration::CalibId calibId, bool flag, zv::CalibrationQuality quality);
    void startCalibrationPreCheck(calibration::CalibId calibId, bool flag, zv::CalibrationQuality quality);
    void startCheckCalibration(calibration::CalibId calibId);
    void startDacTuning();
    void startHardwareAutofocusShot();
    void startSensitivityCalibration();
    /// Any thread: raises the abort flag that the running procedure reads.
    void abortOperation();
    void onStopAcquisitionRequest();

    // --- Stage: queries on the calling thread, moves posted to the device thread -------------
    bool stageCanDoTranslation() const;
    bool stageIsMoving() const;
    bool stageIsReady() const;
    /// The stage's last reported position; the origin when there is no stage.
    zv::Position stagePosition();
    /// A copy: the stage replaces its record on another thread. A default one without a stage.
    zv::CoordinateSystem stageCoordinateSystem() const;
    void stageMoveAxisAbsolute(zv::Axis axis, zv::Distance coord);
    void stageMoveToAbsolute(const zv::Position& target);
    void stageMoveXYAbsolute(const zv::Position& target);
    void stageSafeMoveToAbsolute(const zv::Position& target, zv::Distance zSafetyMargin);
    void stageMoveToPark();
    /// The production tool's relative move: refused silently (logged) where no translation is
    /// possible; the stage itself refuses a move that would end above zero.
    void zvProdStageMoveAxisRelative(zv::Axis axis, zv::Distance distance);

    // --- Focus offsets between the refractive-index image and the others ---------------------
    /// 0 um for a channel without an offset (and for no channel). Looked up on the device thread:
    /// from another thread the call waits for the answer.
    zv::DistanceMicrometres dzRIToFluo(const zv::FluoChannel& channel) const;
    zv::DistanceMicrometres dzRIToWL() const;

    // --- Forwarding -----------------------------------------------------------------------
    /// Posted to the device thread, where the analyser is used.
    void invalidateHolograms();
    bool isHologramsContinuousOn() const;
    bool isWhiteLightOn() const;
    /// Whether the microscope is checking its readiness (between the end of an operation and idle;
    /// checkReadyExited tells the check's end). Any thread.
    bool isCheckingReady() const;
    /// Posted to the device thread, to the calibration helper there (none yet: nothing).
    void setWellplateUuid(const std::string& uuid);
    void setupAutofocusVolGenerator(const zv::AlgorithmSettings& settings, zv::VolumeGeneratorType type);
    void resetAutofocusVolGenerator();

    // --- Answered by the implementation, in this order ---------------------------------------
    virtual bool isConnected() const = 0;
    virtual bool isReady() const = 0;
    virtual bool isIdle() const = 0;
    virtual bool hasFluo() const = 0;
    /// Centre I, centre J, radius.
    virtual const std::array<double, 3>& bandPass() const = 0;
    virtual const std::array<double, 3>& fourierFilter() const = 0;
    virtual const double& fourierFilterApod() const = 0;
    virtual const double& waveLength() const = 0;
    virtual std::array<double, 2> cameraPixelSize() = 0;
    virtual const double& magnification() const = 0;
    virtual zv::MicroscopeDescription description() = 0;
    virtual calibration::CalibId latestCalibrationId() = 0;
    virtual double getWLGain() const = 0;
    virtual void updateAndSetWLGain(double gain) = 0;
    virtual std::array<zv::Vec2D, 2> gridscanMotionVectors() = 0;
    virtual bool hasDeviceAttached() = 0;
    virtual bool autofocusEnabled() const = 0;
    virtual bool hasHardwareAutofocus() const = 0;
    virtual bool hasGlobalCalibrationCapabilities() const = 0;
    virtual AutofocusLaserSettings hwafSettings() = 0;
    virtual AutofocusSensitivity hwafSensitivity() = 0;
    virtual std::chrono::duration<double, std::micro> getHwafExposure() = 0;
    virtual QFuture<void> calibrationFuture() = 0;
    /// The resets run on the device thread, whose futures they replace; the caller waits for them.
    virtual void resetCalibrationFuture() = 0;
    virtual QFuture<void> calibrationCheckFuture() = 0;
    virtual void resetCalibrationCheckFuture() = 0;
    virtual std::chrono::duration<double> minimalHoloshotDuration() = 0;
    /// The connection problems collected so far; the list is emptied.
    virtual std::vector<ZVError> popConnectionErrors() = 0;

public slots:
    virtual void resetDevices(bool moveToPark) = 0;
    virtual bool setFluoParameters(const zv::FluoParameters& params) = 0;
    virtual bool setFluoFilterConfiguration(const std::string& configName) = 0;
    virtual zv::devices::CapabilitiesDescription capabilities() = 0;
    virtual void onExit() = 0;

protected slots:
    virtual void configure(const zv::Configuration& configuration) = 0;

protected:
    virtual bool devicesReady() const = 0;

    explicit Morvane(const zv::appConfig::AppConfig& config);

    /// Connects a calibration procedure's signals: its start to onStart, its outcome and its
    /// failure to the facade's handling, its abort to calibrationEvents.
    void connectCalibration(state::Calibration* calibrationState,
                            const std::function<void(calibration::CalibId)>& onStart);

public:
    CalibrationEvents calibrationEvents;

private:
    MorvaneInfo m_info;

protected:
    // Set on the device thread, read from any.
    std::atomic<bool> m_configured{false};
    std::string m_serialNumber;
    bool m_compatible = true;
    Morvane_P* d = nullptr;
    std::shared_ptr<ICalibrationHelper> m_calibrationHelper;

signals:
    void capabilitiesChanged(const zv::devices::CapabilitiesDescription& capabilities) const;
    void microscopeDescriptionChanged(const zv::MicroscopeDescription& description) const;
    void idleEntered() const;
    void checkReadyExited() const;
    void connectionLost(const ZVError& error);
    void unexpectedError(const ZVError& error);
    void configurationError(const ZVError& error);
    void dacTuningDone();
    void autofocusDone();
    void autofocusSuccess() const;
    void autofocusError();
    void newFocusQuality(zv::FocusQuality quality);
    void fullHoloSet();
    void progress(int value, const QString& title, const QString& text, bool done);
    void exited();
    void newHologram(const zv::PlaneData<unsigned char>& hologram);
    void newFluoImage(const zv::FluoParameters& parameters, const zv::PlaneData<unsigned char>& image);
    void newWhiteLightImage(const zv::PlaneData<unsigned char>& image);
    void newHardwareAutofocusImage(const zv::devices::AutofocusSensitivity& sensitivity, std::size_t iteration,
                                   const zv::PlaneData<unsigned char>& image);
    void newHardwareAutofocusRawImage(const zv::PlaneData<unsigned char>& image);
    void newSensitivityCalibrationImage(zv::DistanceMicrometres relativeZ, const zv::PlaneData<unsigned char>& image);
    void onDevelData(const zv::devices::DevelData& data);
    void whiteLightStarted();
    void whiteLightStopped();
    void fluoShotStarted();
    void fluoShotStopped();
    void fluoContinuousStarted();
    void fluoContinuousStopped();
    void hardwareAutofocusShotStarted();
    void hardwareAutofocusShotStopped();
    void sensitivityCalibrationStarted();
    void sensitivityCalibrationStopped();
    void sensitivityCalibrationSuccess(double sensitivity, const std::array<double, 2>& axis);
    void hologramSingleSetStarted();
    void hologramSingleSetStopped();
    void hologramContinuousStarted();
    void hologramContinuousStopped();
    void updateMotorisedStagePresence(bool present);
    void motorisedStageDisconnected();
    void stageMovementStarted();
    void stageMovementStopped();
    void stageMovementBlocked();
    void stageMovementAllowed();
    void movementNotAllowed();

private slots:
    void onCalibrationFinished(zv::devices::calibration::CalibId id, zv::CalibrationQuality quality);
    void onCalibrationError(bool lostConnection, const ZVError& error);

private:
    void makeConnections();
    void checkConnection();
    /// On the device thread, for an operation whose state is not set up (no configuration was
    /// applied, or one without a camera): logs, tells the user through unexpectedError and emits
    /// ended, as a run that failed ends; true then, and the operation must not start.
    bool refusedWithoutSetUp(bool setUp, const std::string& name, void (Morvane::*ended)());
    zv::DistanceMicrometres focusOffset(const std::string& key) const;
    /// Posts a stage move that runs only where a translation is possible.
    void postStageMove(std::function<void()> move);
};

} // namespace zv::devices
