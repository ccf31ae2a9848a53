#include "devices/impls/MorvaneImpl.h"

#include "devices/ConfigurationProvider.h"
#include "devices/DevicesMetaTypes.h"
#include "devices/LogAndThrow.h"
#include "devices/UserErrors.h"
#include "devices/impls/CalibrationHelper.h"
#include "devices/impls/CalibrationsManager.h"
#include "devices/impls/Morvane_P.h"
#include "devices/state/FluoContinuous.h"
#include "devices/state/FluoOne.h"
#include "devices/state/HoloContinuous.h"
#include "devices/state/WhiteLight.h"
#include "devices/state/calibration/CalibrationCheckingState.h"
#include "devices/state/calibration/CalibrationFromExisting.h"
#include "devices/state/calibration/FullCalibrationState.h"
#include "devices/utils/MorvaneDatabase.h"

#include <hardware/DeviceEvents.h>
#include <hardware/camera/CameraErrors.h>
#include <hardware/control/IControlFluo.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/factory/DeviceFactories.h>
#include <hardware/stage/StageConfiguration.h>

#include <definitions/CameraSettings.h>
#include <definitions/sarnik/appsettings.h>
#include <foundation/DateTime.h>
#include <foundation/ThreadUtils.h>
#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <zvtools/Events.h>
#include <zvtools/Exception.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <optional>
#include <mutex>

namespace zv::devices {

namespace {

using namespace std::chrono_literals;

// Timing of the control unit's serial transactions: the keep-alive ping's time-out and period.
constexpr auto pingTimeout = 100ms;
constexpr auto pingPeriod = 100ms;
// How long a caller on another thread waits for the device thread's answer, and how long the
// destructor waits for the device thread to hand the object back.
constexpr auto answerWait = 2000ms;

auto devicesLog()
{
    return zv::logger::getLogger("Devices");
}

/// Stops every timer of root and of its descendants; called on their thread. A running timer does
/// not cross threads with its object at once: the new thread registers it again only when it
/// handles the move, after the events already queued for the object. One of those events that
/// stops the timer (a state the machine leaves) frees its id before that registration, which then
/// leaves the timer registered under an id nobody owns: it outlives its object and fires into
/// freed memory once the id serves another timer.
void stopTimersOfTree(QObject& root)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) {
        return;
    }
    QList<QObject*> objects = root.findChildren<QObject*>();
    objects.prepend(&root);
    for (QObject* object : objects) {
        if (auto* timer = qobject_cast<QTimer*>(object)) {
            timer->stop();
        }
        for (const QAbstractEventDispatcher::TimerInfo& timer : dispatcher->registeredTimers(object)) {
            object->killTimer(timer.timerId);
        }
    }
}

std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

AutofocusLaserSettings laserSettingsOf(const zv::CalibrationConfiguration& calibration)
{
    AutofocusLaserSettings settings;
    settings.nbShots = calibration.nbShots;
    settings.gaussianBlurSigmaX = calibration.gaussianBlurSigma[0];
    settings.gaussianBlurSigmaY = calibration.gaussianBlurSigma[1];
    settings.minSpotDiameter = calibration.minSpotDiameter;
    settings.minSpotIntensity = calibration.minSpotIntensity;
    settings.maxIterations = calibration.maxIterations;
    settings.minStageDisplacement = calibration.minStageDisplacement;
    settings.step = calibration.sensitivityStep;
    settings.range = calibration.sensitivityRange;
    settings.maxSpotOffsetX = calibration.maxSpotOffset[0];
    settings.maxSpotOffsetY = calibration.maxSpotOffset[1];
    settings.minDetectedSpots = calibration.minDetectedSpots;
    settings.maxAvgResidual = calibration.maxAvgResidual;
    settings.maxSensitivityVariation = calibration.maxSensitivityVariation;
    return settings;
}

AutofocusSensitivity sensitivityOf(const zv::CalibrationConfiguration& calibration)
{
    AutofocusSensitivity sensitivity;
    sensitivity.sensitivity = calibration.sensitivity;
    sensitivity.axisX = calibration.sensitivityAxis[0];
    sensitivity.axisY = calibration.sensitivityAxis[1];
    sensitivity.tm5X = calibration.tm5[0];
    sensitivity.tm5Y = calibration.tm5[1];
    sensitivity.tm6X = calibration.tm6[0];
    sensitivity.tm6Y = calibration.tm6[1];
    return sensitivity;
}

} // namespace

