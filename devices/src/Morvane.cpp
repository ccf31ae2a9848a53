/*
 * Translates the activity of the microscope's state machine into the facade's signals and decides
 * how lost connections and calibration outcomes are reported. The constructor creates the
 * Morvane_P object that holds the states, then makeConnections() wires state entries and exits to
 * signals. A loss noticed in idle or checkReady is announced at once, while one met during a
 * calibration is kept in pendingError until checkReady is entered. Both end in connectionLost, the
 * signal that moves the machine to connecting.
 */
#include "devices/Morvane.h"

#include "DevicesLog.h"
#include "devices/UserErrors.h"
#include "devices/support/DeviceActiveContext.h"
#include "devices/support/ICalibrationHelper.h"
#include "impls/Morvane_P.h"
#include "devices/state/AutofocusState2.h"
#include "devices/state/DacTuningState.h"
#include "devices/state/FluoContinuous.h"
#include "devices/state/FluoOne.h"
#include "devices/state/HardwareAutofocusSnapshotState.h"
#include "devices/state/HardwareAutofocusState.h"
#include "devices/state/HoloContinuous.h"
#include "devices/state/HoloOneState.h"
#include "devices/state/SensitivityCalibration.h"
#include "devices/state/WhiteLight.h"
#include "devices/state/base/Calibration.h"
#include "devices/state/calibration/CalibrationCheckingState.h"
#include "devices/state/calibration/CalibrationFromExisting.h"
#include "devices/state/calibration/FullCalibrationState.h"

#include <definitions/BandPass1024.h>
#include <diagnostics/Diagnose.h>
#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

