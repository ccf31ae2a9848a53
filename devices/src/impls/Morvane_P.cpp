/*
 * Builds and runs the state machine of the instrument and carries work to the device thread. The
 * constructor creates the states, the stage and the thread; setupStateMachine wires the
 * transitions, initializeAutofocus adds those of one autofocus type, and startStateMachine starts
 * the machine from the event loop. Two regions run in parallel, one for the motorised stage and
 * one for the acquisitions. In the latter, operations leave idle on a start signal and come back
 * through checkReady, which waits for zvReady. Active states are mirrored in atomics, so that
 * other threads can ask about them.
 */
#include "impls/Morvane_P.h"

#include "devices/Morvane.h"
#include "devices/UserErrors.h"
#include "devices/support/DeviceActiveContext.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/state/AutofocusState2.h"
#include "devices/state/DacTuningState.h"
#include "devices/state/FluoContinuous.h"
#include "devices/state/FluoOne.h"
#include "devices/state/HardwareAbstraction.h"
#include "devices/state/HardwareAutofocusSnapshotState.h"
#include "devices/state/HardwareAutofocusState.h"
#include "devices/state/HoloContinuous.h"
#include "devices/state/HoloOneState.h"
#include "devices/state/SensitivityCalibration.h"
#include "devices/state/WhiteLight.h"
#include "devices/state/calibration/CalibrationCheckingState.h"
#include "devices/state/calibration/CalibrationFromExisting.h"
#include "devices/state/calibration/FullCalibrationState.h"

#include <hardware/DeviceEvents.h>
#include <hardware/Disconnection.h>
#include <hardware/factory/DeviceFactories.h>
#include <hardware/stage/IMotorisedStageDevice.h>

#include <cuda/Cuda.h>
#include <definitions/algorithm/ReconstructionSettings.h>
#include <definitions/sarnik/appsettings.h>
#include <diagnostics/Diagnose.h>
#include <logging/Guard.h>
#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <QFuture>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace zv::devices {

namespace {

// Longer than the longest single wait of a procedure on the device thread (a camera frame, five
// seconds): a procedure asked to stop ends at its next step, and only a thread stuck past that
// is terminated.
constexpr int threadStopWaitMs = 7000;
// The float nearest to the inverse of 520 nm, per metre.
constexpr float waveNumberPerMetre = 1923076.9f;

/// The camera's holograms as the application configures them (1024 x 1024 unless set otherwise):
/// rows, then columns. An analyser of any other size would refuse every hologram.
HologramsAnalyser::Dimensions hologramDimensions(const zv::appConfig::AppConfig& config)
{
    return {static_cast<std::size_t>(config.acquisition.holoDimY),
            static_cast<std::size_t>(config.acquisition.holoDimX)};
}

/// The reconstruction size, within half the holograms' size: the field demodulated around the
/// carrier holds no more of the spectrum than that (512 x 512 for holograms of 1024 x 1024).
HologramsAnalyser::Dimensions rytovDimensions(const HologramsAnalyser::Dimensions& holograms)
{
    const auto& dims = ReconstructionSettings::currentRytovDimensions;
    // A smaller current setting is kept: 256 against holograms of 1024 gives 256, while 768 would
    // be cut to 512.
    return {std::min(static_cast<std::size_t>(dims.x().value()), holograms[0] / 2),
            std::min(static_cast<std::size_t>(dims.y().value()), holograms[1] / 2)};
}

zv::FluoParameters initialFluoParameters()
{
    // The channel INVALID marks that none has been chosen yet; Seconds(0.001) is one millisecond.
    return zv::FluoParameters(zv::FluoChannel::INVALID, 1, zv::FluoParameters::Seconds(0.001), 0, 0,
                              zv::DistanceMicrometres(0.0));
}

} // namespace

