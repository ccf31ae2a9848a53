// The operation wiring of the microscope implementation: each operation state announces its steps
// and this side turns them into device commands, watchdogs and routed images. Everything here is
// connected once by the constructor and runs on the device thread afterwards (the stage's stop
// report excepted, which hands its work over).

#include "devices/impls/MorvaneImpl.h"

#include "DevicesLog.h"
#include "devices/LogAndThrow.h"
#include "devices/UserErrors.h"
#include "devices/impls/CalibrationsManager.h"
#include "devices/impls/ICalibrationError.h"
#include "devices/impls/ICalibrationHelper.h"
#include "devices/impls/Morvane_P.h"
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

// Laser selections of the control unit.
constexpr int noLaser = 0;
constexpr int holographyLaser = 1;
constexpr int autofocusLaser = 2;

} // namespace

int MorvaneImpl::fluoTriggerIntervalMs(const zv::FluoParameters& parameters)
{
    // The exposure in whole milliseconds, half as long again, and a fixed margin.
    const auto exposureMs = static_cast<std::int64_t>(parameters.exposure().value().count() * 1000.0);
    return static_cast<int>(static_cast<double>(exposureMs) * 1.5 + 500.0);
}

std::function<void()> MorvaneImpl::guard(std::function<void()> handler)
{
    return d->catcher.wrap(d->guarded(std::move(handler)));
}

void MorvaneImpl::continueInState(QAbstractState* state, std::chrono::milliseconds pause, std::function<void()> next)
{
    // Both the exit and the pause's end come on the device thread.
    auto left = std::make_shared<bool>(false);
    auto watch =
        std::make_shared<QMetaObject::Connection>(connect(state, &QAbstractState::exited, d, [left] { *left = true; }));
    QTimer::singleShot(pause, d, guard([this, left, watch, next = std::move(next)] {
                           disconnect(*watch);
                           if (*left || !m_control || !m_camera) {
                               return;
                           }
                           next();
                       }));
}

