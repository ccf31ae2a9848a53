// The autofocus operations of the microscope implementation: the stage's focus moves, the
// software and laser-spot autofocus states turned into device commands and routed images, on the
// device thread.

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

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zv::devices {

namespace {

using namespace std::chrono_literals;

} // namespace

// --- Autofocus --------------------------------------------------------------------------------

void MorvaneImpl::moveStageZ(zv::Distance displacement, std::function<void()> completion, std::function<void()> lost)
{
    IMotorisedStageDevice* stage = d->stage.get();
    MotorisedStageDeviceEvents* events = stage->events();
    // The stop and the loss are reported on other threads than each other: the first to come
    // ends the move, and only it.
    struct Watch
    {
        std::atomic_bool ended{false};
        QMetaObject::Connection stopped;
        QMetaObject::Connection disconnected;
        bool end()
        {
            if (ended.exchange(true))
                return false;
            QObject::disconnect(stopped);
            QObject::disconnect(disconnected);
            return true;
        }
    };
    auto watch = std::make_shared<Watch>();
    // The stop is reported on the stage's serial worker: what follows drives the state machine
    // and the devices, so it is handed to the device thread.
    const auto ending = [this, watch](std::function<void()> then) {
        return [this, watch, then = std::move(then)] {
            if (watch->end())
                d->runOnDeviceThread(then);
        };
    };
    watch->stopped = connect(events, &MotorisedStageDeviceEvents::movementStopped, events,
                             ending(std::move(completion)), Qt::DirectConnection);
    if (lost)
        watch->disconnected =
            connect(events, &DeviceEvents::disconnected, events, ending(std::move(lost)), Qt::DirectConnection);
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
                    moveStageZ(
                        displacement, [hardware] { hardware->movementDone(); },
                        [hardware] { hardware->movementRefused(); });
                }));
            });
    // After the move is commanded: the analyser's data describe the old height.
    connect(hardware, &state::BaseHardwareAutofocusState::moveStageZ, this, &Morvane::invalidateHolograms);
    connect(sensitivity, &state::BaseHardwareAutofocusState::moveStageZ, this,
            [this, sensitivity](zv::Distance displacement) {
                d->catcher.run(d->guarded([this, sensitivity, displacement] {
                    moveStageZ(
                        displacement, [sensitivity] { sensitivity->movementDone(); },
                        [sensitivity] { sensitivity->movementRefused(); });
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

} // namespace zv::devices
