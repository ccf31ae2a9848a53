// The operation wiring of the microscope implementation: each operation state announces its steps
// and this side turns them into device commands, watchdogs and routed images. Everything here is
// connected once by the constructor and runs on the device thread afterwards (the stage's stop
// report excepted, which hands its work over).

#include "devices/impls/MorvaneImpl.h"

#include "DevicesLog.h"
#include "LaserSelections.h"
#include "devices/LogAndThrow.h"
#include "devices/UserErrors.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/ICalibrationError.h"
#include "devices/support/ICalibrationHelper.h"
#include "impls/Morvane_P.h"
#include "devices/state/AutofocusState2.h"
#include "devices/state/FluoContinuous.h"
#include "devices/state/FluoOne.h"
#include "devices/state/HardwareAutofocusSnapshotState.h"
#include "devices/state/HardwareAutofocusState.h"
#include "devices/state/HoloContinuous.h"
#include "devices/state/HoloOneState.h"
#include "devices/state/SensitivityCalibration.h"
#include "devices/state/WhiteLight.h"
#include "devices/state/calibration/CalibCheckState.h"
#include "devices/state/calibration/CalibrationFromExisting.h"
#include "devices/state/calibration/FullCalibrationState.h"
#include "devices/utils/IterativeTimer.h"

#include <hardware/DeviceEvents.h>
#include <hardware/Disconnection.h>
#include <hardware/camera/CameraMode.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlFluo.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>
#include <hardware/fluo/IFluoDevice.h>
#include <hardware/stage/IMotorisedStageDevice.h>

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <fmt/format.h>

#include <QAbstractState>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zv::devices {

namespace {

using namespace std::chrono_literals;

} // namespace

// Time allowed for an image to arrive after a burst. An exposure of 0.2 s gives 200 * 1.5 + 500 =
// 800 ms. Fractions are cut twice: 0.0333 s becomes 33 ms, then 549.5 becomes 549.
int MorvaneImpl::fluoTriggerIntervalMs(const zv::FluoParameters& parameters)
{
    // The exposure in whole milliseconds, half as long again, and a fixed margin.
    const auto exposureMs = static_cast<std::int64_t>(parameters.exposure().value().count() * 1000.0);
    return static_cast<int>(static_cast<double>(exposureMs) * 1.5 + 500.0);
}

// Wraps a handler in d->guarded first and in the catcher outside it, so the catcher also covers
// what the inner wrapper lets through. Handlers that send device commands go through here, since
// an exception must not leave a slot.
std::function<void()> MorvaneImpl::guard(std::function<void()> handler)
{
    return d->catcher.wrap(d->guarded(std::move(handler)));
}

// Runs next after a pause without blocking the device thread, provided the state was not left in
// between. With a pause of 100 ms, an exit at 40 ms sets the flag and next is dropped. The flag
// stays set if the state is entered again before the pause ends, so an old step cannot act in a
// new run.
void MorvaneImpl::continueInState(QAbstractState* state, std::chrono::milliseconds pause, std::function<void()> next)
{
    // Both the exit and the pause's end come on the device thread.
    auto left = std::make_shared<bool>(false);
    // The connection is kept in shared storage so that the timer's lambda can remove it; otherwise
    // each pause would leave one more listener on the state.
    auto watch =
        std::make_shared<QMetaObject::Connection>(connect(state, &QAbstractState::exited, d, [left] { *left = true; }));
    QTimer::singleShot(pause, d, guard([this, left, watch, next = std::move(next)] {
                           // Removed before the test, so that an abandoned step drops its listener
                           // too.
                           disconnect(*watch);
                           // The devices are tested again because they may have gone during the
                           // pause, and next uses them without tests of its own.
                           if (*left || !m_control || !m_camera) {
                               return;
                           }
                           next();
                       }));
}

// Creates a single-shot timer owned by this object. The watchdogs report through the same signal,
// which does not say which one ran out, so a handler must stop the watchdog of a finished phase
// before the next phase relies on its own.
QTimer* MorvaneImpl::makeWatchdog()
{
    auto* watchdog = new QTimer(this);
    watchdog->setSingleShot(true);
    connect(watchdog, &QTimer::timeout, d, &Morvane_P::unexpectedTimeOut);
    return watchdog;
}

// The move is passed as a function because the timer issues it and may issue it again. It must
// therefore bear repetition, as a move to a fixed position does. The control unit must be present,
// since its arm supplies the interval.
void MorvaneImpl::startArmWatchdog(IterativeTimer* watchdog, std::function<void()> move)
{
    const auto interval = static_cast<int>(m_control->arm().armToPositionTimeout().count());
    // The repeat is called by the timer, outside any handler: a device lost then must be caught
    // there too.
    watchdog->runFuncAndStartTimer(interval, 2, guard(std::move(move)));
}

