#include "devices/impls/MorvaneImpl.h"

#include "DevicesLog.h"
#include "MorvaneImplDeviceThread.h"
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
#include <foundation/CallOn.h>
#include <foundation/DateTime.h>
#include <foundation/ThreadUtils.h>
#include <foundation/WaitServingEvents.h>
#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <zvtools/Events.h>
#include <zvtools/Exception.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFuture>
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
        // Waited for from before the thread is asked whether it runs: an end in between is seen.
        const QFuture<void> threadEnded = nextEmission(d->thread, &QThread::finished);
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
            const QFuture<void> handedBack = callOn(this, [this, caller, handOver] {
                std::lock_guard lock(handOver->mutex);
                if (handOver->abandoned) {
                    return;
                }
                // The object goes back to be destroyed: its watchdogs and the machine's timers
                // have nothing left to time, and cross threads only when stopped.
                stopTimersOfTree(*this);
                moveDevicesTo(caller);
                zv::safeMoveToThread(this, caller);
            });
            waitServingEvents(firstOf(std::nullopt, handedBack, threadEnded), Morvane_P::ANSWER_WAIT);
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

} // namespace zv::devices
