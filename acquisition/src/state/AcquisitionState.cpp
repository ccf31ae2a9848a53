/*
 * Builds the state machine that takes one acquisition from the connection check over the first
 * location and the calibration to the running procedure, and lets each way out end in a final
 * state of its parent. Signals from the microscope, the image dispatcher and the Pimpl drive the
 * transitions, while the Pimpl does the work on entry to a state and answers with the signal that
 * moves the machine on. What happened in a run is kept in Pimpl flags that onEntry() clears, so
 * the accessors can still tell it after the run has ended, until the next entry. Values computed
 * from the optics are cached apart from the run and dropped when the connection is lost during
 * one.
 */
#include "AcquisitionStatePrivate.h"

#include "acquisition/LiveMetrics.h"
#include "acquisition/acquisition_utils.h"
#include "acquisition/procedures/ZVAcquisitionRIFluoDiscrete.h"
#include "acquisition/state/ConnectionState.h"
#include "acquisition/state/EntryGuard.h"

#include <devices/Morvane.h>
#include <devices/UserErrors.h>

#include <definitions/ZvModel.h>
#include <definitions/acquisition/Quality.h>
#include <foundation/ThreadUtils.h>
#include <framestore/IImageDispatcher.h>
#include <logging/Logger.h>
#include <zvtools/Callbacks.h>
#include <zvtools/TState.h>

#include <QStateMachine>