// --- White light ------------------------------------------------------------------------------

void MorvaneImpl::connectWhiteLightStates()
{
    // The phases follow one another: initialise switches the lamp on and parks the arm,
    // initialiseCamera starts the capture, acquire routes the images, and the exit undoes all of
    // it. The arm watchdog covers the first phase and the camera watchdog the second.
    ensureMicroscope();
    ensureCamera();
    state::WhiteLight* state = d->whiteLight;
    auto* armWatchdog = new IterativeTimer(this);
    connect(armWatchdog, &IterativeTimer::timeout, d, &Morvane_P::unexpectedTimeOut);
    QTimer* cameraWatchdog = makeWatchdog();

    connect(state, &state::WhiteLight::initialise, this, guard([this, armWatchdog] {
                devicesLog()->debug("{}:{} intitialize WL", ZV_HERE);
                m_control->setWhiteLight(true);
                m_camera->setMode(CameraMode::WhiteLight);
                // Started last, so that a failure of the lamp or of the camera mode leaves no
                // watchdog running.
                startArmWatchdog(armWatchdog, [this] { m_control->arm().moveRelativeToPark(0); });
            }));
    connect(state, &state::WhiteLight::initialiseCamera, this, guard([this, armWatchdog, cameraWatchdog] {
                // The arm has arrived. Its watchdog stops before the camera's starts, because an
                // expiry of either would look the same to the state.
                armWatchdog->stop();
                setCameraCapture(true);
                cameraWatchdog->start(d->cameraCaptureTimeoutMs);
            }));
    connect(state, &state::WhiteLight::acquire, this, [this, cameraWatchdog] {
        devicesLog()->debug("{}:{} acquire WL", ZV_HERE);
        cameraWatchdog->stop();
        // The unique connection keeps a repeated acquire from delivering each image twice. It
        // works here because the slot is a member function; Qt cannot detect duplicates of
        // lambdas.
        connect(&m_camera->events(), &CameraDeviceEvents::newImage, this, &Morvane::newWhiteLightImage,
                Qt::UniqueConnection);
    });
    connect(state, &QState::exited, this, guard([this, armWatchdog, cameraWatchdog] {
                devicesLog()->debug("{}:{} exit WL", ZV_HERE);
                // Left by a lost device the arm watchdog may still run; it must not expire into the
                // next operation.
                armWatchdog->stop();
                // Routing ends before the capture is switched off, so late images are not
                // forwarded after the operation.
                disconnect(&m_camera->events(), &CameraDeviceEvents::newImage, this, &Morvane::newWhiteLightImage);
                // Each device is tested separately: the state may be left because one was lost,
                // and the other still has to be switched off.
                if (m_control->isReady()) {
                    m_control->setWhiteLight(false);
                }
                if (m_camera->isReady()) {
                    setCameraCapture(false);
                }
                cameraWatchdog->stop();
            }));
    connect(state, &state::WhiteLight::exitArmError, this, [this] { emit unexpectedError(ScanningHeadTimeout()); });
    connect(state, &state::WhiteLight::exitCameraError, this, [this] { emit unexpectedError(CameraTimeout()); });
}

// --- Fluorescence shot ------------------------------------------------------------------------