MorvaneImpl::MorvaneImpl(std::unique_ptr<ConfigurationProvider> configurationProvider,
                         const zv::appConfig::AppConfig& config, const std::set<zv::ZvModel>& acceptedModels,
                         std::shared_ptr<MorvaneDatabase> database)
    : Morvane(config), m_configurationProvider(std::move(configurationProvider)), m_database(std::move(database))
{
    zv::registerDevicesMetaTypes();
    const zv::appConfig::AcquisitionConfig acquisition = config.acquisition;

    m_fluo = createFluoDevice(*d->running);
    m_control = createZVControlDevice(*d->running, acquisition, acceptedModels, pingTimeout, pingPeriod);
    try {
        m_camera = createCameraDevice(*d->running, acquisition);
    } catch (const CameraUSB2Error&) {
        m_connectionErrors.push_back(CameraUsb2Connection());
        devicesLog()->warn("{}:{} Camera connected as USB2", ZV_HERE);
    } catch (const CameraConnectionError&) {
        m_connectionErrors.push_back(CameraNotFound());
        devicesLog()->warn("{}:{} Camera not connected", ZV_HERE);
    }

    if (m_control) {
        connectControlEvents();
    } else {
        devicesLog()->warn("{}:{} No ZV connected", ZV_HERE);
        m_connectionErrors.push_back(ControlConnectionFailure());
    }
    if (m_fluo) {
        connectFluoEvents();
    } else {
        devicesLog()->info("{}:{} No fluo module connected", ZV_HERE);
    }
    if (m_camera) {
        connectCameraEvents();
    }
    if (d->stage) {
        connectStageEvents();
    } else {
        devicesLog()->info("{}:{} No motorised stage connected", ZV_HERE);
    }

    d->setupStateMachine();
    devicesLog()->debug("{}:{} Morvane: ZV-K7 calibration routine creation.", ZV_HERE);
    connect(d->thread, &QThread::finished, this, &Morvane::exited);
    connectProvider();
    connectCalibrationProcedures();

    if (m_control && m_camera) {
        connectCalibFromExistingStates();
        connectWhiteLightStates();
        if (m_fluo) {
            connectFluoShotState();
            connectFluoContinuousStates();
        }
        connectHoloOneStates();
        connectHoloContinuousStates();
        if (d->stage) {
            connectAutofocusStates();
        }
        devicesLog()->debug("{}:{} Operations wired (fluo={}, stage={})", ZV_HERE, m_fluo != nullptr,
                            d->stage != nullptr);
    }

    moveToDeviceThread();
    d->startStateMachine();
}