// Errors from the catcher are kept in pendingError unless idle or connecting is active. Its
// functor reads those two pointers when it is called, so they need not be set while the
// initialiser list runs. Autofocus is enabled when CUDA reports a device, that is an index of zero
// or more, and the configuration allows it.
Morvane_P::Morvane_P(QObject* parent, const zv::appConfig::AppConfig& config,
                     const std::function<zv::BandPass1024()>& bandPassProvider)
    : QObject(parent), analyser(hologramDimensions(config), rytovDimensions(hologramDimensions(config)),
                                waveNumberPerMetre, bandPassProvider),
      machine(new zv::TraceableStateMachine(QStringLiteral("morvaneMachine"), this)),
      catcher([this](const ZVError& error) { recordWhenOutside(error, idle, connecting); }), calibrationWatcher(),
      fluoParameters(initialFluoParameters()), autofocusEnabled(zv::Cuda::device() >= 0 && config.autofocus.enabled),
      armTurnTimeMsec(config.acquisition.armTurnTimeMsec),
      cameraCaptureTimeoutMs(config.acquisition.cameraCaptureTimeoutMs),
      cameraMaxRetries(config.acquisition.cameraMaxRetries)
{
    calibrationWatcher.setFuture(QFuture<void>());
    // Must come before the stage is created, which takes the running state as its argument.
    createStates(bandPassProvider);

    // May be null; wireStageRegion then wires the region for an instrument without a stage.
    stage = createMotorisedStageDevice(*running);

    thread = new QThread(this);
    thread->setObjectName(QStringLiteral("Morvane"));
    thread->start(QThread::InheritPriority);

    // With a parent that is not a Morvane the cast gives null, and the loss of the stage is simply
    // not forwarded.
    if (auto* facade = qobject_cast<Morvane*>(parent); facade != nullptr && stage) {
        connect(stage->events(), &DeviceEvents::disconnected, facade, &Morvane::motorisedStageDisconnected);
    }

    // The skipped states differ from those of the catcher: a loss signalled while idle is recorded
    // here, one signalled during checkReady is not.
    connect(this, &Morvane_P::disconnected, this,
            [this](const ZVError& error) { recordWhenOutside(error, connecting, checkReady); });

    const auto global = zv::diagnostics::globalContext();
    // Without a global diagnostics context a null context is made active.
    deviceActiveContext().setActive(global ? global->createSubcontext("Morvane")
                                           : std::shared_ptr<zv::diagnostics::Context>());
}

Morvane_P::~Morvane_P()
{
    // The pointer is null if shutdown has already waited for the thread and deleted it. Otherwise
    // the wait must come before the delete, because Qt ends the process when a running QThread is
    // destroyed.
    if (thread != nullptr) {
        thread->quit();
        thread->wait();
        delete thread;
        thread = nullptr;
    }
}

