/*
 * Decides when the instrument counts as ready and announces it. notifyDeviceIsReady is a gate that
 * stays shut while a connected device is still starting; once open, it emits zvReady, which moves
 * the state machine on to idle, and then publishes the capabilities and the description. The
 * queries combine the device pointers with the state flags mirrored in Morvane_P. The fluo module
 * and the stage may be missing, whereas isConnected and devicesReady require the camera and the
 * control unit.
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

// --- Readiness ----------------------------------------------------------------------------

void MorvaneImpl::notifyDeviceIsReady()
{
    // An absent device does not hold up the others. One that is present but not ready ends the
    // call, so the method has to be called again when that device becomes ready.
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
    // Takes the machine from connecting or checkReady to idle; it is emitted before the
    // capabilities are gathered and published.
    emit d->zvReady();
    const CapabilitiesDescription current = capabilities();
    emit capabilitiesChanged(current);
    emit microscopeDescriptionChanged(description());

    // Copied out because the functor below runs after this method has returned, when current no
    // longer exists.
    const std::string model = current.model().value();
    // The zero timer puts the database write after the current event, and Qt drops it if this
    // object is destroyed first. The database pointer is tested at that later moment.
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
    // No fluo module counts as connected, a module that is not ready does not. The stage and
    // m_configured are not asked here, unlike in devicesReady.
    return !m_fluo || m_fluo->isReady();
}

bool MorvaneImpl::devicesReady() const
{
    return m_configured && m_control && m_control->isReady() && m_camera && m_camera->isReady()
           && (!m_fluo || m_fluo->isReady()) && (!d->stage || d->stage->isReady());
}

bool MorvaneImpl::isReady() const
{
    // Ready does not mean free: during a hologram shot with all devices ready this is true while
    // isIdle is false. Ask isIdle before starting an operation.
    return devicesReady() && !d->isStateActive(d->connecting) && !d->isStateActive(d->checkReady)
           && !d->isStateActive(d->exiting);
}

bool MorvaneImpl::isIdle() const
{
    return d->isStateActive(d->idle);
}

bool MorvaneImpl::hasDeviceAttached()
{
    // The control unit alone decides, and its existence is enough: it need not be ready.
    return m_control != nullptr;
}

std::vector<ZVError> MorvaneImpl::popConnectionErrors()
{
    std::vector<ZVError> errors;
    // The swap hands over the errors and empties the member in one step, so an error is returned
    // once; a second call gives an empty list until new errors arrive.
    errors.swap(m_connectionErrors);
    return errors;
}

} // namespace zv::devices