MorvaneImpl::~MorvaneImpl()
{
    if (QCoreApplication::instance() != nullptr && d->thread != nullptr) {
        d->abortRequested = true;
        if (d->calibrationWatcher.isRunning()) {
            try {
                d->calibrationWatcher.future().waitForFinished();
            } catch (...) {
            }
        }
        QThread* caller = QThread::currentThread();
        if (caller != d->thread && d->thread->isRunning()) {
            // The device thread hands this object (and the devices' objects) back before it ends.
            // A device thread held up past the wait is stopped by the shutdown below; the hand-over
            // that comes too late then finds the wait abandoned and does nothing.
            struct HandOver
            {
                std::mutex mutex;
                bool abandoned = false;
            };
            auto handOver = std::make_shared<HandOver>();
            QEventLoop loop;
            QEventLoop* waiting = &loop;
            QTimer::singleShot(0, this, [this, caller, handOver, waiting] {
                std::lock_guard lock(handOver->mutex);
                if (handOver->abandoned) {
                    return;
                }
                // The object goes back to be destroyed: its watchdogs and the machine's timers
                // have nothing left to time, and cross threads only when stopped.
                stopTimersOfTree(*this);
                moveDevicesTo(caller);
                zv::safeMoveToThread(this, caller);
                QMetaObject::invokeMethod(waiting, &QEventLoop::quit, Qt::QueuedConnection);
            });
            connect(d->thread, &QThread::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(answerWait, &loop, &QEventLoop::quit);
            loop.exec();
            std::lock_guard lock(handOver->mutex);
            handOver->abandoned = true;
        }
        d->shutdown(true);
    }
    // The helper holds the camera and the control unit, which go with this object.
    m_calibrationHelper.reset();
}

void MorvaneImpl::moveToDeviceThread()
{
    moveDevicesTo(d->thread);
    zv::safeMoveToThread(this, d->thread);
}

void MorvaneImpl::moveDevicesTo(QThread* thread)
{
    if (m_camera) {
        m_camera->moveToThread(thread);
    }
    if (m_control) {
        m_control->moveToThread(thread);
    }
    if (m_fluo) {
        m_fluo->moveToThread(thread);
    }
    if (d->stage) {
        d->stage->moveToThread(thread);
    }
}

// --- Device events ---------------------------------------------------------------------------

void MorvaneImpl::connectControlEvents()
{
    ZVControlDeviceEvents* events = &m_control->events();
    // Case 1: readiness, the loss of the unit, the arm's turns and stops run on the device thread;
    // the firmware's progress goes to the owner's MorvaneInfo (a receiver of its thread).
    connect(events, &DeviceEvents::ready, this, &MorvaneImpl::notifyDeviceIsReady);
    connect(events, &DeviceEvents::disconnected, this, [this] { emit d->disconnected(ControlDisconnection()); });
    connect(events, &ZVControlDeviceEvents::firmwareUpdating, &info(), &MorvaneInfo::firmwareUpdating);
    connect(events, &ZVControlDeviceEvents::fullTurn, d, &Morvane_P::armTurn);
    connect(events, &ZVControlDeviceEvents::armStopped, d, &Morvane_P::armStopped);
    // Case 3: a failed firmware load is announced at once.
    connect(
        events, &ZVControlDeviceEvents::firmwareLoadingError, events,
        [this] {
            emit info().firmwareUpdating(false);
            emit info().firmwareUpdateFailed(FirmwareUpdateFailure());
        },
        Qt::DirectConnection);
    // Case 2: the handler reads the devices and writes the identity.
    connect(
        events, &ZVControlDeviceEvents::connectedToDevice, events,
        [this](const QString& serialNumber, bool compatible) {
            d->runOnDeviceThread([this, serialNumber, compatible] { onConnectedToDevice(serialNumber, compatible); });
        },
        Qt::DirectConnection);
}

void MorvaneImpl::connectFluoEvents()
{
    DeviceEvents* events = m_fluo->events();
    // Case 1.
    connect(events, &DeviceEvents::ready, this, &MorvaneImpl::notifyDeviceIsReady);
    connect(events, &DeviceEvents::disconnected, this, [this] { emit d->disconnected(FluoDisconnection()); });
}

void MorvaneImpl::connectCameraEvents()
{
    CameraDeviceEvents* events = &m_camera->events();
    // Case 1: readiness, and the grab's start and stop for the states that wait on them.
    connect(events, &DeviceEvents::ready, this, &MorvaneImpl::notifyDeviceIsReady);
    connect(events, &CameraDeviceEvents::grabStarted, d->fluoShot, &state::FluoOne::cameraStarted);
    connect(events, &CameraDeviceEvents::grabStopped, d->fluoShot, &state::FluoOne::cameraStopped);
    connect(events, &CameraDeviceEvents::grabStarted, d->fluoContinuous, &state::FluoContinuous::cameraStarted);
    connect(events, &CameraDeviceEvents::grabStarted, d->holoContinuous, &state::HoloContinuous::cameraStarted);
    connect(events, &CameraDeviceEvents::grabStarted, d->whiteLight, &state::WhiteLight::cameraStarted);
    // Case 3: the loss of the camera is announced at once.
    connect(
        events, &DeviceEvents::disconnected, events, [this] { emit d->disconnected(CameraDisconnection()); },
        Qt::DirectConnection);
}

void MorvaneImpl::connectStageEvents()
{
    MotorisedStageDeviceEvents* events = d->stage->events();
    // Case 1.
    connect(events, &DeviceEvents::ready, this, &MorvaneImpl::notifyDeviceIsReady);
    // Case 3: the loss of the stage is announced at once.
    connect(
        events, &DeviceEvents::disconnected, events, [this] { emit d->disconnected(StageDisconnection()); },
        Qt::DirectConnection);
}

void MorvaneImpl::connectProvider()
{
    connect(m_configurationProvider.get(), &ConfigurationProvider::configurationFound, this, &MorvaneImpl::configure);
    connect(
        m_configurationProvider.get(), &ConfigurationProvider::configurationNotFound, this,
        [this] { onConfigurationNotFound(); }, Qt::DirectConnection);
}

void MorvaneImpl::connectCalibrationProcedures()
{
    connectCalibration(d->fullCalibration, [](calibration::CalibId) {});
    connect(d->fullCalibration, &state::Calibration::askForWhiteLight, this,
            &MorvaneImpl::takeWhiteLightForFullCalibration);
    connectCalibration(d->calibrationChecking, [this](calibration::CalibId id) {
        const std::shared_ptr<ICalibrationHelper> helper = m_calibrationHelper;
        if (!helper) {
            devicesLog()->error("{}:{} Calibration check requested before any configuration", ZV_HERE);
            return;
        }
        // The check drives the camera and the control unit: it runs on the device thread, after
        // the transition that announced it.
        QTimer::singleShot(0, this, [this, helper, id] {
            d->runOnDeviceThread([helper, id] {
                try {
                    helper->calibrated(id);
                } catch (const zv::RuntimeError& error) {
                    devicesLog()->warn("{}:{} Calibration check failed: {}", ZV_HERE, error.what());
                }
            });
        });
        QFutureInterface<void>* check = helper->calibrationCheckFutureInterface();
        if (check != m_watchedCheck) {
            m_watchedCheck = check;
            d->calibrationWatcher.setFuture(check->future());
        }
    });
}

// --- Readiness ----------------------------------------------------------------------------

void MorvaneImpl::notifyDeviceIsReady()
{
    if (m_camera && !m_camera->isReady()) {
        devicesLog()->debug("{}:{} Camera is not yet ready", ZV_HERE);
        return;
    }
    if (m_control && !m_control->isReady()) {
        devicesLog()->debug("{}:{} Control is not yet ready", ZV_HERE);
        return;
    }
    if (m_fluo && !m_fluo->isReady()) {
        devicesLog()->debug("{}:{} Fluo is not yet ready", ZV_HERE);
        return;
    }
    if (d->stage && !d->stage->isReady()) {
        devicesLog()->debug("{}:{} Stage is not yet ready", ZV_HERE);
        return;
    }
    devicesLog()->debug("{}:{} All connected devices are ready (camera={}, control={}, fluo={}, stage={})", ZV_HERE,
                        m_camera != nullptr, m_control != nullptr, m_fluo != nullptr, d->stage != nullptr);
    emit d->zvReady();
    const CapabilitiesDescription current = capabilities();
    emit capabilitiesChanged(current);
    emit microscopeDescriptionChanged(description());

    const std::string model = current.model().value();
    QTimer::singleShot(0, this, [this, model] {
        if (m_database) {
            m_database->setMicroscopeInfo({m_serialNumber, model, zv::dateTimeToIsoString(zv::currentDateTime())});
        }
    });
}

bool MorvaneImpl::isConnected() const
{
    if (!m_control || !m_control->isReady()) {
        devicesLog()->trace("{}:{} Cannot communicate with control unit.", ZV_HERE);
        return false;
    }
    if (!m_camera || !m_camera->isReady()) {
        devicesLog()->error("{}:{} Cannot connect to camera.", ZV_HERE);
        return false;
    }
    return !m_fluo || m_fluo->isReady();
}

bool MorvaneImpl::devicesReady() const
{
    return m_configured && m_control && m_control->isReady() && m_camera && m_camera->isReady()
           && (!m_fluo || m_fluo->isReady()) && (!d->stage || d->stage->isReady());
}

bool MorvaneImpl::isReady() const
{
    return devicesReady() && !d->isStateActive(d->connecting) && !d->isStateActive(d->checkReady)
           && !d->isStateActive(d->exiting);
}

bool MorvaneImpl::isIdle() const
{
    return d->isStateActive(d->idle);
}

bool MorvaneImpl::hasDeviceAttached()
{
    return m_control != nullptr;
}

std::vector<ZVError> MorvaneImpl::popConnectionErrors()
{
    std::vector<ZVError> errors;
    errors.swap(m_connectionErrors);
    return errors;
}

// --- Reset, exit, events -------------------------------------------------------------------

void MorvaneImpl::resetDevices(bool moveToPark)
{
    if (m_control && m_control->isReady()) {
        d->catcher.run([this, moveToPark] {
            m_control->laser().setLaser(0);
            m_control->setWhiteLight(false);
            m_control->fluo().setFluo(false);
            if (moveToPark) {
                m_control->arm().moveRelativeToPark(0);
            }
        });
    }
    if (m_camera && m_camera->isReady()) {
        setCameraCapture(false);
    }
    if (m_fluo && m_fluo->isReady()) {
        d->catcher.run([this] { m_fluo->switchOff(); });
    }
}

void MorvaneImpl::onExit()
{
    d->abortRequested = true;
    resetDevices(true);
    // The helper holds the camera and the control unit.
    m_calibrationHelper.reset();
    m_camera.reset();
    m_fluo.reset();
    m_hasHardwareAutofocus = false;
    m_hasGlobalCalibrationCapabilities = false;
    m_control.reset();
    d->shutdown(false);
}

void MorvaneImpl::customEvent(QEvent* event)
{
    devicesLog()->trace("{}:{} Morvane::customEvent: {}", ZV_HERE, static_cast<int>(event->type()));
    event->accept();
    if (event->type() == zv::ProgressEvent::type()) {
        const auto* progressEvent = static_cast<const zv::ProgressEvent*>(event);
        emit progress(progressEvent->progress(), progressEvent->title(), progressEvent->message(),
                      progressEvent->isAbortable());
    }
}

void MorvaneImpl::setCameraCapture(bool on)
{
    if (!m_camera) {
        logAndThrow<zv::LogicError>(ZV_HERE, "Camera cannot be controlled, camera_ has not been initialized.");
    }
    m_camera->setCapture(on);
}

void MorvaneImpl::ensureCamera() const
{
    if (!m_camera) {
        logAndThrow<zv::RuntimeError>(ZV_HERE, "The camera is not ready.");
    }
}

void MorvaneImpl::ensureMicroscope() const
{
    if (!m_control) {
        logAndThrow<zv::RuntimeError>(ZV_HERE, "The microscope is not ready.");
    }
}

void MorvaneImpl::ensureFluoDevice() const
{
    if (!m_fluo) {
        logAndThrow<zv::RuntimeError>(ZV_HERE, "The fluo device is not ready.");
    }
}

ICameraDevice* MorvaneImpl::camera() const
{
    return m_camera.get();
}

IZVControlDevice* MorvaneImpl::control() const
{
    return m_control.get();
}

IMotorisedStageDevice* MorvaneImpl::stage() const
{
    return d->stage.get();
}

Morvane_P& MorvaneImpl::states() const
{
    return *d;
}

std::shared_ptr<ICalibrationHelper> MorvaneImpl::calibrationHelper() const
{
    return m_calibrationHelper;
}

const zv::Configuration& MorvaneImpl::config() const
{
    return m_config;
}

// --- Identification and configuration -------------------------------------------------------

void MorvaneImpl::onConnectedToDevice(const QString& serialNumber, bool compatible)
{
    const std::string reported = serialNumber.toStdString();
    // Another instrument on the same port must not run with the optics and the calibration of the
    // one configured before it.
    if (m_configured && upperCase(reported) != m_configuredSerial) {
        devicesLog()->warn("{}:{} Instrument {} replaces {}: its configuration is requested", ZV_HERE, reported,
                           m_configuredSerial);
        m_configured = false;
        m_calibrationHelper.reset();
    }
    m_serialNumber = reported;
    m_compatible = compatible;
    if (m_control) {
        const ZvModel model = m_control->info().model;
        m_hasHardwareAutofocus = zv::hasHardwareAutofocus(model);
        m_hasGlobalCalibrationCapabilities = zv::hasGlobalCalibrationCapabilities(model);
    }
    if (compatible) {
        loadCalibConfig(m_serialNumber);
    }
    m_serialNumber = upperCase(m_serialNumber);
    emit capabilitiesChanged(capabilities());
}

void MorvaneImpl::loadCalibConfig(const std::string& serial) const
{
    devicesLog()->info("{}:{} ZV SERIAL NUMBER: {}", ZV_HERE, serial);
    // The provider runs on the unit's reporting path: a failure of its own must reach the user as
    // a missing configuration rather than end the thread.
    try {
        m_configurationProvider->configurationRequested(QString::fromStdString(serial));
    } catch (const std::exception& error) {
        devicesLog()->error("{}:{} Configuration request for {} failed: {}", ZV_HERE, serial, error.what());
        emit const_cast<MorvaneImpl*>(this)->configurationError(ConfigurationMissing(upperCase(serial)));
    } catch (...) {
        devicesLog()->error("{}:{} Configuration request for {} failed", ZV_HERE, serial);
        emit const_cast<MorvaneImpl*>(this)->configurationError(ConfigurationMissing(upperCase(serial)));
    }
}

void MorvaneImpl::onConfigurationNotFound()
{
    // The stored serial number belongs to the device thread.
    d->runOnDeviceThread([this] { emit configurationError(ConfigurationMissing(m_serialNumber)); });
}

void MorvaneImpl::configure(const zv::Configuration& configuration)
{
    if (m_configured) {
        return;
    }
    const std::string signatureState = configuration.signature.valid ? "valid" : "not valid";
    if (configuration.signature.valid) {
        devicesLog()->info("{}:{} Config signature {} is {}", ZV_HERE, configuration.signature.value, signatureState);
    } else {
        // Applied all the same (field service relies on it), but never silently.
        devicesLog()->warn("{}:{} Config signature {} is {}", ZV_HERE, configuration.signature.value, signatureState);
        emit info().unsignedConfigFile();
    }

    try {
        d->catcher.run([this, &configuration] {
            m_config = configuration;
            m_fourierFilter = {m_config.fourierFilterCY, m_config.fourierFilterCX, m_config.fourierFilterR};
            d->laserSettings = laserSettingsOf(m_config.calibration);
            d->sensitivity = sensitivityOf(m_config.calibration);
            d->sensitivityReference = d->sensitivity;
            if (m_control) {
                m_control->applyConfiguration(m_config);
            }
            if (d->stage) {
                d->stage->setConfiguration(StageConfiguration::of(m_config));
            }
            if (m_camera) {
                m_camera->configure(CameraSettings::fromConfiguration(m_config.whiteLightSettings),
                                    CameraSettings::fromConfiguration(m_config.calibrationSettings),
                                    CameraSettings::fromConfiguration(m_config.acquisitionSettings),
                                    CameraSettings::fromConfiguration(m_config.autofocusSettings));
                const double armFullSpeed = 1000.0 / static_cast<double>(d->armTurnTimeMsec);
                m_calibrationHelper = std::make_shared<CalibrationHelper>(m_camera.get(), m_control.get(), m_config,
                                                                          d->abortRequested, d->analyser, armFullSpeed);
                AutofocusType type = AutofocusType::None;
                if (d->autofocusEnabled) {
                    type = m_hasHardwareAutofocus ? AutofocusType::Hardware : AutofocusType::Software;
                }
                d->initializeAutofocus(m_calibrationHelper, static_cast<int>(type));
                d->fullCalibration->setupSubStates(m_calibrationHelper);
                d->calibrationChecking->setupSubStates(m_calibrationHelper);
                d->calibrationFromExisting->setupSubStates(m_calibrationHelper);
                if (m_hasHardwareAutofocus) {
                    const AutofocusLaserSettings& laser = d->laserSettings;
                    devicesLog()->info("{}:{} Device with HW Autofocus detected.", ZV_HERE);
                    devicesLog()->info(
                        "{}:{} Spot Detection: nbShots={}, gaussianBlurSigma=({},{}), minSpotDiameter={}, "
                        "minSpotIntensity={}",
                        ZV_HERE, laser.nbShots, laser.gaussianBlurSigmaX, laser.gaussianBlurSigmaY,
                        laser.minSpotDiameter, laser.minSpotIntensity);
                    devicesLog()->info("{}:{} Focus Finder: maxIterations={}, minStageDisplacement={}", ZV_HERE,
                                       laser.maxIterations, laser.minStageDisplacement);
                }
            }
            m_configuredSerial = upperCase(m_serialNumber);
            m_configured = true;
        });
    } catch (const std::exception& error) {
        // A slot lets nothing escape: the configuration stays unapplied and the next one is tried.
        d->reportUnexpected(error.what());
    }
}

zv::MicroscopeDescription MorvaneImpl::description()
{
    return askDeviceThread<zv::MicroscopeDescription>(
        [this] {
            if (!m_control) {
                return zv::MicroscopeDescription("", "", zv::VersionNumber(0, 0, 0, 0).str(true), 0);
            }
            const ZVControlInfo unit = m_control->info();
            return zv::MicroscopeDescription(unit.modelId, unit.serialNumber, unit.firmwareVersion.str(true),
                                             unit.electronicsRevision);
        },
        zv::MicroscopeDescription("", "", zv::VersionNumber(0, 0, 0, 0).str(true), 0), "the description");
}

zv::devices::CapabilitiesDescription MorvaneImpl::capabilities()
{
    const auto fallbackOf = [](bool compatible) {
        return CapabilitiesDescription("none", compatible, false, false, {}, "", false);
    };
    return askDeviceThread<CapabilitiesDescription>(
        [this, fallbackOf] {
            const CapabilitiesDescription fallback = fallbackOf(m_compatible);
            if (!m_compatible || !m_control || !m_control->isReady()) {
                return fallback;
            }
            return d->catcher.run<CapabilitiesDescription>(
                [this] {
                    bool fluoConnected = false;
                    std::string selected;
                    std::vector<FluoModuleConfiguration> available;
                    if (m_fluo) {
                        fluoConnected = m_fluo->isReady();
                        selected = m_fluo->configurationName();
                        for (const auto& [name, channels] : m_fluo->availableConfigurations()) {
                            available.emplace_back(name, channels);
                        }
                    }
                    const bool microscopeConnected = m_camera && m_camera->isReady();
                    const bool stageConnected = d->stage && d->stage->isReady();
                    return CapabilitiesDescription(
                        m_control->info().modelId, m_compatible, microscopeConnected, fluoConnected,
                        CapabilitiesDescription::AvailableFluoModuleConfigurations(available), selected,
                        stageConnected);
                },
                fallback);
        },
        fallbackOf(false), "the capabilities");
}

// --- Optical constants and settings --------------------------------------------------------

bool MorvaneImpl::hasFluo() const
{
    return m_fluo && m_fluo->isReady();
}

const std::array<double, 3>& MorvaneImpl::bandPass() const
{
    if (!m_calibrationHelper) {
        return m_noBandPass;
    }
    return m_calibrationHelper->bandPass();
}

const std::array<double, 3>& MorvaneImpl::fourierFilter() const
{
    return m_fourierFilter;
}

const double& MorvaneImpl::fourierFilterApod() const
{
    return m_config.fourierFilterApod;
}

const double& MorvaneImpl::waveLength() const
{
    return m_config.waveLength;
}

std::array<double, 2> MorvaneImpl::cameraPixelSize()
{
    return askDeviceThread<std::array<double, 2>>(
        [this]() -> std::array<double, 2> {
            if (!m_camera) {
                return {0.0, 0.0};
            }
            const auto size = m_camera->pixelSize();
            return {size.width().value().count(), size.height().value().count()};
        },
        {0.0, 0.0}, "the camera pixel size");
}

const double& MorvaneImpl::magnification() const
{
    return m_config.magnification;
}

calibration::CalibId MorvaneImpl::latestCalibrationId()
{
    // The helper's store keeps the identifiers; none is known before the first configuration.
    return askDeviceThread<calibration::CalibId>(
        [this] {
            return m_calibrationHelper ? m_calibrationHelper->calibrations().currentCalibId() : calibration::CalibId();
        },
        calibration::CalibId(), "the latest calibration identifier");
}

double MorvaneImpl::getWLGain() const
{
    return askDeviceThread<double>(
        [this] {
            if (!m_camera) {
                devicesLog()->error("{}:{} Camera not available.", ZV_HERE);
                return 0.0;
            }
            return m_camera->modeGain(CameraMode::WhiteLight);
        },
        0.0, "the white-light gain");
}

void MorvaneImpl::updateAndSetWLGain(double gain)
{
    d->runOnDeviceThread([this, gain] {
        if (!m_camera) {
            return;
        }
        m_camera->setModeGain(CameraMode::WhiteLight, gain);
        // The mode's settings reach the camera when the mode is set.
        m_camera->setMode(CameraMode::WhiteLight);
    });
}

std::array<zv::Vec2D, 2> MorvaneImpl::gridscanMotionVectors()
{
    return {m_config.gsXMotion, m_config.gsYMotion};
}

bool MorvaneImpl::autofocusEnabled() const
{
    return d->autofocusEnabled;
}

bool MorvaneImpl::hasHardwareAutofocus() const
{
    return m_hasHardwareAutofocus && autofocusEnabled();
}

bool MorvaneImpl::hasGlobalCalibrationCapabilities() const
{
    return m_hasGlobalCalibrationCapabilities;
}

AutofocusLaserSettings MorvaneImpl::hwafSettings()
{
    return askDeviceThread<AutofocusLaserSettings>([this] { return d->laserSettings; }, AutofocusLaserSettings(),
                                                   "the autofocus settings");
}

AutofocusSensitivity MorvaneImpl::hwafSensitivity()
{
    return askDeviceThread<AutofocusSensitivity>([this] { return d->sensitivity; }, AutofocusSensitivity(),
                                                 "the autofocus sensitivity");
}

std::chrono::duration<double, std::micro> MorvaneImpl::getHwafExposure()
{
    const double microseconds = askDeviceThread<double>(
        [this] {
            if (!m_camera) {
                devicesLog()->error("{}:{} Camera not available.", ZV_HERE);
                return 0.0;
            }
            return m_camera->modeExposure(CameraMode::HardwareAutofocus);
        },
        0.0, "the autofocus exposure");
    return std::chrono::duration<double, std::micro>(microseconds);
}

QFuture<void> MorvaneImpl::calibrationFuture()
{
    return m_calibrationHelper ? m_calibrationHelper->calibrationFutureInterface()->future() : QFuture<void>();
}

void MorvaneImpl::resetCalibrationFuture()
{
    if (m_calibrationHelper) {
        m_calibrationHelper->resetCalibrationFuture();
    }
}

QFuture<void> MorvaneImpl::calibrationCheckFuture()
{
    return m_calibrationHelper ? m_calibrationHelper->calibrationCheckFutureInterface()->future() : QFuture<void>();
}

void MorvaneImpl::resetCalibrationCheckFuture()
{
    if (m_calibrationHelper) {
        m_calibrationHelper->resetCalibrationCheckFuture();
    }
}

std::chrono::duration<double> MorvaneImpl::minimalHoloshotDuration()
{
    return std::chrono::duration<double>(static_cast<double>(d->armTurnTimeMsec) / 1000.0);
}

bool MorvaneImpl::setFluoParameters(const zv::FluoParameters& fluoParams)
{
    if (!m_fluo) {
        logAndThrow<zv::LogicError>(ZV_HERE, "Fluo module not connected.");
    }
    const double exposureMs = fluoParams.exposure().value().count() * 1000.0;
    devicesLog()->debug("{}:{} ch:{} exp:{} int:{} gain:{}", ZV_HERE, fluoParams.channel().value(), exposureMs,
                        fluoParams.intensity().value(), fluoParams.gain().value());
    const double periodMs = std::max(exposureMs + 1.0, 20.0);
    // The unit takes whole milliseconds, sent in microseconds.
    const auto periodUs = static_cast<std::int64_t>(periodMs) * 1000;
    const auto exposureUs = static_cast<std::int64_t>(exposureMs) * 1000;
    return askDeviceThread<bool>(
        [this, fluoParams, periodUs, exposureUs] {
            return d->catcher.run<bool>(
                [this, &fluoParams, periodUs, exposureUs] {
                    if (!m_fluo) {
                        return false;
                    }
                    m_fluo->select(fluoParams);
                    if (m_control) {
                        m_control->fluo().setFluoTrigger(periodUs, exposureUs);
                    }
                    if (m_camera) {
                        m_camera->setFluoParameters(fluoParams);
                    }
                    return true;
                },
                false);
        },
        false, "the fluorescence parameters");
}

bool MorvaneImpl::setFluoFilterConfiguration(const std::string& channels)
{
    return askDeviceThread<bool>(
        [this, channels] {
            if (!m_fluo) {
                devicesLog()->error("{}:{} No fluo module for the filter configuration {}", ZV_HERE, channels);
                return false;
            }
            return m_fluo->setConfiguration(channels, true);
        },
        false, "the filter configuration");
}

template <typename T>
T MorvaneImpl::askDeviceThread(const std::function<T()>& query, T fallback, const char* what) const
{
    // A device thread that is stopping (or held up) may never run the query.
    const std::optional<T> answer = zv::askThread<T>(
        [this](std::function<void()> call) { d->runOnDeviceThread(std::move(call)); }, query, answerWait,
        [what] { devicesLog()->warn("{}:{} No answer from the device thread for {}", ZV_HERE, what); });
    return answer ? *answer : fallback;
}

} // namespace zv::devices