// The state running is parallel, so its two children, motStage and zvRegion, are active at the
// same time and each has one active substate of its own. The plain states belong to their Qt
// parent and are deleted with it.
void Morvane_P::createStates(const std::function<zv::BandPass1024()>& bandPassProvider)
{
    running = new zv::TraceableState(QStringLiteral("running"), QState::ParallelStates, machine);
    finalState = new zv::TraceableFinalState(QStringLiteral("final"), machine);
    motStage = new zv::TraceableState(QStringLiteral("mot_stage"), running);
    zvRegion = new zv::TraceableState(QStringLiteral("zv"), running);
    stageConnecting = new zv::TraceableState(QStringLiteral("stageConnecting"), motStage);
    stageConnectionFailed = new zv::TraceableState(QStringLiteral("stageConnectionFailed"), motStage);
    stageIdle = new zv::TraceableState(QStringLiteral("stageIdle"), motStage);
    stageMovingTo = new zv::TraceableState(QStringLiteral("stageMovingTo"), motStage);
    stageBlocked = new zv::TraceableState(QStringLiteral("stageBlocked"), motStage);
    connecting = new zv::TraceableState(QStringLiteral("connecting"), zvRegion);
    checkReady = new zv::TraceableState(QStringLiteral("checkReady"), zvRegion);
    idle = new zv::TraceableState(QStringLiteral("idle"), zvRegion);
    whiteLight = new state::WhiteLight(zvRegion);
    fluoContinuous = new state::FluoContinuous(zvRegion);
    fullCalibration = new state::calibstate::FullCalibrationState(zvRegion);
    calibrationChecking = new state::calibstate::CalibrationCheckingState(zvRegion);
    calibrationFromExisting = new state::calibstate::CalibrationFromExisting(zvRegion, analyser);
    dacTuning = new state::DacTuningState(zvRegion);
    autofocus = new state::AutofocusState2(zvRegion, bandPassProvider);
    hardwareAutofocus = new state::HardwareAutofocusState(zvRegion);
    hardwareAutofocusSnapshot = new state::HardwareAutofocusSnapshotState(zvRegion);
    sensitivityCalibration = new state::SensitivityCalibration(zvRegion);
    fluoShot = new state::FluoOne(zvRegion);
    holoOne = new state::HoloOneState(zvRegion);
    holoContinuous = new state::HoloContinuous(zvRegion);
    // Being a final state of zvRegion, its entry makes the region emit finished, which
    // setupStateMachine turns into the move to finalState and so into the end of the machine.
    exiting = new zv::TraceableFinalState(QStringLiteral("exiting"), zvRegion);

    // Mirrored before any other reaction to these states is connected, so that a reaction already
    // sees the state it reacts to as active.
    for (QAbstractState* state : std::initializer_list<QAbstractState*>{running,
                                                                        motStage,
                                                                        zvRegion,
                                                                        stageConnecting,
                                                                        stageConnectionFailed,
                                                                        stageIdle,
                                                                        stageMovingTo,
                                                                        stageBlocked,
                                                                        connecting,
                                                                        checkReady,
                                                                        idle,
                                                                        whiteLight,
                                                                        fluoContinuous,
                                                                        fullCalibration,
                                                                        calibrationChecking,
                                                                        calibrationFromExisting,
                                                                        dacTuning,
                                                                        autofocus,
                                                                        hardwareAutofocus,
                                                                        hardwareAutofocusSnapshot,
                                                                        sensitivityCalibration,
                                                                        fluoShot,
                                                                        holoOne,
                                                                        holoContinuous}) {
        mirrorActivity(state);
    }
    for (QAbstractState* state : std::initializer_list<QAbstractState*>{stageConnecting, stageConnectionFailed,
                                                                        stageIdle, stageMovingTo, stageBlocked}) {
        // Stores are made on entry and not on exit, so a change from stageIdle to stageMovingTo
        // replaces one pointer by the other and a reader sees no null in between. Leaving the
        // whole region is what clears it.
        connect(
            state, &QAbstractState::entered, state, [this, state] { m_stageRegionState.store(state); },
            Qt::DirectConnection);
    }
    connect(
        motStage, &QAbstractState::exited, motStage, [this] { m_stageRegionState.store(nullptr); },
        Qt::DirectConnection);
}

void Morvane_P::mirrorActivity(QAbstractState* state)
{
    // Held through a pointer because an atomic can be neither copied nor moved, and because the
    // address captured below must stay valid while the map grows.
    auto flag = std::make_unique<std::atomic<bool>>(false);
    std::atomic<bool>* raw = flag.get();
    // Call this once per state: a second emplace for the same key would keep the first flag and
    // destroy the new one, which the connections below would still point to.
    m_activity.emplace(state, std::move(flag));
    // The direct connection sets the flag within the emission itself; a queued one would let
    // readers see the former state until the event loop came round.
    connect(
        state, &QAbstractState::entered, state, [raw] { raw->store(true); }, Qt::DirectConnection);
    connect(
        state, &QAbstractState::exited, state, [raw] { raw->store(false); }, Qt::DirectConnection);
}

bool Morvane_P::isStateActive(const QAbstractState* state) const
{
    // A state without a flag, null included, counts as inactive.
    const auto found = m_activity.find(state);
    return found != m_activity.end() && found->second->load();
}

bool Morvane_P::stageRegionAllowsTranslation() const
{
    // Read once, so that both comparisons judge the same state. With two reads, a change from
    // stageMovingTo to stageIdle between them could match neither and wrongly forbid the move.
    const QAbstractState* state = m_stageRegionState.load();
    return state != nullptr && (state == stageIdle || state == stageMovingTo);
}

bool Morvane_P::isStageMoving() const
{
    return isStateActive(stageMovingTo);
}