void MorvaneImpl::connectFluoShotState()
{
    // What the handlers of one shot share; every shot reuses it.
    struct Shot
    {
        // The handle of the image connection is kept because a connection to a lambda can only be
        // removed through it.
        QMetaObject::Connection images;
        // The parameters in force when the image arrived, kept beside it so that both are sent out
        // together.
        std::optional<zv::FluoParameters> parameters;
        zv::PlaneData<unsigned char> image;
        // Number of bursts sent again in the current shot; the first burst is not counted.
        std::uint64_t retries = 0;
    };
    // Shared ownership keeps this block alive after the method returns, for as long as one of the
    // connected handlers holds it.
    auto shot = std::make_shared<Shot>();
    state::FluoOne* state = d->fluoShot;
    QTimer* watchdog = makeWatchdog();

    connect(state, &state::FluoOne::initialise, this, guard([this, shot] {
                // Each shot gets its own retries, whatever the previous one ended with.
                shot->retries = 0;
                // When the parameters cannot be set the sequence stops here: no beam is touched
                // and d->fluoContinuousReady is not emitted.
                if (!setFluoParameters(d->fluoParameters)) {
                    return;
                }
                m_control->laser().setLaser(noLaser);
                m_control->laser().setObjectBeam(false);
                m_control->laser().setReferenceBeam(false);
                // The beams go dark before the camera changes mode.
                continueInState(d->fluoShot, 100ms, [this] {
                    // Two pauses are chained: 100 ms after the beams go dark the mode changes, and
                    // 50 ms later the state is told that it may go on. Leaving the state during
                    // either pause drops the rest.
                    m_camera->setMode(CameraMode::Fluorescence);
                    continueInState(d->fluoShot, 50ms, [this] { emit d->fluoContinuousReady(); });
                });
            }));
    connect(state, &state::FluoOne::startAcquiring, this, [this, shot, watchdog] {
        // Removes a routing left from an earlier entry, which would otherwise handle each image a
        // second time.
        if (shot->images) {
            disconnect(shot->images);
        }
        shot->images = connect(&m_camera->events(), &CameraDeviceEvents::newImage, this,
                               [this, shot](const zv::PlaneData<unsigned char>& image) {
                                   // The image is only stored here. It reaches the listeners in
                                   // the finishing step, once the capture is off and the beams are
                                   // back.
                                   shot->parameters = d->fluoParameters;
                                   shot->image = image;
                                   emit d->fluoImageReceived();
                               });
        try {
            // A failure is reported without leaving the handler, so the watchdog below is started
            // in either case and the state still gets its time-out.
            setCameraCapture(true);
        } catch (const std::exception& error) {
            d->reportUnexpected(error.what());
        }
        watchdog->start(d->cameraCaptureTimeoutMs);
    });
    connect(state, &state::FluoOne::acquire, this, guard([this, watchdog] {
                // One timer guards three waits in turn: the camera's start, the image after a
                // burst, and the camera's stop. It is stopped and started again with the interval
                // of the next wait.
                watchdog->stop();
                m_control->fluo().startFluoBurst(1);
                watchdog->start(fluoTriggerIntervalMs(d->fluoParameters));
            }));
    connect(state, &state::FluoOne::retryTriggeringCameraAndFluo, state, guard([this, shot, watchdog] {
                // With cameraMaxRetries at 3, the first three requests send another burst and
                // raise the count to 3; the fourth finds 3 < 3 false and gives up. Such a shot has
                // then sent four bursts in all.
                if (shot->retries < static_cast<std::uint64_t>(d->cameraMaxRetries)) {
                    devicesLog()->debug("{}:{} retry to send trigger signal", ZV_HERE);
                    m_control->fluo().startFluoBurst(1);
                    watchdog->start(fluoTriggerIntervalMs(d->fluoParameters));
                    ++shot->retries;
                } else {
                    emit d->cameraNumberOfReTryExceeded();
                }
            }),
            Qt::DirectConnection);
    connect(state, &state::FluoOne::finishing, this, guard([this, shot, watchdog] {
                shot->retries = 0;
                watchdog->stop();
                // Cut before the capture stops, so that a late image cannot replace the one about
                // to be sent.
                disconnect(shot->images);
                setCameraCapture(false);
                // Both beams are opened again, but the laser selection stays at noLaser; the next
                // holographic operation chooses its own.
                m_control->laser().setObjectBeam(true);
                m_control->laser().setReferenceBeam(true);
                // Nothing is sent before an image has been stored.
                if (shot->parameters) {
                    emit newFluoImage(*shot->parameters, shot->image);
                }
                // It now guards the camera's stop.
                watchdog->start(d->cameraCaptureTimeoutMs);
            }));
    // The camera has stopped, so the last of the three waits is over.
    connect(state, &state::FluoOne::hasFinished, this, [watchdog] { watchdog->stop(); });
    // Shared ending of the two camera errors. The watchdog and the image routing go first, then
    // the capture is switched off, and the error is announced last, when listeners no longer
    // receive images of this shot.
    const auto captureOffThen = [this, shot, watchdog](const ZVError& error) {
        watchdog->stop();
        disconnect(shot->images);
        d->catcher.run(d->guarded([this] { setCameraCapture(false); }));
        emit unexpectedError(error);
    };
    connect(state, &state::FluoOne::exitCameraImageError, this,
            [captureOffThen] { captureOffThen(CameraImageTimeout()); });
    connect(state, &state::FluoOne::exitCameraStartCaptureError, this,
            [captureOffThen] { captureOffThen(CameraTimeout()); });
    // A shot left by a lost device keeps no watchdog and no image routing.
    connect(state, &QState::exited, this, [shot, watchdog] {
        watchdog->stop();
        disconnect(shot->images);
    });
}