QTimer* MorvaneImpl::makeWatchdog()
{
    auto* watchdog = new QTimer(this);
    watchdog->setSingleShot(true);
    connect(watchdog, &QTimer::timeout, d, &Morvane_P::unexpectedTimeOut);
    return watchdog;
}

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
                startArmWatchdog(armWatchdog, [this] { m_control->arm().moveRelativeToPark(0); });
            }));
    connect(state, &state::WhiteLight::initialiseCamera, this, guard([this, armWatchdog, cameraWatchdog] {
                armWatchdog->stop();
                setCameraCapture(true);
                cameraWatchdog->start(d->cameraCaptureTimeoutMs);
            }));
    connect(state, &state::WhiteLight::acquire, this, [this, cameraWatchdog] {
        devicesLog()->debug("{}:{} acquire WL", ZV_HERE);
        cameraWatchdog->stop();
        connect(&m_camera->events(), &CameraDeviceEvents::newImage, this, &Morvane::newWhiteLightImage,
                Qt::UniqueConnection);
    });
    connect(state, &QState::exited, this, guard([this, armWatchdog, cameraWatchdog] {
                devicesLog()->debug("{}:{} exit WL", ZV_HERE);
                // Left by a lost device the arm watchdog may still run; it must not expire into the
                // next operation.
                armWatchdog->stop();
                disconnect(&m_camera->events(), &CameraDeviceEvents::newImage, this, &Morvane::newWhiteLightImage);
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
        QMetaObject::Connection images;
        std::optional<zv::FluoParameters> parameters;
        zv::PlaneData<unsigned char> image;
        std::uint64_t retries = 0;
    };
    auto shot = std::make_shared<Shot>();
    state::FluoOne* state = d->fluoShot;
    QTimer* watchdog = makeWatchdog();

    connect(state, &state::FluoOne::initialise, this, guard([this, shot] {
                // Each shot gets its own retries, whatever the previous one ended with.
                shot->retries = 0;
                if (!setFluoParameters(d->fluoParameters)) {
                    return;
                }
                m_control->laser().setLaser(noLaser);
                m_control->laser().setObjectBeam(false);
                m_control->laser().setReferenceBeam(false);
                // The beams go dark before the camera changes mode.
                continueInState(d->fluoShot, 100ms, [this] {
                    m_camera->setMode(CameraMode::Fluorescence);
                    continueInState(d->fluoShot, 50ms, [this] { emit d->fluoContinuousReady(); });
                });
            }));
    connect(state, &state::FluoOne::startAcquiring, this, [this, shot, watchdog] {
        if (shot->images) {
            disconnect(shot->images);
        }
        shot->images = connect(&m_camera->events(), &CameraDeviceEvents::newImage, this,
                               [this, shot](const zv::PlaneData<unsigned char>& image) {
                                   shot->parameters = d->fluoParameters;
                                   shot->image = image;
                                   emit d->fluoImageReceived();
                               });
        try {
            setCameraCapture(true);
        } catch (const std::exception& error) {
            d->reportUnexpected(error.what());
        }
        watchdog->start(d->cameraCaptureTimeoutMs);
    });
    connect(state, &state::FluoOne::acquire, this, guard([this, watchdog] {
                watchdog->stop();
                m_control->fluo().startFluoBurst(1);
                watchdog->start(fluoTriggerIntervalMs(d->fluoParameters));
            }));
    connect(state, &state::FluoOne::retryTriggeringCameraAndFluo, state, guard([this, shot, watchdog] {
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
                disconnect(shot->images);
                setCameraCapture(false);
                m_control->laser().setObjectBeam(true);
                m_control->laser().setReferenceBeam(true);
                if (shot->parameters) {
                    emit newFluoImage(*shot->parameters, shot->image);
                }
                // It now guards the camera's stop.
                watchdog->start(d->cameraCaptureTimeoutMs);
            }));
    connect(state, &state::FluoOne::hasFinished, this, [watchdog] { watchdog->stop(); });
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
    ensureMicroscope();
    ensureCamera();
    ensureFluoDevice();
    state::FluoContinuous* state = d->fluoContinuous;
    auto* armWatchdog = new IterativeTimer(this);
    connect(armWatchdog, &IterativeTimer::timeout, d, &Morvane_P::unexpectedTimeOut);
    QTimer* cameraWatchdog = makeWatchdog();
    auto images = std::make_shared<QMetaObject::Connection>();

    connect(state, &state::FluoContinuous::initialise, this, guard([this, armWatchdog] {
                m_control->laser().setObjectBeam(false);
                m_control->laser().setReferenceBeam(false);
                // The beams go dark before the fluorescence parameters and the camera's mode.
                continueInState(d->fluoContinuous, 100ms, [this, armWatchdog] {
                    if (!setFluoParameters(d->fluoParameters)) {
                        return;
                    }
                    m_camera->setMode(CameraMode::Fluorescence);
                    startArmWatchdog(armWatchdog, [this] { m_control->arm().moveRelativeToPark(0); });
                });
            }));
    connect(state, &state::FluoContinuous::initialiseCamera, this, guard([this, armWatchdog, cameraWatchdog] {
                armWatchdog->stop();
                setCameraCapture(true);
                m_control->fluo().setFluo(true);
                cameraWatchdog->start(d->cameraCaptureTimeoutMs);
            }));
    connect(state, &state::FluoContinuous::acquire, this, [this, images, cameraWatchdog] {
        disconnect(*images);
        *images = connect(&m_camera->events(), &CameraDeviceEvents::newImage, this,
                          [this](const zv::PlaneData<unsigned char>& image) {
                              emit newFluoImage(zv::FluoParameters(d->fluoParameters), image);
                          });
        cameraWatchdog->stop();
    });
    connect(state, &QState::exited, this, guard([this, images, armWatchdog, cameraWatchdog] {
                armWatchdog->stop();
                cameraWatchdog->stop();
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
    state::HoloOneState* state = d->holoOne;
    connect(state, &state::HoloOneState::newHologram, this, &Morvane::newHologram);
    connect(state, &state::HoloOneState::fullHoloSet, this, &Morvane::fullHoloSet);
    connect(state, &state::BaseFullTurnState::errorSignal, this, &Morvane::connectionLost);
}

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
    const auto stopRouting = [this] {
        disconnect(&m_camera->events(), &CameraDeviceEvents::newImage, this, &Morvane::newHologram);
    };

    connect(state, &state::HoloContinuous::initialise, this, guard([this, armWatchdog] {
                m_control->laser().setReferenceBeam(true);
                m_control->laser().setObjectBeam(true);
                m_camera->setMode(CameraMode::Acquisition);
                m_control->setAcquisitionTrigger();
                startArmWatchdog(armWatchdog, [this] { m_control->arm().moveToPreparationPosition(false); });
            }));
    connect(state, &state::HoloContinuous::waitForArmLaunched, this,
            guard([this, armWatchdog, turnWatchdog, turnInterval] {
                armWatchdog->stop();
                if (!m_calibrationHelper) {
                    logAndThrow<zv::LogicError>(ZV_HERE, "No configuration applied: the arm speed is unknown.");
                }
                const double speed = m_calibrationHelper->armFullSpeed();
                m_control->arm().rotate(speed);
                m_control->laser().setLaser(holographyLaser);
                *turnInterval = static_cast<int>(m_control->arm().fullTurnTimeout(static_cast<float>(speed)).count());
                turnWatchdog->start(*turnInterval);
            }));
    connect(state, &state::HoloContinuous::startAcquiring, this, [this, turnWatchdog, cameraWatchdog] {
        turnWatchdog->stop();
        connect(&m_camera->events(), &CameraDeviceEvents::newImage, this, &Morvane::newHologram, Qt::UniqueConnection);
        try {
            setCameraCapture(true);
        } catch (const std::exception& error) {
            d->reportUnexpected(error.what());
        }
        cameraWatchdog->start(d->cameraCaptureTimeoutMs);
    });
    connect(state, &state::HoloContinuous::acquire, this, [turnWatchdog, cameraWatchdog, turnInterval] {
        cameraWatchdog->stop();
        turnWatchdog->start(*turnInterval);
    });
    connect(state, &state::HoloContinuous::armTurn, this, [this, turnWatchdog, turnInterval] {
        turnWatchdog->stop();
        emit fullHoloSet();
        turnWatchdog->start(*turnInterval);
    });
    connect(state, &state::HoloContinuous::stopAcquiring, this, guard([this, turnWatchdog, stopRouting] {
                turnWatchdog->stop();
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

// --- Autofocus --------------------------------------------------------------------------------

void MorvaneImpl::moveStageZ(zv::Distance displacement, std::function<void()> completion)
{
    IMotorisedStageDevice* stage = d->stage.get();
    MotorisedStageDeviceEvents* events = stage->events();
    auto holder = std::make_shared<QMetaObject::Connection>();
    // The stop is reported on the stage's serial worker: the completion drives the state machine
    // and the devices, so it is handed to the device thread.
    *holder = connect(
        events, &MotorisedStageDeviceEvents::movementStopped, events,
        [this, holder, completion] {
            QObject::disconnect(*holder);
            d->runOnDeviceThread(completion);
        },
        Qt::DirectConnection);
    const zv::Position position = stage->position();
    stage->moveAxisAbsolute(zv::Axis::Z, zv::Distance(position.coord(zv::Axis::Z).count() + displacement.count()));
}

void MorvaneImpl::checkSensitivity(double sensitivity, const std::array<double, 2>& axis)
{
    const double configured = d->sensitivityReference.sensitivity;
    const double variation = (sensitivity - configured) / configured;
    const double maximum = d->laserSettings.maxSensitivityVariation;
    devicesLog()->info("{}:{} Old sensitivity={}, new={}, variation={}", ZV_HERE, configured, sensitivity, variation);
    if (maximum < std::abs(variation)) {
        devicesLog()->error("{}:{} Sensitivity {} deviates too much from the config value {}: variation={}, maximum={}",
                            ZV_HERE, sensitivity, configured, variation, maximum);
        // The user must not take the finished calibration for an accepted one.
        emit unexpectedError(UnexpectedDeviceError(
            fmt::format("Sensitivity {} deviates too much from the config value {}: variation={}, maximum={}",
                        sensitivity, configured, variation, maximum)));
        return;
    }
    d->sensitivity.sensitivity = sensitivity;
    d->sensitivity.axisX = axis[0];
    d->sensitivity.axisY = axis[1];
    emit sensitivityCalibrationSuccess(sensitivity, axis);
}

void MorvaneImpl::connectAutofocusStates()
{
    state::AutofocusState2* software = d->autofocus;
    state::HardwareAutofocusState* hardware = d->hardwareAutofocus;
    state::SensitivityCalibration* sensitivity = d->sensitivityCalibration;

    connect(software, &state::AutofocusState2::moveStageZ, this, [this, software](zv::Distance displacement) {
        d->catcher.run(d->guarded(
            [this, software, displacement] { moveStageZ(displacement, [software] { software->movementDone(); }); }));
    });
    connect(hardware, &state::BaseHardwareAutofocusState::moveStageZ, this,
            [this, hardware](zv::Distance displacement) {
                d->catcher.run(d->guarded([this, hardware, displacement] {
                    moveStageZ(displacement, [hardware] { hardware->movementDone(); });
                }));
            });
    // After the move is commanded: the analyser's data describe the old height.
    connect(hardware, &state::BaseHardwareAutofocusState::moveStageZ, this, &Morvane::invalidateHolograms);
    connect(sensitivity, &state::BaseHardwareAutofocusState::moveStageZ, this,
            [this, sensitivity](zv::Distance displacement) {
                d->catcher.run(d->guarded([this, sensitivity, displacement] {
                    moveStageZ(displacement, [sensitivity] { sensitivity->movementDone(); });
                }));
            });

    // The snapshot an abort cut short leaves the camera capturing and the laser on.
    connect(hardware, &state::HardwareAutofocusState::aborted, this, guard([this] {
                setCameraCapture(false);
                m_control->laser().setLaser(noLaser);
            }));
    connect(software, &state::BaseFullTurnState::errorSignal, this, &Morvane::connectionLost);
    connect(hardware, &state::HardwareAutofocusState::newImage, this, &Morvane::newHardwareAutofocusImage);
    connect(d->hardwareAutofocusSnapshot, &state::HardwareAutofocusSnapshotState::hardwareAutofocusImage, this,
            [this](const AutofocusSensitivity& value, const zv::PlaneData<unsigned char>& image) {
                emit newHardwareAutofocusImage(value, 0, image);
            });
    connect(sensitivity, &state::SensitivityCalibration::newImage, this, &Morvane::newSensitivityCalibrationImage);
    connect(sensitivity, &state::SensitivityCalibration::newSensitivity, this, &MorvaneImpl::checkSensitivity);

    connectHardwareAutofocusSnapshotState(hardware->snapshotState());
    connectHardwareAutofocusSnapshotState(sensitivity->snapshotState());
    connectHardwareAutofocusSnapshotState(d->hardwareAutofocusSnapshot);
}

void MorvaneImpl::connectHardwareAutofocusSnapshotState(state::HardwareAutofocusSnapshotState* snapshot)
{
    QTimer* watchdog = makeWatchdog();
    auto images = std::make_shared<QMetaObject::Connection>();
    const auto stopCapture = [this, images, watchdog] {
        watchdog->stop();
        disconnect(*images);
        d->catcher.run(d->guarded([this] {
            setCameraCapture(false);
            m_control->laser().setLaser(noLaser);
        }));
    };

    connect(&m_camera->events(), &CameraDeviceEvents::grabStopped, snapshot,
            &state::HardwareAutofocusSnapshotState::cameraStopped);
    connect(snapshot, &state::HardwareAutofocusSnapshotState::initialise, this, guard([this] {
                devicesLog()->debug("{}:{} Request {} hardware AF snapshot(s) with sensitivity: {}", ZV_HERE,
                                    d->laserSettings.nbShots, d->sensitivity.sensitivity);
                m_camera->setMode(CameraMode::HardwareAutofocus);
                m_control->laser().setLaser(autofocusLaser);
                emit d->hardwareAutofocusReady();
            }));
    connect(snapshot, &state::HardwareAutofocusSnapshotState::acquire, this, [this, snapshot, images, watchdog] {
        disconnect(*images);
        const auto shots = static_cast<std::size_t>(std::max<std::int64_t>(d->laserSettings.nbShots, 1));
        // The first image after the capture starts may have been exposed before the laser was on.
        struct Collector
        {
            std::size_t received = 0;
            std::vector<zv::PlaneData<unsigned char>> images;
        };
        auto collector = std::make_shared<Collector>();
        *images = connect(&m_camera->events(), &CameraDeviceEvents::newImage, this,
                          [this, snapshot, images, collector, shots](const zv::PlaneData<unsigned char>& image) {
                              ++collector->received;
                              if (collector->received < 2 || collector->images.size() >= shots) {
                                  return;
                              }
                              emit newHardwareAutofocusRawImage(image);
                              collector->images.push_back(image);
                              if (collector->images.size() == shots) {
                                  disconnect(*images);
                                  snapshot->acceptRawImages(d->sensitivity, collector->images);
                                  emit d->hardwareAutofocusImageReceived();
                              }
                          });
        try {
            setCameraCapture(true);
        } catch (const std::exception& error) {
            d->reportUnexpected(error.what());
        }
        watchdog->start(static_cast<int>(shots) * d->cameraCaptureTimeoutMs);
    });
    connect(snapshot, &state::HardwareAutofocusSnapshotState::finishing, this, guard([this, images, watchdog] {
                watchdog->stop();
                disconnect(*images);
                setCameraCapture(false);
                m_control->laser().setLaser(noLaser);
            }));
    connect(snapshot, &state::HardwareAutofocusSnapshotState::exitCameraStartCaptureError, this, [this, stopCapture] {
        stopCapture();
        emit unexpectedError(CameraTimeout());
    });
    // A refused burst was reported by the state itself; the camera and the laser still go off.
    connect(snapshot, &state::HardwareAutofocusSnapshotState::exitImageError, this, stopCapture);
    connect(snapshot, &QState::exited, this, [images, watchdog] {
        watchdog->stop();
        disconnect(*images);
    });
}

// --- Calibration from an existing record ------------------------------------------------------

void MorvaneImpl::connectCalibFromExistingStates()
{
    ensureMicroscope();
    ensureCamera();
    state::calibstate::CalibrationFromExisting* state = d->calibrationFromExisting;
    connectCalibration(state, [this](calibration::CalibId id) { calibrationFromExistingInitialize(id); });
    connect(state, &state::calibstate::CalibrationFromExisting::onMoveForOpdScan, this, guard([this] {
                devicesLog()->debug("{}:{} Starting OPDScan procedure", ZV_HERE);
                m_control->arm().moveTo(static_cast<std::uint64_t>(m_config.calibration.opdSearchPos));
            }));
    // The scan runs from the event loop, after the transition that asked for it.
    connect(state, &state::calibstate::CalibrationFromExisting::onSearchOpdPos, this,
            [this] { QTimer::singleShot(0, this, [this] { calibrationFromExistingOpdScan(); }); });
    connect(state, &state::calibstate::CalibrationFromExisting::finishedSuccesfully, this,
            [this] { calibrationFromExistingFinalize(); });
    connect(state->preCheckState(), &state::calibstate::CalibCheckState::result, &calibrationEvents,
            &CalibrationEvents::preCheckResult);
    connect(state->postCheckState(), &state::calibstate::CalibCheckState::result, &calibrationEvents,
            &CalibrationEvents::postCheckResult);
}

void MorvaneImpl::calibrationFromExistingInitialize(calibration::CalibId id)
{
    state::calibstate::CalibrationFromExisting* state = d->calibrationFromExisting;
    try {
        if (!m_calibrationHelper) {
            logAndThrow<zv::LogicError>(ZV_HERE, "No configuration applied: there is no calibration to start from.");
        }
        CalibrationsManager& store = m_calibrationHelper->calibrations();
        if (state->requestsNewId()) {
            state->setCurrentCalibId(store.copyCalibrationOfCalibId(id), true);
        } else if (state->currentCalibId() != id) {
            const std::string text = fmt::format("[CalibId mismatch] Given calibId : {} is different from the current "
                                                 "calibId {}",
                                                 id.id(), state->currentCalibId().id());
            devicesLog()->error("{}:{} {}", ZV_HERE, text);
            // Reported as the procedure's failure: a throw would leave the state waiting forever.
            emit state->calibrationError(false, UnexpectedDeviceError(text));
            return;
        }
        const calibration::CalibId current = state->currentCalibId();
        m_calibrationHelper->sendSetRoiCalib(current);
        state->setCalib(store.getCalib(current));
        emit d->calibrationParamsSet();
    } catch (const Disconnection& lost) {
        d->catcher.onDisconnection(lost.moduleType());
    } catch (const std::exception& error) {
        devicesLog()->error("{}:{} Calibration from an existing record cannot start: {}", ZV_HERE, error.what());
        emit state->calibrationError(false, UnexpectedDeviceError(error.what()));
    }
}

void MorvaneImpl::calibrationFromExistingOpdScan()
{
    state::calibstate::CalibrationFromExisting* state = d->calibrationFromExisting;
    const auto scanError = [this, state](const ZVError& error) {
        d->catcher.run(d->guarded([this] {
            m_control->laser().setLaser(noLaser);
            m_camera->setCapture(false);
            m_control->arm().moveRelativeToPark(0);
        }));
        emit state->opdScanError(error);
    };
    const auto failed = [scanError](const char* text) { scanError(UnexpectedDeviceError(tr(text).toStdString())); };
    // Runs one part of the scan; a calibration failure ends the scan with its error (false).
    const auto scanPart = [scanError, failed](const std::function<void()>& part) {
        try {
            part();
            return true;
        } catch (const CalibrationConnectionLostError&) {
            failed("Connection to the microscope or camera was lost. Couldn't calibrate !");
        } catch (const CalibrationTmAuxLimitError& error) {
            scanError(error.userError());
        } catch (const CalibrationInterrupted&) {
            failed("Procedure was requested to abort. Couldn't calibrate !");
        } catch (const ICalibrationError&) {
            failed("Unexpected calibError_t caught during OpdScan in CalibFromExisting ! Couldn't calibrate !");
        } catch (const zv::InvalidArgument&) {
            failed("Invalid OPD positions for scanning requested. Couldn't calibrate !");
        } catch (const zv::LogicError&) {
            failed("Invalid OPD positions for centering requested. Or fringe quality estimator is invalid. Couldn't "
                   "calibrate !");
        }
        return false;
    };
    const auto finish = [this] {
        m_control->laser().setLaser(noLaser);
        m_camera->setCapture(false);
        devicesLog()->debug("{}:{} Ending OPDScan procedure", ZV_HERE);
        emit d->opdScanDone();
    };
    try {
        ensureMicroscope();
        ensureCamera();
        if (!m_calibrationHelper) {
            logAndThrow<zv::LogicError>(ZV_HERE, "No configuration applied: the OPD cannot be searched.");
        }
    } catch (const std::exception& error) {
        scanError(UnexpectedDeviceError(error.what()));
        return;
    }
    d->catcher.run(d->guarded([this, state, scanPart, finish] {
        m_camera->setMode(CameraMode::Acquisition);
        m_camera->setCapture(true);
        m_control->laser().setLaser(holographyLaser);
        CalibRoiParams params = state->getCalibRoiParams();
        int found = 0;
        bool refill = false;
        const bool scanned = scanPart([this, state, &params, &found, &refill] {
            CalibrationsManager& store = m_calibrationHelper->calibrations();
            found = m_calibrationHelper->opdExhaustiveSearchAroundOpd(params.opdPos,
                                                                      m_config.calibration.opd3Global.opdSearchRange);
            params.opdTraj += found - params.opdPos;
            const int previous = store.ongoingCalib().opdPos;
            devicesLog()->debug("{}:{} previous_opd_pos, new_opd_pos: ({}, {})", ZV_HERE, previous, found);
            if (found == previous) {
                devicesLog()->debug("{}:{} Skipping fill fine OPD LUT as the best OPD position did not change",
                                    ZV_HERE);
                state->setOpdPosAndOpd3Calib(found, params.opdTraj);
            } else {
                m_control->laser().setObjectBeam(false);
                refill = true;
            }
        });
        if (!scanned) {
            return;
        }
        if (!refill) {
            finish();
            return;
        }
        // The object beam settles dark for 1.5 s before the fine table is filled at the new position
        // (an emulated unit's beam is dark once the command is written).
        constexpr auto beamSettling = 1500ms;
        const auto pause = m_control->settlePause(beamSettling);
        continueInState(state, pause, [this, state, scanPart, finish, params, found, rest = beamSettling - pause] {
            if (!m_calibrationHelper) {
                return;
            }
            m_control->settleDelays().delay(rest);
            const bool filled = scanPart([this, state, &params, found] {
                m_calibrationHelper->fillFineOpdLutFromOpdTrajectory(params.opdTraj, found, true);
                m_control->laser().setObjectBeam(true);
                m_calibrationHelper->calibrations().updateCurrentOpdPosition(found);
                state->setOpdPosAndOpd3Calib(found, params.opdTraj);
            });
            if (filled) {
                finish();
            }
        });
    }));
}

void MorvaneImpl::calibrationFromExistingFinalize()
{
    state::calibstate::CalibrationFromExisting* state = d->calibrationFromExisting;
    try {
        m_calibrationHelper->calibrations().setCalib(state->currentCalibId(), state->getCalibRoiParams());
    } catch (const std::exception& error) {
        devicesLog()->error("{}:{} The calibration cannot be stored: {}", ZV_HERE, error.what());
        emit state->calibrationError(false, UnexpectedDeviceError(error.what()));
        return;
    }
    emit state->calibrationFinished(state->currentCalibId(), state->getCalibrationQuality());
}

void MorvaneImpl::takeWhiteLightForFullCalibration()
{
    // One image only: the connection removes itself after the first.
    connect(
        this, &Morvane::newWhiteLightImage, this,
        [this](const zv::PlaneData<unsigned char>& image) {
            stopWhiteLight();
            d->fullCalibration->newWhiteLight(image);
        },
        Qt::SingleShotConnection);
    devicesLog()->info("{}:{} Full calibration error entered, taking whitelight.", ZV_HERE);
    startWhiteLight();
}

} // namespace zv::devices