void Morvane_P::recordWhenOutside(const ZVError& error, const QAbstractState* skippedA, const QAbstractState* skippedB)
{
    // Either state being active is enough to drop the error.
    if (isStateActive(skippedA) || isStateActive(skippedB)) {
        return;
    }
    // One error is held at a time: a newer one replaces an error that has not been collected.
    pendingError = std::make_unique<ZVError>(error);
}

// To be called once, before startStateMachine: the machine needs its initial state, and a second
// call would add the transitions and connections again.
void Morvane_P::setupStateMachine()
{
    machine->setInitialState(running);
    zvRegion->addTransition(zvRegion, &QState::finished, finalState);

    // The signal exit has transitions from idle and connecting. An exit requested during an
    // operation is therefore taken up here, by emitting the signal again once the machine is back
    // in idle.
    connect(idle, &QState::entered, this, [this] {
        if (exitRequested) {
            emit exit();
        }
    });

    // The abort flag is raised at the end of every acquisition, also when nothing is under way:
    // it belongs to the operation it stops, not to the next one, which would read it as its own
    // abort (a tuning or an autofocus stopped at once).
    connect(idle, &QState::exited, this, [this] {
        // While an exit is pending the flag stays up, so that whatever still runs keeps seeing the
        // abort.
        if (!exitRequested) {
            abortRequested = false;
        }
    });
    idle->addTransition(this, &Morvane_P::exit, exiting);
    connecting->addTransition(this, &Morvane_P::exit, exiting);

    wireStageRegion();

    // While one of these runs, an idle stage is put in stageBlocked, so
    // stageRegionAllowsTranslation gives false; the stage is freed when idle is entered again.
    // White light and continuous fluorescence are not in the list, so the stage can still be moved
    // during them.
    for (QState* blocking :
         std::initializer_list<QState*>{fullCalibration, calibrationChecking, calibrationFromExisting, fluoShot,
                                        holoOne, holoContinuous, dacTuning}) {
        stageIdle->addTransition(blocking, &QState::entered, stageBlocked);
    }

    // The machine starts in connecting and waits there for zvReady, which MorvaneImpl emits once
    // the connected devices are ready.
    zvRegion->setInitialState(connecting);
    connecting->addTransition(this, &Morvane_P::zvReady, idle);
    // The same signal is needed after an operation: finishing leads to checkReady, and a new start
    // is accepted after the devices have been found ready again.
    checkReady->addTransition(this, &Morvane_P::zvReady, idle);

    idle->addTransition(this, &Morvane_P::startWhiteLight, whiteLight);
    whiteLight->addTransition(this, &Morvane_P::stopWhiteLight, checkReady);
    // There are two ways out: the user's stop signal, and the state finishing by itself. Both lead
    // to checkReady, so that readiness is confirmed either way.
    whiteLight->addTransition(whiteLight, &QState::finished, checkReady);
    whiteLight->setup(*this);

    idle->addTransition(this, &Morvane_P::startFluoContinuous, fluoContinuous);
    fluoContinuous->addTransition(this, &Morvane_P::stopFluoContinuous, checkReady);
    fluoContinuous->addTransition(fluoContinuous, &QState::finished, checkReady);

    idle->addTransition(this, &Morvane_P::startCalibration, fullCalibration);
    fullCalibration->addTransition(fullCalibration, &QState::finished, checkReady);
    // A calibration can hand over straight to white light, without passing through checkReady and
    // idle.
    fullCalibration->addTransition(this, &Morvane_P::startWhiteLight, whiteLight);

    idle->addTransition(this, &Morvane_P::startCalibrationCheck, calibrationChecking);
    calibrationChecking->addTransition(calibrationChecking, &QState::finished, checkReady);

    idle->addTransition(this, &Morvane_P::startCalibrationFromExisting, calibrationFromExisting);
    calibrationFromExisting->addTransition(calibrationFromExisting, &QState::finished, checkReady);

    idle->addTransition(this, &Morvane_P::startDacTuning, dacTuning);
    dacTuning->addTransition(dacTuning, &QState::finished, checkReady);

    idle->addTransition(this, &Morvane_P::startFluoShot, fluoShot);
    fluoShot->addTransition(fluoShot, &QState::finished, checkReady);

    // No setup for holoOne is made in this method, nor for dacTuning: both need the calibration
    // helper and receive it in initializeAutofocus.
    idle->addTransition(this, &Morvane_P::startHoloOne, holoOne);
    holoOne->addTransition(holoOne, &QState::finished, checkReady);

    idle->addTransition(this, &Morvane_P::startHoloContinuous, holoContinuous);
    holoContinuous->addTransition(this, &Morvane_P::stopHoloContinuous, checkReady);
    holoContinuous->addTransition(holoContinuous, &QState::finished, checkReady);

    fluoContinuous->setup(*this);
    fullCalibration->setup(*this);
    calibrationChecking->setup(*this);
    calibrationFromExisting->setup(*this);
    // Passed on as this object's own signal, so a loss during a tuning goes through the same
    // recording as the others.
    connect(dacTuning, &state::DacTuningState::disconnected, this, &Morvane_P::disconnected);
    // A failed tuning is told to the user; the machine itself has already returned to checkReady.
    connect(dacTuning, &state::DacTuningState::errorSignal, this, [this](const ZVError& error) {
        if (auto* facade = qobject_cast<Morvane*>(parent())) {
            emit facade->unexpectedError(error);
        }
    });
    fluoShot->setup(*this);
    holoContinuous->setup(*this);
}