namespace zv::devices {

namespace {

/// Emits the facade's signals on the entry into and the exit from a state.
template <typename Entered, typename Exited>
void followState(QAbstractState* state, Morvane* facade, Entered entered, Exited exited)
{
    QObject::connect(state, &QAbstractState::entered, facade, entered);
    QObject::connect(state, &QAbstractState::exited, facade, exited);
}

} // namespace

Morvane::Morvane(const zv::appConfig::AppConfig& config) : QObject(nullptr)
{
    // The callable reads bandPass() when it is run, not here, so it picks up the values current at
    // that moment.
    d = new Morvane_P(this, config, [this] {
        const std::array<double, 3>& values = bandPass();
        return zv::BandPass1024(values[0], values[1], values[2], "BandPass");
    });
    // Must follow the creation of d, whose states are dereferenced throughout.
    makeConnections();
}

Morvane::~Morvane()
{
    // The helper is released while d still exists; the other order would let it outlive the
    // device-side object.
    m_calibrationHelper.reset();
    delete d;
    d = nullptr;
}

void Morvane::makeConnections()
{
    followState(d->whiteLight, this, &Morvane::whiteLightStarted, &Morvane::whiteLightStopped);
    followState(d->fluoShot, this, &Morvane::fluoShotStarted, &Morvane::fluoShotStopped);
    followState(d->fluoContinuous, this, &Morvane::fluoContinuousStarted, &Morvane::fluoContinuousStopped);
    followState(d->holoOne, this, &Morvane::hologramSingleSetStarted, &Morvane::hologramSingleSetStopped);
    followState(d->holoContinuous, this, &Morvane::hologramContinuousStarted, &Morvane::hologramContinuousStopped);
    followState(d->stageMovingTo, this, &Morvane::stageMovementStarted, &Morvane::stageMovementStopped);
    connect(d->stageBlocked, &QAbstractState::entered, this, &Morvane::stageMovementBlocked);
    // Told once the transition that ends the block has entered its next state, on the machine's
    // thread's next turn: told on the exit itself, a listener that asks at once
    // (stageCanDoTranslation, from any thread) could still find the stage blocked and never ask
    // again.
    connect(
        d->stageBlocked, &QAbstractState::exited, d->stageBlocked, [this] { emit stageMovementAllowed(); },
        Qt::QueuedConnection);
    connect(d->dacTuning, &QAbstractState::exited, this, &Morvane::dacTuningDone);
    connect(d->autofocus, &QAbstractState::exited, this, &Morvane::autofocusDone);
    connect(d->hardwareAutofocus, &QAbstractState::exited, this, &Morvane::autofocusDone);
    // The quality is emitted before the outcome, so a listener reacting to autofocusSuccess has
    // already been told Passed. The error path below keeps the same order with Failed.
    // autofocusDone comes separately, from the state's exit.
    connect(d->hardwareAutofocus, &state::HardwareAutofocusState::success, this, [this] {
        emit newFocusQuality(zv::FocusQuality::Passed);
        emit autofocusSuccess();
    });
    connect(d->hardwareAutofocus, &state::HardwareAutofocusState::finishedWithError, this, [this] {
        emit newFocusQuality(zv::FocusQuality::Failed);
        emit autofocusError();
    });
    followState(d->hardwareAutofocusSnapshot, this, &Morvane::hardwareAutofocusShotStarted,
                &Morvane::hardwareAutofocusShotStopped);
    followState(d->sensitivityCalibration, this, &Morvane::sensitivityCalibrationStarted,
                &Morvane::sensitivityCalibrationStopped);
    connect(d->checkReady, &QAbstractState::entered, this, &Morvane::checkConnection);
    connect(d->checkReady, &QAbstractState::exited, this, &Morvane::checkReadyExited);
    // Forwarded in these two states because they are the ones given a connectionLost transition
    // below. In any other state the signal would announce a loss that these transitions could not
    // act on.
    connect(d, &Morvane_P::disconnected, this, [this](const ZVError& error) {
        if (d->isStateActive(d->idle) || d->isStateActive(d->checkReady)) {
            emit connectionLost(error);
        }
    });
    d->checkReady->addTransition(this, &Morvane::connectionLost, d->connecting);
    d->idle->addTransition(this, &Morvane::connectionLost, d->connecting);
    // Devices are reset before idleEntered is emitted, so a listener that starts work on that
    // signal finds the reset done.
    connect(d->idle, &QAbstractState::entered, this, [this] {
        resetDevices(false);
        emit idleEntered();
    });
    // The reset may already leave the devices ready, and then zvReady is emitted straight away.
    // Otherwise nothing is emitted here and the machine waits in connecting.
    connect(d->connecting, &QAbstractState::entered, this, [this] {
        resetDevices(true);
        if (devicesReady()) {
            emit d->zvReady();
        }
    });
    // Drops an error kept from before the reconnection; checkConnection() would otherwise report
    // it on the next entry into checkReady and send the machine back to connecting.
    connect(d->connecting, &QAbstractState::exited, this, [this] { d->pendingError.reset(); });
    connect(d, &Morvane_P::motorisedStagePresent, this, &Morvane::updateMotorisedStagePresence);
    // Single shot: the first arrival in stageIdle announces that movement is allowed, and later
    // announcements come from the end of stageBlocked.
    connect(d->stageIdle, &QAbstractState::entered, this, &Morvane::stageMovementAllowed, Qt::SingleShotConnection);
}

// Runs on entry into checkReady. A kept error wins over readiness, so devices that look ready
// again after a loss still go through connecting.
void Morvane::checkConnection()
{
    if (d->pendingError) {
        // Copied and cleared before the emission: the reset destroys the stored object, and a
        // listener that re-enters this method must not find the same error twice.
        const ZVError error = *d->pendingError;
        d->pendingError.reset();
        emit connectionLost(error);
        return;
    }
    if (devicesReady()) {
        emit d->zvReady();
        return;
    }
    devicesLog()->info("{}:{} ZV not ready but no error registered", ZV_HERE);
}

// Shared wiring for a calibration state; the caller supplies what happens on its start. The
// finished and error slots identify the state through sender(), so they must be reached by a
// signal of that state and not called directly.
void Morvane::connectCalibration(state::Calibration* calibrationState,
                                 const std::function<void(calibration::CalibId)>& onStart)
{
    connect(calibrationState, &state::Calibration::startCalibration, this, onStart);
    connect(calibrationState, &state::Calibration::calibrationFinished, this, &Morvane::onCalibrationFinished);
    // Through the facade, so that the abort is emitted on the device thread like the other outcomes.
    connect(calibrationState, &state::Calibration::calibrationAborted, this,
            [this] { emit calibrationEvents.calibrationAborted(); });
    connect(calibrationState, &state::Calibration::calibrationError, this, &Morvane::onCalibrationError);
}

void Morvane::onCalibrationFinished(calibration::CalibId id, zv::CalibrationQuality quality)
{
    // Results from calibrationFromExisting are reported even when an abort was requested. For the
    // other states the abort is tested before the id: with an abort pending, id -1 from a full
    // calibration gives calibrationAborted, whereas the same id from calibrationFromExisting gives
    // badCalibration.
    const bool fromExisting = sender() == d->calibrationFromExisting;
    if (!fromExisting && d->abortRequested.load()) {
        devicesLog()->debug("{}:{} Calibration aborted", ZV_HERE);
        emit calibrationEvents.calibrationAborted();
        return;
    }
    if (id == calibration::CalibId(-1)) {
        devicesLog()->debug("{}:{} Bad calibration", ZV_HERE);
        emit calibrationEvents.badCalibration();
        return;
    }
    devicesLog()->debug("{}:{} Calibrated", ZV_HERE);
    emit calibrationEvents.calibrated(id, quality);
}

void Morvane::onCalibrationError(bool lostConnection, const ZVError& error)
{
    // Kept rather than emitted, since the machine is still in a calibration state;
    // checkConnection() turns it into connectionLost later. The calibration outcome below is
    // emitted in either case.
    if (lostConnection) {
        d->pendingError = std::make_unique<ZVError>(error);
    }
    const QObject* from = sender();
    if (from == d->fullCalibration || from == d->calibrationFromExisting) {
        devicesLog()->warn("{}:{} Error during calibration: {}", ZV_HERE, error.problem);
        emit calibrationEvents.calibrationError(error);
        return;
    }
    // Other calibration states end here. This signal carries no error, so the log line is where
    // the problem text remains.
    devicesLog()->warn("{}:{} Unrecoverable calibration: {}", ZV_HERE, error.problem);
    emit calibrationEvents.unrecoverableBadCalibration();
}

const MorvaneInfo& Morvane::info() const
{
    return m_info;
}

bool Morvane::isConfigured() const
{
    return m_configured;
}

const std::string& Morvane::serialNumber() const
{
    return m_serialNumber;
}

void Morvane::printStateMachine() const
{
    devicesLog()->info("{}:{} state machine:\n{}", ZV_HERE, d->machine->makeDotChildrenGraphs(true).toStdString());
}

std::shared_ptr<zv::diagnostics::Context> Morvane::activeContext()
{
    return deviceActiveContext().active();
}

void Morvane::setActiveContext(const std::shared_ptr<zv::diagnostics::Context>& context)
{
    deviceActiveContext().setActive(context);
}

// Returned by value as the base ZVError: the texts are kept, the concrete ControlTimeout type is
// not.
ZVError Morvane::makeTimeoutError()
{
    return ControlTimeout();
}

} // namespace zv::devices