namespace zv::acquisition {

// The state is passed as the QObject parent, which ties the lifetime of the Pimpl to it. The
// device and the dispatcher are kept by reference and must outlive both.
AcquisitionState::Pimpl::Pimpl(AcquisitionState& state, const zv::Callbacks& userCallbacks,
                               zv::devices::Morvane& device, zv::framedata::IImageDispatcher& imageDispatcher)
    : QObject(&state), algorithmSettings(zv::createAlgorithmSettings(zv::AlgorithmSettingsType::FromFiles)),
      owner(&state), microscope(device), callbacks(userCallbacks), dispatcher(imageDispatcher)
{
    // The watchdogs are single shot, so a wait that goes on has to start its timer again. The
    // handlers for the first location and the calibration do so while there is still something to
    // wait for; the one for the check ends the run at its first timeout.
    firstLocationWatchdog.setSingleShot(true);
    connect(&firstLocationWatchdog, &QTimer::timeout, this, &Pimpl::onFirstLocationWatchdog);
    checkWatchdog.setSingleShot(true);
    connect(&checkWatchdog, &QTimer::timeout, this, &Pimpl::onCheckWatchdog);
    calibrationWatchdog.setSingleShot(true);
    connect(&calibrationWatchdog, &QTimer::timeout, this, &Pimpl::onCalibrationWatchdog);
}

AcquisitionState::Pimpl::~Pimpl()
{
    // The pipeline first: it hands the generator back before the generator goes.
    pipeline.reset();
    // The explicit resets fix the order of destruction, which would otherwise follow the reverse
    // order of the member declarations.
    queuingStrategy.reset();
    volumeGenerator.reset();
    procedure.reset();
}

// Ends the wait under way on the road to the first location, whichever signal it listens to, along
// with its time limit. It can be called with nothing connected, as disconnecting an empty
// connection does nothing. A new wait calls it before connecting, since calling it afterwards
// would cut the new connection too.
void AcquisitionState::Pimpl::breakStageConnection()
{
    QObject::disconnect(stageConnection);
    stageConnection = {};
    QObject::disconnect(refusalConnection);
    refusalConnection = {};
    QObject::disconnect(deviceErrorConnection);
    deviceErrorConnection = {};
    firstLocationWatchdog.stop();
    // The watchdog and the handler of a lost stage read this flag to tell a move already asked for
    // from a wait for permission to move, so it has to fall together with the connections.
    firstMoveAsked = false;
}

// ---- the state --------------------------------------------------------------------------------

AcquisitionState::AcquisitionState(const zv::Callbacks& callbacks, zv::devices::Morvane& morvane,
                                   zv::framedata::IImageDispatcher& dispatcher, QState* parent)
    : DeviceState(QStringLiteral("RiFluoAcquisition"), morvane, parent),
      d(new Pimpl(*this, callbacks, morvane, dispatcher))
{
    using zv::devices::CalibrationEvents;
    using zv::devices::Morvane;
    CalibrationEvents* calibration = &morvane.calibrationEvents;

    auto* procedureState = new zv::TraceableState(QStringLiteral("AcquisitionProcedure"), this);
    setInitialState(procedureState);
    auto* connection = new ConnectionState(callbacks, morvane, procedureState);
    connection->setObjectName(QStringLiteral("ConnectionState"));
    procedureState->setInitialState(connection);
    auto* connectionFailure = new zv::TraceableFinalState(QStringLiteral("connectionFailure"), procedureState);
    auto* moveTo1st = new zv::TraceableState(QStringLiteral("moveTo1st"), procedureState);
    auto* calibrationChecking = new zv::TraceableState(QStringLiteral("calibrationChecking"), procedureState);
    auto* calibrating = new zv::TraceableState(QStringLiteral("calibrating"), procedureState);
    auto* calibrationWarning = new zv::TraceableState(QStringLiteral("calibrationWarning"), procedureState);
    auto* calibrationFailure = new zv::TraceableFinalState(QStringLiteral("calibrationFailure"), procedureState);
    auto* calibrationWarningAbort =
        new zv::TraceableFinalState(QStringLiteral("calibrationWarningAbort"), procedureState);
    auto* calibrationAborted = new zv::TraceableFinalState(QStringLiteral("calibrationAborted"), procedureState);
    // The user's abort before the procedure runs (the connection check, the way to the first
    // location, the calibration or its check).
    auto* abortedBeforeProcedure =
        new zv::TraceableFinalState(QStringLiteral("abortedBeforeProcedure"), procedureState);
    auto* waitForWhiteLight =
        new zv::TraceableState(QStringLiteral("calibrationFailureWaitForWhiteLightState"), procedureState);
    auto* acquisition = new zv::TraceableState(QStringLiteral("acquisition"), procedureState);
    auto* procedureRunning = new zv::TraceableState(QStringLiteral("procedureRunning"), acquisition);
    acquisition->setInitialState(procedureRunning);
    auto* finishing = new zv::TraceableState(QStringLiteral("acquisitionFinishing"), acquisition);
    auto* finished = new zv::TraceableFinalState(QStringLiteral("acquisitionFinished"), acquisition);
    auto* acquisitionFailure = new zv::TraceableFinalState(QStringLiteral("acquisitionFailure"), acquisition);
    auto* riFluoFinished = new zv::TraceableFinalState(QStringLiteral("riFluoAcquisitionFinished"), procedureState);
    // A failed write: the run stops and waits for its other writes, then the file is closed.
    auto* storageFailing = new zv::TraceableState(QStringLiteral("storageFailing"), procedureState);
    auto* storageFailure = new zv::TraceableFinalState(QStringLiteral("storageFailure"), procedureState);
    // Where a refused entry ends: nothing was set up.
    auto* setupRefused = new zv::TraceableFinalState(QStringLiteral("setupRefused"), procedureState);
    // Made once setupRefused exists and before the connections below, one of which listens to its
    // refused signal.
    d->guard = new EntryGuard(*this, *setupRefused);

    connection->addTransition(connection, &ConnectionState::finishSuccess, moveTo1st);
    connection->addTransition(connection, &ConnectionState::finishError, connectionFailure);
    // atLocation does not prove that the stage moved: goTo1st() also emits it when the first
    // location lies outside the well, and the run then goes on from where the stage stands.
    moveTo1st->addTransition(d, &Pimpl::atLocation, calibrationChecking);
    // A lost connection shares its final state with a failed calibration. The two are told apart
    // by the disconnected flag, which lostConnection() returns.
    moveTo1st->addTransition(&morvane, &Morvane::connectionLost, calibrationFailure);
    // A refused move is one of several causes: a device error, a lost stage, a stage that never
    // arrives and a microscope that stays busy end here as well. In the last case the watchdog
    // counts 1 at its first timeout and looks again, then reaches 2 at the second and gives up.
    // The reason is stored before the signal is emitted.
    moveTo1st->addTransition(d, &Pimpl::firstLocationRefused, calibrationFailure);
    calibrationChecking->addTransition(calibration, &CalibrationEvents::calibrated, acquisition);
    calibrationChecking->addTransition(&morvane, &Morvane::connectionLost, calibrationFailure);
    // What is skipped is the check, not the calibration: this comes when no calibration is known
    // (id -1) or when the settings force a new one, so it leads to a full calibration.
    calibrationChecking->addTransition(d, &Pimpl::skipCalibrationCheck, calibrating);
    // Taken when no area asks for refractive index images. With riFireEach values of 0 and 0 the
    // run goes straight to the acquisition; with 0 and 5 the calibration is looked at first.
    calibrationChecking->addTransition(d, &Pimpl::skipToAcquisition, acquisition);
    // During the check a bad result, recoverable or not, leads to a new calibration. The same
    // signals mean something else in the calibrating state: there a bad result is put to the user
    // and an unrecoverable one ends the run.
    calibrationChecking->addTransition(calibration, &CalibrationEvents::badCalibration, calibrating);
    calibrationChecking->addTransition(calibration, &CalibrationEvents::unrecoverableBadCalibration, calibrating);
    calibrationChecking->addTransition(calibration, &CalibrationEvents::calibrationAborted, calibrationAborted);
    calibrationChecking->addTransition(d, &Pimpl::requestUnanswered, calibrationFailure);
    calibrating->addTransition(calibration, &CalibrationEvents::calibrated, acquisition);
    // A failed calibration does not end the run at once: the machine stays in waitForWhiteLight
    // until an image arrives, the connection is lost or the user aborts, and each of these leads
    // to calibrationFailure.
    calibrating->addTransition(calibration, &CalibrationEvents::calibrationError, waitForWhiteLight);
    calibrating->addTransition(calibration, &CalibrationEvents::calibrationAborted, calibrationAborted);
    calibrating->addTransition(calibration, &CalibrationEvents::badCalibration, calibrationWarning);
    calibrating->addTransition(calibration, &CalibrationEvents::unrecoverableBadCalibration, waitForWhiteLight);
    calibrating->addTransition(&morvane, &Morvane::connectionLost, calibrationFailure);
    calibrating->addTransition(d, &Pimpl::requestUnanswered, calibrationFailure);
    // This makes a loop: the user may calibrate again as often as the result is bad. It works
    // because leaving the calibrating state clears calibrationAsked and its timer, so each entry
    // starts a fresh request.
    calibrationWarning->addTransition(d, &Pimpl::forceCalibration, calibrating);
    calibrationWarning->addTransition(d, &Pimpl::forceAcquisition, acquisition);
    calibrationWarning->addTransition(this, &AcquisitionState::abort, calibrationWarningAbort);
    calibrationWarning->addTransition(&morvane, &Morvane::connectionLost, calibrationFailure);
    waitForWhiteLight->addTransition(&morvane, &Morvane::newWhiteLightImage, calibrationFailure);
    // No white-light image comes after a lost camera or control unit, nor once the user gave up.
    waitForWhiteLight->addTransition(&morvane, &Morvane::connectionLost, calibrationFailure);
    waitForWhiteLight->addTransition(this, &AcquisitionState::abort, calibrationFailure);
    procedureRunning->addTransition(this, &AcquisitionState::acquisitionError, acquisitionFailure);
    // A lost connection goes through finishing and not to acquisitionFailure, so the run is wound
    // up as after its last step.
    procedureRunning->addTransition(&morvane, &Morvane::connectionLost, finishing);
    procedureRunning->addTransition(d, &Pimpl::acquisitionToBeFinished, finishing);
    finishing->addTransition(d, &Pimpl::acquisitionFinished, finished);
    finishing->addTransition(&dispatcher, &zv::framedata::IImageDispatcher::writeError, storageFailing);
    finishing->addTransition(d, &Pimpl::writeFailed, storageFailing);
    // QState::finished comes for either final child, acquisitionFinished or acquisitionFailure, so
    // riFluoFinished alone does not tell whether the procedure succeeded.
    acquisition->addTransition(acquisition, &QState::finished, riFluoFinished);
    // Set on the parent state, so it also holds while procedureRunning is active.
    acquisition->addTransition(&dispatcher, &zv::framedata::IImageDispatcher::writeError, storageFailing);
    acquisition->addTransition(d, &Pimpl::writeFailed, storageFailing);
    storageFailing->addTransition(d, &Pimpl::writesSettled, storageFailure);
    // Before the procedure runs the abort ends the run at once: the microscope is told to stop
    // what it does (a calibration), and the next run waits for it as for any busy microscope.
    for (QState* early : std::initializer_list<QState*>{connection, moveTo1st, calibrationChecking, calibrating})
        early->addTransition(this, &AcquisitionState::abort, abortedBeforeProcedure);
    // The transitions move the machine; this slot adds what they cannot do: it logs which case the
    // abort falls into, marks an early abort and stops a calibration on the device.
    connect(this, &AcquisitionState::abort, d,
            [this, connection, moveTo1st, calibrationChecking, calibrating, procedureRunning, calibrationWarning,
             waitForWhiteLight] {
                if (!active())
                    return;
                if (connection->active() || moveTo1st->active() || calibrationChecking->active()
                    || calibrating->active()) {
                    log()->info("{}:{} The acquisition is aborted before its procedure started", ZV_HERE);
                    // Set for an abort before the procedure only. One that stops a running
                    // procedure leaves the flag as it is here.
                    d->aborted = true;
                    if (calibrationChecking->active() || calibrating->active())
                        device().abortOperation();
                    return;
                }
                // Nothing is changed here, because procedureRunning has no transition for the
                // abort. It is left through acquisitionToBeFinished, or through an error, a lost
                // connection or a failed write.
                if (procedureRunning->active()) {
                    log()->info("{}:{} The acquisition is aborted: its procedure stops", ZV_HERE);
                    return;
                }
                if (calibrationWarning->active() || waitForWhiteLight->active()) {
                    log()->info("{}:{} The acquisition is aborted after its calibration", ZV_HERE);
                    return;
                }
                // Past its procedure the run is ending already: what it has acquired is kept.
                log()->info("{}:{} The abort is not taken: the acquisition is already ending", ZV_HERE);
            });

    // The dispatcher exists outside the run too, so a write error that comes while the state is
    // not active is not put down to a run.
    connect(&dispatcher, &zv::framedata::IImageDispatcher::writeError, d, [this](const QString& text) {
        if (active())
            d->noteStorageFailure(text.toStdString());
    });
    // Not through the guard: the procedure is ending already, the failure ends nothing more.
    connect(storageFailing, &QState::entered, d, [this] { d->onStorageFailing(); });
    connect(storageFailure, &QState::entered, d, [this] { d->onStorageFailure(); });
    connect(d->guard, &EntryGuard::refused, d, [this] { d->refused = true; });
    // A file that could not be made refuses the procedure's start: told as a failed write is.
    connect(setupRefused, &QState::entered, d, [this] {
        if (d->storageFailed)
            d->warnOfStorageFailure();
    });
    // A stage lost on the way to the first location never arrives there.
    connect(&morvane, &Morvane::motorisedStageDisconnected, d, [this] {
        // The flag has to be read before breakStageConnection() below clears it.
        // failFirstLocation() calls that method as well, and the second call finds nothing left to
        // do.
        if (d->firstMoveAsked && active())
            d->failFirstLocation(
                "The stage was lost on the way to the 1st location",
                zv::devices::UnexpectedDeviceError("The stage was disconnected on its way to the first location"));
        d->breakStageConnection();
    });
    connect(&morvane, &Morvane::connectionLost, d, [this] {
        if (!active())
            return;
        // Both caches were computed from values of the device, such as its magnification, pixel
        // size and motion vectors. They are dropped so that the next request reads these again.
        d->fieldOfView.reset();
        d->translationVectors.clear();
        d->disconnected = true;
    });
    // Whichever step calibrated (the state's own calibration or the procedure's corrections at
    // a location), its error is what a run without a frame is told with.
    connect(calibration, &CalibrationEvents::calibrationError, d, [this](const ZVError& error) {
        if (active())
            d->lastCalibrationError = error;
    });
    connect(this, &AcquisitionState::acquisitionStoppedPrematurely, d, [this] {
        if (active())
            d->stoppedEarly = true;
    });
    // Emitted whichever final child of procedureState is reached, so the end of a run is reported
    // from one place.
    connect(procedureState, &QState::finished, d, [this] { d->reportEnd(); });
    // The entry steps that go through the guard can be refused, and the run then ends in
    // setupRefused.
    connect(moveTo1st, &QState::entered, d, [this] { d->guard->run([this] { d->onMoveTo1st(); }); });
    // Whichever way it is left, none of its waits outlives it.
    connect(moveTo1st, &QState::exited, d, [this] { d->breakStageConnection(); });
    connect(calibrationChecking, &QState::entered, d,
            [this] { d->guard->run([this] { d->onCalibrationChecking(); }); });
    // Without this stop, a check answered with a bad result could still time out during the
    // calibration that follows. The calibrating state also listens to requestUnanswered and would
    // end in calibrationFailure.
    connect(calibrationChecking, &QState::exited, d, [this] { d->checkWatchdog.stop(); });
    connect(d, &Pimpl::requestCalibrationCheck, &morvane, &Morvane::startCheckCalibration);
    connect(calibrating, &QState::entered, d, [this, calibration] {
        QObject::disconnect(d->calibrationErrorConnection);
        // The relay lasts only as long as this state. Left connected, an error from a calibration
        // made during the procedure would be passed on as acquisitionError, which procedureRunning
        // takes as the end of the run.
        d->calibrationErrorConnection =
            connect(calibration, &CalibrationEvents::calibrationError, this, &AcquisitionState::acquisitionError);
        d->askCalibrationWhenIdle();
    });
    connect(calibrating, &QState::exited, d, [this] {
        QObject::disconnect(d->calibrationErrorConnection);
        d->calibrationErrorConnection = {};
        d->stopCalibrationWaits();
    });
    connect(calibrationWarning, &QState::entered, d, [this] { emit d->badCalibration(); });
    connect(procedureRunning, &QState::entered, d, [this] { d->guard->run([this] { d->startProcedure(); }); });
    connect(finishing, &QState::entered, d, [this] { d->guard->run([this] { d->onFinishing(); }); });
    connect(acquisition, &QState::exited, d, [&morvane] {
        zv::devices::Morvane* microscope = &morvane;
        // However the run ends (its procedure's last step, a failed write, a lost device), what it
        // asked of the microscope is stopped: an operation left under way (an autofocus waiting for
        // the images the reset below switches off) would hold the microscope out of idle, where
        // the next run's requests are taken.
        microscope->onStopAcquisitionRequest();
        // The lambda holds the device pointer and nothing of the state, so it does not depend on
        // the state when it runs.
        zv::postTo(microscope, [microscope] {
            microscope->resetAutofocusVolGenerator();
            microscope->resetDevices(true);
        });
    });
    // The exit of the acquisition state sends the same request, so a run that ends through this
    // signal asks the microscope to stop twice.
    connect(d, &Pimpl::acquisitionToBeFinished, &morvane, &Morvane::onStopAcquisitionRequest);
    // Not limited to an active run: a calibration made between two runs sets the id as well. An id
    // other than -1 lets onCalibrationChecking() ask for a check in place of a full calibration,
    // unless the settings force one.
    connect(calibration, &CalibrationEvents::calibrated, d,
            [this](zv::devices::calibration::CalibId id, zv::CalibrationQuality) { d->calibrationId = id; });
    connect(calibrationAborted, &QState::entered, d, [this] { d->closeAfterCalibrationEnd(); });
    connect(calibrationFailure, &QState::entered, d, [this] { d->closeAfterCalibrationEnd(); });
    connect(abortedBeforeProcedure, &QState::entered, d, [this] { d->closeAfterCalibrationEnd(); });
    connect(d, &Pimpl::resultReady, this, &AcquisitionState::resultReady);
}

AcquisitionState::~AcquisitionState() = default;

// Clears what the last run left before anything of the new one happens. The order matters: the
// set-up can be refused or meet a storage failure, and clearing the flags after it would erase
// that. The calibration id and the optical caches are not among the values cleared here, as they
// may serve several runs.
void AcquisitionState::onEntry(QEvent* event)
{
    d->disconnected = false;
    d->aborted = false;
    d->refused = false;
    d->storageFailed = false;
    d->storageFailureText.clear();
    d->lastCalibrationError.reset();
    d->stoppedEarly = false;
    zv::TraceableState::onEntry(event);
    d->guard->run([this, event] { d->setUp(event); });
}

// The waits for the stage are cut before the run is released, since their handlers work with the
// procedure. The flags stay as they are, so the accessors still describe the run after it was
// left.
void AcquisitionState::onExit(QEvent* event)
{
    d->breakStageConnection();
    d->releaseRun();
    device().resetCalibrationFuture();
    device().resetCalibrationCheckFuture();
    QObject::disconnect(d->badCalibrationConnection);
    d->badCalibrationConnection = {};
    zv::TraceableState::onExit(event);
}

// A procedure exists already on the way to the first location, so its existence alone does not
// mean that it is acquiring.
bool AcquisitionState::isAcquiring() const
{
    return d->procedure && d->procedure->isStarted() && !d->procedure->isFinished();
}

// Does nothing when there is no procedure or when it is of another type: dynamic_cast gives null
// in both cases.
void AcquisitionState::stopWhenPossible()
{
    if (auto* discrete = dynamic_cast<procedure::ZVAcquisitionRIFluoDiscrete*>(d->procedure.get()))
        discrete->stopWhenPossible();
}

// Returns null without a discrete procedure, so callers have to check. The interface is reached
// through the procedure and should not be kept past the run.
procedure::IPausable* AcquisitionState::pauseInterface()
{
    if (auto* discrete = dynamic_cast<procedure::ZVAcquisitionRIFluoDiscrete*>(d->procedure.get()))
        return &discrete->pauseInterface();
    return nullptr;
}

// Null while there is no procedure. The metrics are reached through it, so the pointer is to be
// asked for again in each run.
LiveMetrics* AcquisitionState::liveMetrics()
{
    return d->procedure ? &d->procedure->liveMetrics() : nullptr;
}

std::string AcquisitionState::storageFailure() const
{
    return d->storageFailed ? d->storageFailureText : std::string();
}

// The flag decides, not the text: onEntry() clears the flag but not the guard's last refusal,
// which could stem from an earlier run.
std::string AcquisitionState::refusal() const
{
    return d->refused ? d->guard->lastRefusal() : std::string();
}

// Wider than its name: failFirstLocation() and the watchdogs for the check and the calibration
// store their reasons here too, so the error may concern the stage or a request without an answer.
// Empty when the run met none of these.
std::optional<ZVError> AcquisitionState::lastCalibrationError() const
{
    return d->lastCalibrationError;
}

bool AcquisitionState::stoppedEarly() const
{
    return d->stoppedEarly;
}

bool AcquisitionState::lostConnection() const
{
    return d->disconnected;
}

// Null while no setup is held. The Pimpl keeps ownership.
const zv::SetupMetadata* AcquisitionState::parameters() const
{
    return d->setup.get();
}

QFuture<void> AcquisitionState::calibrationFuture() const
{
    return device().calibrationFuture();
}

QFuture<void> AcquisitionState::calibrationCheckFuture() const
{
    return device().calibrationCheckFuture();
}

std::chrono::duration<double> AcquisitionState::minimalHoloshotDuration() const
{
    return device().minimalHoloshotDuration();
}

// Has to be called before the state is entered and throws a LogicError while it is active. The
// flag is not among those that onEntry() clears itself.
void AcquisitionState::disableReconstruction()
{
    if (active())
        logAndThrow<LogicError>(ZV_HERE,
                                "Flag to disable reconstruction can only be set while AcquisitionState isn't active");
    d->reconstructionDisabled = true;
}

void AcquisitionState::setAutofocusImplementation(zv::VolumeGeneratorType type)
{
    d->autofocusImplementation = type;
}

// Although const, this writes the current values of the device and the given medium into the
// settings object shared through the Pimpl. The medium of the last call stays there, so whoever
// needs a certain medium has to pass it here and not rely on an earlier call.
zv::AlgorithmSettings AcquisitionState::makeAlgorithmSettings(const zv::RIType& mediumRI,
                                                              const std::string& mediumName) const
{
    zv::devices::Morvane& microscope = device();
    d->algorithmSettings->setMorvaneValues(microscope.fourierFilter(), microscope.fourierFilterApod(),
                                           microscope.magnification(), microscope.waveLength(), microscope.bandPass(),
                                           microscope.cameraPixelSize());
    d->algorithmSettings->setMountingMedium(mediumRI, mediumName);
    return d->algorithmSettings->settings();
}

// Computed at the first request with a refractive index of 1.0 and then kept. A lost connection
// during a run clears it.
zv::Size3DProperty AcquisitionState::fieldOfView() const
{
    if (!d->fieldOfView)
        d->fieldOfView.emplace(zv::getFieldOfView(makeAlgorithmSettings(zv::RIType(1.0), "void")));
    return *d->fieldOfView;
}

// Computes the vectors once for each overlap and keeps them. The key is a double found by its
// exact value: 0.3 and the sum 0.1 + 0.2, which is 0.30000000000000004, make two entries, each
// computed on its own.
LocalTranslationVectors AcquisitionState::localTranslationVectors(double overlap) const
{
    const auto cached = d->translationVectors.find(overlap);
    if (cached != d->translationVectors.end())
        return cached->second;
    const std::array<zv::Vec2D, 2> axes = device().gridscanMotionVectors();
    LocalTranslationVectors vectors =
        getLocalTranslation(axes[0], axes[1], overlap, makeAlgorithmSettings(zv::RIType(1.0), "void"));
    log()->info("{}:{} Gridscan translation vectors: Vx=({}, {}) Vy=({}, {})", ZV_HERE, axes[0].x, axes[0].y, axes[1].x,
                axes[1].y);
    d->translationVectors.emplace(overlap, vectors);
    return vectors;
}

} // namespace zv::acquisition