// Wires the region for one of two cases, fixed by whether a stage object exists. With a stage, its
// events drive the states; without one, the region starts in stageConnectionFailed and this method
// adds no way out of it.
void Morvane_P::wireStageRegion()
{
    if (stage) {
        const MotorisedStageDeviceEvents* events = stage->events();
        motStage->setInitialState(stageConnecting);
        stageConnecting->addTransition(events, &DeviceEvents::ready, stageIdle);
        stageIdle->addTransition(events, &MotorisedStageDeviceEvents::translationStarted, stageMovingTo);
        stageMovingTo->addTransition(events, &MotorisedStageDeviceEvents::movementStopped, stageIdle);
        // A short move can stop before the machine has taken its start: that stop came while no
        // stop transition was registered, and the stage would stay "moving" for good.
        stageMovingTo->addTransition(this, &Morvane_P::stageStopAlreadyReported, stageIdle);
        // Starts and stops draw their numbers from one rising counter, so comparing the latest two
        // tells which came last. The direct connection takes the number at once, even if the
        // machine handles the event later.
        connect(
            events, &MotorisedStageDeviceEvents::translationStarted, this, [this] { lastStageStart = ++stageReports; },
            Qt::DirectConnection);
        connect(
            events, &MotorisedStageDeviceEvents::movementStopped, this, [this] { lastStageStop = ++stageReports; },
            Qt::DirectConnection);
        connect(
            stageMovingTo, &QState::entered, this,
            [this] {
                // If the start drew 1 and the stop 2 before this state was entered, 2 > 1 shows
                // that the move is already over. With a stop of 2 and a new start of 3 the stage
                // is still moving and nothing is emitted.
                if (lastStageStop.load() > lastStageStart.load())
                    emit stageStopAlreadyReported();
            },
            Qt::DirectConnection);
        // The counterpart of the blocking transitions in setupStateMachine: the return of the
        // other region to idle releases the stage.
        stageBlocked->addTransition(idle, &QState::entered, stageIdle);
        for (QState* connected : {stageIdle, stageMovingTo, stageBlocked}) {
            // A lost stage goes back to stageConnecting, not to the failed state, so a later ready
            // event brings it into use again.
            connected->addTransition(events, &DeviceEvents::disconnected, stageConnecting);
        }
        // Emitted at every ready event, so also when a stage comes back after a loss.
        connect(
            events, &DeviceEvents::ready, this, [this] { emit motorisedStagePresent(true); }, Qt::DirectConnection);
        return;
    }
    zv::logger::getLogger("Devices")->warn("{}:{} No stage connected", ZV_HERE);
    motStage->setInitialState(stageConnectionFailed);
    // Tied to the entry of the state, so the absence is announced when the machine starts and not
    // while it is being wired.
    connect(
        stageConnectionFailed, &QState::entered, this, [this] { emit motorisedStagePresent(false); },
        Qt::DirectConnection);
}