// --- Continuous fluorescence ------------------------------------------------------------------

void MorvaneImpl::connectFluoContinuousStates()
{
    // Runs like white light, with the arm phase before the camera phase, but also needs the
    // fluorescence module. The laser beams are closed for the whole operation and opened again at
    // the exit.
    ensureMicroscope();
    ensureCamera();
    ensureFluoDevice();
    state::FluoContinuous* state = d->fluoContinuous;
    auto* armWatchdog = new IterativeTimer(this);
    connect(armWatchdog, &IterativeTimer::timeout, d, &Morvane_P::unexpectedTimeOut);
    QTimer* cameraWatchdog = makeWatchdog();
    // Holds the current image connection across the handlers. It starts empty, and disconnecting
    // an empty handle does nothing, so acquire and the exit need no test.
    auto images = std::make_shared<QMetaObject::Connection>();

    connect(state, &state::FluoContinuous::initialise, this, guard([this, armWatchdog] {
                m_control->laser().setObjectBeam(false);
                m_control->laser().setReferenceBeam(false);
                // The beams go dark before the fluorescence parameters and the camera's mode.
                continueInState(d->fluoContinuous, 100ms, [this, armWatchdog] {
                    // On refusal the camera mode is not changed and the arm is not moved, so no
                    // arm watchdog is started either.
                    if (!setFluoParameters(d->fluoParameters)) {
                        return;
                    }
                    m_camera->setMode(CameraMode::Fluorescence);
                    startArmWatchdog(armWatchdog, [this] { m_control->arm().moveRelativeToPark(0); });
                });
            }));
    connect(state, &state::FluoContinuous::initialiseCamera, this, guard([this, armWatchdog, cameraWatchdog] {
                armWatchdog->stop();
                // The capture is requested before the fluorescence light is switched on; the
                // camera's start is then watched.
                setCameraCapture(true);
                m_control->fluo().setFluo(true);
                cameraWatchdog->start(d->cameraCaptureTimeoutMs);
            }));
    connect(state, &state::FluoContinuous::acquire, this, [this, images, cameraWatchdog] {
        // The slot is a lambda, which a unique connection cannot recognise, so the old connection
        // is removed explicitly before a new one is made.
        disconnect(*images);
        *images = connect(&m_camera->events(), &CameraDeviceEvents::newImage, this,
                          [this](const zv::PlaneData<unsigned char>& image) {
                              // The parameters are read for each image, so a change made during
                              // the operation shows in the images that follow it.
                              emit newFluoImage(zv::FluoParameters(d->fluoParameters), image);
                          });
        cameraWatchdog->stop();
    });
    connect(state, &QState::exited, this, guard([this, images, armWatchdog, cameraWatchdog] {
                armWatchdog->stop();
                cameraWatchdog->stop();
                // Routing stops first. Each device is then put back only if it is ready, because
                // losing one of them is itself a way out of this state.
                disconnect(*images);
                if (m_camera->isReady()) {
                    setCameraCapture(false);
                }
                if (m_control->isReady()) {
                    m_control->fluo().setFluo(false);
                    m_control->laser().setObjectBeam(true);
                    m_control->laser().setReferenceBeam(true);
                }
                if (m_fluo->isReady()) {
                    m_fluo->switchOff();
                }
            }));
    connect(state, &state::FluoContinuous::exitArmError, this, [this] { emit unexpectedError(ScanningHeadTimeout()); });
    connect(state, &state::FluoContinuous::exitCameraError, this, [this] { emit unexpectedError(CameraTimeout()); });
}

// --- Holograms --------------------------------------------------------------------------------

void MorvaneImpl::connectHoloOneStates()
{
    // This state needs no wiring of device commands here. Its signals are passed straight on, and
    // its error signal goes out as connectionLost.
    state::HoloOneState* state = d->holoOne;
    connect(state, &state::HoloOneState::newHologram, this, &Morvane::newHologram);
    connect(state, &state::HoloOneState::fullHoloSet, this, &Morvane::fullHoloSet);
    connect(state, &state::BaseFullTurnState::errorSignal, this, &Morvane::connectionLost);
}

