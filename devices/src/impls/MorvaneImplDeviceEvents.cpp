/*
 * Connects the signals of the control unit, fluorescence module, camera, stage and configuration
 * provider to this object, to its private part d and to the operation states. A lost device is
 * reported through one shared signal, d->disconnected, whose argument type tells which device
 * went. The serial number reported by the control unit starts the identification, and the
 * provider's answer comes back to configure. Default connections run on the receiver's thread,
 * direct ones at once on the emitting thread. The methods that wire a device dereference it, so it
 * must exist before they are called.
 */
#include "devices/impls/MorvaneImpl.h"

#include "DevicesLog.h"
#include "devices/ConfigurationProvider.h"
#include "devices/DevicesMetaTypes.h"
#include "devices/LogAndThrow.h"
#include "devices/UserErrors.h"
#include "devices/impls/CalibrationHelper.h"
#include "devices/support/CalibrationsManager.h"
#include "impls/Morvane_P.h"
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
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <optional>
#include <mutex>

namespace zv::devices {

namespace {

using namespace std::chrono_literals;

} // namespace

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
            // The end of the update is announced before its failure, so a listener that shows
            // progress has closed it when the failure arrives.
            emit info().firmwareUpdating(false);
            emit info().firmwareUpdateFailed(FirmwareUpdateFailure());
        },
        Qt::DirectConnection);
    // Case 2: the handler reads the devices and writes the identity.
    connect(
        events, &ZVControlDeviceEvents::connectedToDevice, events,
        [this](const QString& serialNumber, bool compatible) {
            // The direct connection runs this lambda on the emitting thread, so it only queues the
            // work. The serial number is captured by value because the job may run after the
            // signal's argument is gone.
            d->runOnDeviceThread([this, serialNumber, compatible] { onConnectedToDevice(serialNumber, compatible); });
        },
        Qt::DirectConnection);
}

// Precondition: m_fluo is set. Both connections use the default type, so a lost module is reported
// from this object's thread, unlike the losses of the camera and the stage below.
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
    // The single shot listens to the stop as well as the start, because it waits for the camera to
    // stop before it has finished. The continuous states and white light are told only of the
    // start.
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

// Precondition: d->stage is set, as its events object is fetched without a test.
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

// A found configuration is applied on the thread this object lives on. The negative answer is
// taken directly on the provider's emitting thread, which suffices because onConfigurationNotFound
// only posts a job to the device thread.
void MorvaneImpl::connectProvider()
{
    connect(m_configurationProvider.get(), &ConfigurationProvider::configurationFound, this, &MorvaneImpl::configure);
    connect(
        m_configurationProvider.get(), &ConfigurationProvider::configurationNotFound, this,
        [this] { onConfigurationNotFound(); }, Qt::DirectConnection);
}

// Wires the full calibration and the calibration check. The full calibration needs no work per
// calibration id, hence its empty callback, but it asks this object for a white light image. The
// check gets a callback that starts the helper's check and watches its result.
void MorvaneImpl::connectCalibrationProcedures()
{
    connectCalibration(d->fullCalibration, [](calibration::CalibId) {});
    connect(d->fullCalibration, &state::Calibration::askForWhiteLight, this,
            &MorvaneImpl::takeWhiteLightForFullCalibration);
    connectCalibration(d->calibrationChecking, [this](calibration::CalibId id) {
        // The local copy shares ownership, so the helper stays alive until the queued check has
        // run, even if another instrument connects meanwhile and m_calibrationHelper is reset.
        const std::shared_ptr<ICalibrationHelper> helper = m_calibrationHelper;
        if (!helper) {
            // The helper is created by configure only when there is a camera, and dropped when
            // another instrument is identified, so it can be null here.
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
        // The watcher is attached again only when the interface differs from the one already
        // watched, as after configure has built a new helper. Repeated checks with the same helper
        // keep the existing watch.
        if (check != m_watchedCheck) {
            m_watchedCheck = check;
            d->calibrationWatcher.setFuture(check->future());
        }
    });
}

} // namespace zv::devices