// The start takes two steps, a posted call and then a zero timer with the machine as its context,
// so it happens from the event loop, and Qt drops it if the machine has been deleted meanwhile.
// Call setupStateMachine first.
void Morvane_P::startStateMachine()
{
    // Posted calls look at this object through a guard: one that went first drops them.
    postTo(this, [self = QPointer<Morvane_P>(this)] {
        if (self)
            QTimer::singleShot(0, self->machine, [machine = self->machine] { machine->start(); });
    });
}

// Can be called again with a new helper. The parts that take a helper are set up afresh, while the
// transitions and the autofocus type stay as the first call made them.
void Morvane_P::initializeAutofocus(const std::shared_ptr<ICalibrationHelper>& calibrationHelper, int type)
{
    const auto& offsets = calibrationHelper->config().focusFromRi;
    // The address test skips the copy when the helper's configuration already refers to this very
    // member.
    if (&offsets != &focusOffsets) {
        focusOffsets = offsets;
    }
    // Set before the analyser is handed to the states below, so that they find it with the pixel
    // size of the current camera.
    analyser.setPixelSize(calibrationHelper->hardware()->cameraPixelSize());
    dacTuning->setup(calibrationHelper, analyser);
    holoOne->setup(calibrationHelper, analyser);

    zv::logger::getLogger("Devices")->info("{}:{} Initializing autofocus of type: {}", ZV_HERE, type);
    // A later configuration (another instrument) hands its helper over again; the transitions of
    // the top machine are added once.
    if (m_autofocusType) {
        // The transitions of the first type are already in the machine, so another type is logged
        // and not applied.
        if (*m_autofocusType != type) {
            zv::logger::getLogger("Devices")->warn("{}:{} Autofocus stays of type {}, not {}", ZV_HERE,
                                                   *m_autofocusType, type);
        }
        // The software autofocus receives the helper itself and needs the new one. The hardware
        // states are set up with this object instead, so nothing is repeated for them.
        if (static_cast<AutofocusType>(*m_autofocusType) == AutofocusType::Software) {
            autofocus->setup(calibrationHelper, analyser);
        }
        return;
    }
    // Stored before the switch, for an unknown type too, so that a second call takes the branch
    // above and does not add transitions twice.
    m_autofocusType = type;
    switch (static_cast<AutofocusType>(type)) {
    // Without an autofocus a start request is still accepted: the machine enters the autofocus
    // state, and that entry sends it back to idle, without the detour through checkReady.
    case AutofocusType::None:
        idle->addTransition(this, &Morvane_P::startAutofocus, autofocus);
        autofocus->addTransition(autofocus, &QState::finished, checkReady);
        autofocus->addTransition(autofocus, &QState::entered, idle);
        break;
    case AutofocusType::Software:
        idle->addTransition(this, &Morvane_P::startAutofocus, autofocus);
        autofocus->addTransition(autofocus, &QState::finished, checkReady);
        autofocus->setup(calibrationHelper, analyser);
        break;
    // The same start signal leads to a different state here, so callers need not know the type.
    // The snapshot and the sensitivity calibration get their way in from idle in this case alone;
    // with the other types this method leaves their start signals unconnected.
    case AutofocusType::Hardware:
        idle->addTransition(this, &Morvane_P::startAutofocus, hardwareAutofocus);
        hardwareAutofocus->addTransition(hardwareAutofocus, &QState::finished, checkReady);
        hardwareAutofocus->setup(*this);
        idle->addTransition(this, &Morvane_P::startHardwareAutofocusShot, hardwareAutofocusSnapshot);
        hardwareAutofocusSnapshot->addTransition(hardwareAutofocusSnapshot, &QState::finished, checkReady);
        hardwareAutofocusSnapshot->setup(*this);
        idle->addTransition(this, &Morvane_P::startSensitivityCalibration, sensitivityCalibration);
        sensitivityCalibration->addTransition(sensitivityCalibration, &QState::finished, checkReady);
        sensitivityCalibration->setup(*this);
        break;
    // An unknown type adds no transition, so startAutofocus has no effect in idle.
    default:
        break;
    }
}

// Writes the log line and then signals the user; guarded calls signalUnexpected directly, without
// this log line.
void Morvane_P::reportUnexpected(const std::string& what)
{
    zv::logger::getLogger("Devices")->error("{}:{} Unexpected error in device work: {}", ZV_HERE, what);
    signalUnexpected(what);
}