// The arm moves to its preparation position and is then launched; the camera starts, and from
// there each full turn announces a set of holograms until the stop. The watchdogs follow that
// order: arm, turn, camera, then the turn watchdog again for as long as the arm rotates.
void MorvaneImpl::connectHoloContinuousStates()
{
    ensureMicroscope();
    ensureCamera();
    state::HoloContinuous* state = d->holoContinuous;
    auto* armWatchdog = new IterativeTimer(this);
    connect(armWatchdog, &IterativeTimer::timeout, d, &Morvane_P::unexpectedTimeOut);
    QTimer* turnWatchdog = makeWatchdog();
    QTimer* cameraWatchdog = makeWatchdog();
    // One and a half turns at the speed set when the arm is launched.
    auto turnInterval = std::make_shared<int>(0);
    // Shared by the stop step and the finished signal. A second call finds nothing to disconnect
    // and has no effect.
    const auto stopRouting = [this] {
        disconnect(&m_camera->events(), &CameraDeviceEvents::newImage, this, &Morvane::newHologram);
    };

    connect(state, &state::HoloContinuous::initialise, this, guard([this, armWatchdog] {
                // The beams are opened during preparation, but the laser is selected only after
                // the arm has been told to rotate.
                m_control->laser().setReferenceBeam(true);
                m_control->laser().setObjectBeam(true);
                m_camera->setMode(CameraMode::Acquisition);
                m_control->setAcquisitionTrigger();
                startArmWatchdog(armWatchdog, [this] { m_control->arm().moveToPreparationPosition(false); });
            }));
    connect(state, &state::HoloContinuous::waitForArmLaunched, this,
            guard([this, armWatchdog, turnWatchdog, turnInterval] {
                armWatchdog->stop();
                // The speed comes from the helper that configure builds. Without it the handler
                // throws before any rotation is commanded, and the surrounding guard receives the
                // exception.
                if (!m_calibrationHelper) {
                    logAndThrow<zv::LogicError>(ZV_HERE, "No configuration applied: the arm speed is unknown.");
                }
                const double speed = m_calibrationHelper->armFullSpeed();
                m_control->arm().rotate(speed);
                m_control->laser().setLaser(holographyLaser);
                *turnInterval = static_cast<int>(m_control->arm().fullTurnTimeout(static_cast<float>(speed)).count());
                // The interval is stored as well as used, because the later steps restart this
                // watchdog with the same value and do not compute it again.
                turnWatchdog->start(*turnInterval);
            }));
    connect(state, &state::HoloContinuous::startAcquiring, this, [this, turnWatchdog, cameraWatchdog] {
        // The wait is now for the camera, so the turn watchdog pauses and resumes in the acquire
        // step.
        turnWatchdog->stop();
        connect(&m_camera->events(), &CameraDeviceEvents::newImage, this, &Morvane::newHologram, Qt::UniqueConnection);
        try {
            setCameraCapture(true);
        } catch (const std::exception& error) {
            d->reportUnexpected(error.what());
        }
        // Started even when the capture request failed, so the state is not left waiting without a
        // limit.
        cameraWatchdog->start(d->cameraCaptureTimeoutMs);
    });
    connect(state, &state::HoloContinuous::acquire, this, [turnWatchdog, cameraWatchdog, turnInterval] {
        cameraWatchdog->stop();
        turnWatchdog->start(*turnInterval);
    });
    connect(state, &state::HoloContinuous::armTurn, this, [this, turnWatchdog, turnInterval] {
        // Stopped before the announcement, because listeners connected directly run inside the
        // emit and their time must not count against the next turn. The restart then gives the arm
        // a full interval again: with 600 ms for turns of 400 ms, a regular turn arrives 200 ms
        // early.
        turnWatchdog->stop();
        emit fullHoloSet();
        turnWatchdog->start(*turnInterval);
    });
    connect(state, &state::HoloContinuous::stopAcquiring, this, guard([this, turnWatchdog, stopRouting] {
                turnWatchdog->stop();
                // Images are cut off before the capture stops, so none is forwarded after the last
                // set. The arm is then sent back to its preparation position and the laser is
                // deselected.
                stopRouting();
                setCameraCapture(false);
                m_control->arm().moveToPreparationPosition(false);
                m_control->laser().setLaser(noLaser);
            }));
    connect(state, &state::HoloContinuous::exitArmError, this, [this] { emit unexpectedError(ScanningHeadTimeout()); });
    connect(state, &state::HoloContinuous::exitCameraError, this, [this] { emit unexpectedError(CameraTimeout()); });
    connect(state, &QState::finished, this, stopRouting);
    // However the state is left, none of its watchdogs may expire into the next operation.
    connect(state, &QState::exited, this, [armWatchdog, turnWatchdog, cameraWatchdog] {
        armWatchdog->stop();
        turnWatchdog->stop();
        cameraWatchdog->stop();
    });
}

} // namespace zv::devices
