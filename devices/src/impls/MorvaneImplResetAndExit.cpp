/*
 * Brings the hardware to rest, releases it, and gives other classes access to the parts.
 * resetDevices switches off whatever is ready; onExit calls it first, then drops the device
 * objects and shuts down the state machine. The ensure methods throw when a part is missing,
 * whereas the plain accessors may return null, so code that dereferences an accessor's result
 * needs the matching check before it. Progress events posted to this object leave it as a signal.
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

// --- Reset, exit, events -------------------------------------------------------------------

void MorvaneImpl::resetDevices(bool moveToPark)
{
    // Devices that are absent or not ready are skipped, so this can be called on a partly
    // connected instrument.
    if (m_control && m_control->isReady()) {
        // The light sources go off before the arm moves. If the unit is lost midway, the catcher
        // ends this block and the camera and the fluo module below still get their turn.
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
    // Raised before any device is touched, so that a procedure still under way can see it and give
    // up.
    d->abortRequested = true;
    // Has to come before the pointers below are released, since it works through them; true also
    // sends the arm to its park position.
    resetDevices(true);
    // The helper holds the camera and the control unit.
    m_calibrationHelper.reset();
    m_camera.reset();
    m_fluo.reset();
    m_hasHardwareAutofocus = false;
    m_hasGlobalCalibrationCapabilities = false;
    m_control.reset();
    // Does not wait for the device thread: it is told to quit here, and the destructor of
    // Morvane_P waits for it and deletes it.
    d->shutdown(false);
}

void MorvaneImpl::customEvent(QEvent* event)
{
    devicesLog()->trace("{}:{} Morvane::customEvent: {}", ZV_HERE, static_cast<int>(event->type()));
    event->accept();
    // The cast below is unchecked, so this comparison of types is what makes it valid. Other
    // events are accepted and otherwise ignored.
    if (event->type() == zv::ProgressEvent::type()) {
        const auto* progressEvent = static_cast<const zv::ProgressEvent*>(event);
        emit progress(progressEvent->progress(), progressEvent->title(), progressEvent->message(),
                      progressEvent->isAbortable());
    }
}

void MorvaneImpl::setCameraCapture(bool on)
{
    // A call without a camera is treated as a misuse and throws a LogicError, where ensureCamera
    // throws a RuntimeError for a device that is not there yet.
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
    // The pointer is not owning: it is null when no camera is held, and one kept from earlier must
    // not be used after onExit.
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
    // The caller becomes a co-owner: keeping the pointer prolongs the life of the helper, and of
    // the devices it holds, past the release in onExit.
    return m_calibrationHelper;
}

const zv::Configuration& MorvaneImpl::config() const
{
    return m_config;
}

} // namespace zv::devices