void Morvane_P::signalUnexpected(const std::string& what)
{
    // With a parent that is not a Morvane there is nobody to tell, and the error is dropped here.
    if (auto* facade = qobject_cast<Morvane*>(parent())) {
        emit facade->unexpectedError(UnexpectedDeviceError(what));
    }
}

std::function<void()> Morvane_P::guarded(std::function<void()> work)
{
    // The catcher stops a lost device; anything else would leave a timer's functor and end the
    // process, so it ends here as a reported error instead.
    return [this, work = std::move(work)] {
        // Disconnection is named so that the guard lets it through. Guarded work must therefore
        // run inside the catcher, as it does on both paths of runOnDeviceThread.
        zv::logger::guard<Disconnection>("Devices", ZV_HERE, "Unexpected error in device work", work,
                                         [this](const std::string& what) { signalUnexpected(what); });
    };
}

// Queued work runs after this call has returned, so the functor must own what it uses; references
// to the caller's locals would dangle.
void Morvane_P::runOnDeviceThread(std::function<void()> work)
{
    // Posting is for callers on another thread while the device thread runs. On the device thread
    // itself, or when that thread has ended or been deleted, the work runs in place and is
    // finished on return.
    if (QThread::currentThread() != thread && thread != nullptr && thread->isRunning()) {
        postTo(this, [self = QPointer<Morvane_P>(this), call = catcher.wrap(guarded(std::move(work)))] {
            // The wrapped call uses this object, both for the catcher and for reporting errors, so
            // it is skipped when the object is gone.
            if (self)
                call();
        });
        return;
    }
    catcher.run(guarded(std::move(work)));
}

void Morvane_P::runIfMotionless(std::function<void()> work, const std::string& name)
{
    runOnDeviceThread([this, work = std::move(work), name] {
        // Tested when the work runs and not when it is requested, since a move can begin while the
        // call waits in the queue. Refused work is logged under its name and dropped; the caller
        // is not told.
        if (isStageMoving()) {
            zv::logger::getLogger("Devices")->error("{}:{} Cannot send {} signals while stage is moving", ZV_HERE,
                                                    name);
            return;
        }
        work();
    });
}

void Morvane_P::resetAutofocusVolGenerator()
{
    // Emitted on the device thread, so the reset keeps its place among the other work queued
    // there.
    runOnDeviceThread([this] { emit autofocus->resetVolGenerator(); });
}

void Morvane_P::setupAutofocusVolGenerator(const zv::AlgorithmSettings& settings, zv::VolumeGeneratorType type)
{
    // The settings are copied into the functor because it may run after the caller's object is
    // gone.
    runOnDeviceThread([this, settings, type] { emit autofocus->setupVolGenerator(settings, type); });
}

// With wait the device thread is gone on return. Without it the thread is merely told to quit, and
// the destructor finishes the job.
void Morvane_P::shutdown(bool wait)
{
    auto log = zv::logger::getLogger("Devices");
    log->debug("{}:{} Request shutdown", ZV_HERE);
    // Set before the machine is stopped, so that a handler of idle that still runs keeps the abort
    // flag raised.
    exitRequested = true;
    machine->stop();
    // An error that nobody has collected by now is discarded, not reported.
    pendingError.reset();
    if (thread != nullptr) {
        // Ends the event loop of the thread; a procedure under way has to return before that takes
        // effect.
        thread->quit();
        if (wait) {
            // Waits up to 7000 ms, and terminates the thread only after that, since terminating
            // can leave locks held and data half written.
            if (!thread->wait(threadStopWaitMs)) {
                thread->terminate();
                // Terminating may take effect later than the call returns, so the thread must be
                // waited for again before it is deleted.
                thread->wait();
                log->error("{}:{} Morvane thread had to be terminated", ZV_HERE);
            }
            delete thread;
            // Cleared so that the destructor does not delete it twice and runOnDeviceThread runs
            // later work in place.
            thread = nullptr;
        }
    }
    log->debug("{}:{} Shutdown done", ZV_HERE);
}

} // namespace zv::devices
