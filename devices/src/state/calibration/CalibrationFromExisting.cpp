/*
 * Checks an existing calibration and, when needed, improves it in stages: pre-check, tm1 stage,
 * arm move, opd scan, opd3 stage and post-check. The stages share the Pimpl: signal handlers store
 * their results and errors there, while transitions choose the next state. Failures end in states
 * that call report with the stored error, and aborts have an end of their own. Before a run, setup
 * wires the states, setupSubStates supplies the helper, and the calibration id is set ahead of
 * setCalib, which looks up the coherence target by that id.
 */
#include "devices/state/calibration/CalibrationFromExisting.h"

#include "CalibrationFromExistingPimpl.h"
#include "devices/UserErrors.h"
#include "impls/Morvane_P.h"
#include "devices/state/calibration/CalibCheckState.h"
#include "devices/state/calibration/Opd3GlobalState.h"
#include "devices/state/calibration/Tm1GlobalState.h"

#include <logging/Logger.h>
#include <zvtools/TState.h>

#include <QTimer>

#include <string>

namespace zv::devices::state::calibstate {

// Both checks get this object's own calib, whose address they keep, so the post-check sees the
// coefficients and trajectory stored by the stages before it.
CalibrationFromExisting::Pimpl::Pimpl(CalibrationFromExisting& state, HologramsAnalyser& analyser)
    : analyser(&analyser), preCheck(new CalibCheckState(state, calib, false)), tm1Global(new Tm1GlobalState(state)),
      opd3Global(new Opd3GlobalState(state)), postCheck(new CalibCheckState(state, calib, true))
{
}

CalibrationFromExisting::CalibrationFromExisting(QState* parent, HologramsAnalyser& analyser)
    : Calibration(QStringLiteral("calibrationFromExisting"), parent), m_pimpl(std::make_unique<Pimpl>(*this, analyser))
{
}

CalibrationFromExisting::~CalibrationFromExisting() = default;

void CalibrationFromExisting::setup(Morvane_P& p)
{
    // The named child marks the wiring as done; wiring twice would run the handlers twice for one
    // signal.
    if (findChild<QAbstractState*>(QStringLiteral("initialize"), Qt::FindDirectChildrenOnly) != nullptr)
        return;
    Pimpl& d = *m_pimpl;
    auto* initialize = new zv::TraceableState(QStringLiteral("initialize"), this);
    auto* moveForOpdScan = new zv::TraceableState(QStringLiteral("moveForOpdScan"), this);
    auto* opdScan = new zv::TraceableState(QStringLiteral("opdScan"), this);
    auto* finished = new zv::TraceableFinalState(QStringLiteral("finished"), this);
    auto* finishedFailedCalib = new zv::TraceableFinalState(QStringLiteral("finishedFailedCalib"), this);
    auto* finishedError = new zv::TraceableFinalState(QStringLiteral("finishedError"), this);
    auto* finishedAborted = new zv::TraceableFinalState(QStringLiteral("finishedAborted"), this);
    setInitialState(initialize);

    // The connections that store the error to report come before every transition: a failure exit
    // reads what they stored.
    connect(d.tm1Global, &Tm1GlobalState::failedToConverge, this, [this] { setError(Tm1GlobalConvergence()); });
    connect(d.opd3Global, &Opd3GlobalState::failedToConverge, this, [this] { setError(CalibrationNotConverged()); });
    connect(d.postCheck, &CalibCheckState::invalidCalibration, this,
            [this] { setError(UnexpectedDeviceError("Calibration check failed.")); });
    connect(&p, &Morvane_P::disconnected, this, &CalibrationFromExisting::setDisconnected);
    connect(this, &CalibrationFromExisting::opdScanError, this, &CalibrationFromExisting::setError);
    // An errorSignal from a full-turn state is recorded as a lost connection, unlike a failure to
    // converge, which stores an error alone.
    for (BaseFullTurnState* sub :
         std::initializer_list<BaseFullTurnState*>{d.preCheck, d.tm1Global, d.opd3Global, d.postCheck})
        connect(sub, &BaseFullTurnState::errorSignal, this, &CalibrationFromExisting::setDisconnected);

    // Nothing else happens on entry when a helper is there: the state waits for
    // calibrationParamsSet before it moves to the pre-check.
    connect(initialize, &QState::entered, this, [this] {
        if (m_pimpl->hasHelper) {
            emit startCalibration(currentCalibId());
            return;
        }
        // The sub-states cannot run without a helper: fail rather than wait for ever.
        const std::string reason = "No calibration helper to calibrate with";
        logger::getLogger("Devices")->error("{}:{} {}", ZV_HERE, reason);
        setError(UnexpectedDeviceError(reason));
        // After the entry: the transition needs the machine to have settled in "initialize".
        QTimer::singleShot(0, m_pimpl.get(), [this] { emit m_pimpl->refused(); });
    });
    // A valid pre-check is enough unless the stored quality is Bad. A Bad calibration that passes
    // still goes through the full update, except in pre-check-only mode.
    connect(d.preCheck, &CalibCheckState::validCalibration, this, [&d] {
        if (d.preCheckOnly || d.quality != zv::CalibrationQuality::Bad)
            emit d.preCalibCheckSufficient();
        else
            emit d.forceFullCalibUpdate();
    });
    // In pre-check-only mode an invalid calibration also ends in finished, since no update is
    // wanted; the verdict itself goes out through the check's own signals.
    connect(d.preCheck, &CalibCheckState::invalidCalibration, this, [&d] {
        if (d.preCheckOnly)
            emit d.preCalibCheckSufficient();
        else
            emit d.forceFullCalibUpdate();
    });
    // The new coefficients go into the shared calib, and the same signal moves the machine on to
    // moveForOpdScan.
    connect(d.tm1Global, &Tm1GlobalState::updatedTm1Calib, this,
            [&d](const CalibRoiParams::tm1Calib_t& coefficients) { d.calib.tm1Calib = coefficients; });
    connect(moveForOpdScan, &QState::entered, this, &CalibrationFromExisting::onMoveForOpdScan);
    connect(opdScan, &QState::entered, this, &CalibrationFromExisting::onSearchOpdPos);
    // Trajectory and quality arrive together and are stored before the post-check judges them.
    connect(d.opd3Global, &Opd3GlobalState::updatedOpdTrajCalib, this,
            [&d](const CalibRoiParams::opdTraj_t& trajectory, zv::CalibrationQuality quality) {
                d.calib.opdTraj = trajectory;
                d.quality = quality;
            });
    // Remembered per calibration id, so that setCalib can give the next pre-check of the same id a
    // target to compare with.
    connect(d.postCheck, &CalibCheckState::calibrationValues, this,
            [this](float target) { m_pimpl->targets[currentCalibId()] = target; });
    connect(finished, &QState::entered, this, &CalibrationFromExisting::finishedSuccesfully);
    // This end is for a calibration that did not converge or did not pass, so it is never reported
    // as a lost connection.
    connect(finishedFailedCalib, &QState::entered, this, [this] { report(false); });
    // The flag is read into the argument before report clears it.
    connect(finishedError, &QState::entered, this, [this] { report(wasConnectionLost()); });
    connect(finishedAborted, &QState::entered, this, &Calibration::calibrationAborted);

    initialize->addTransition(&p, &Morvane_P::calibrationParamsSet, d.preCheck);
    initialize->addTransition(&d, &Pimpl::refused, finishedError);
    d.preCheck->addTransition(&d, &Pimpl::preCalibCheckSufficient, finished);
    d.preCheck->addTransition(&d, &Pimpl::forceFullCalibUpdate, d.tm1Global);
    d.preCheck->addTransition(d.preCheck, &BaseFullTurnState::abortedSignal, finishedAborted);
    d.preCheck->addTransition(d.preCheck, &BaseFullTurnState::errorSignal, finishedError);
    // The success signal doubles as the exit, so a stage that does not converge must leave through
    // failedToConverge instead.
    d.tm1Global->addTransition(d.tm1Global, &Tm1GlobalState::updatedTm1Calib, moveForOpdScan);
    d.tm1Global->addTransition(d.tm1Global, &BaseFullTurnState::errorSignal, finishedError);
    d.tm1Global->addTransition(d.tm1Global, &BaseFullTurnState::abortedSignal, finishedAborted);
    d.tm1Global->addTransition(d.tm1Global, &Tm1GlobalState::failedToConverge, finishedFailedCalib);
    moveForOpdScan->addTransition(&p, &Morvane_P::armStopped, opdScan);
    // This is a plain state without the errorSignal of the full-turn states, so a lost connection
    // has to be caught through Morvane_P::disconnected. The same holds for opdScan.
    moveForOpdScan->addTransition(&p, &Morvane_P::disconnected, finishedError);
    opdScan->addTransition(&p, &Morvane_P::opdScanDone, d.opd3Global);
    opdScan->addTransition(&p, &Morvane_P::disconnected, finishedError);
    opdScan->addTransition(this, &CalibrationFromExisting::opdScanError, finishedError);
    d.opd3Global->addTransition(d.opd3Global, &Opd3GlobalState::updatedOpdTrajCalib, d.postCheck);
    d.opd3Global->addTransition(d.opd3Global, &BaseFullTurnState::errorSignal, finishedError);
    d.opd3Global->addTransition(d.opd3Global, &BaseFullTurnState::abortedSignal, finishedAborted);
    d.opd3Global->addTransition(d.opd3Global, &Opd3GlobalState::failedToConverge, finishedFailedCalib);
    // A new calibration reaches finished only through a valid post-check.
    d.postCheck->addTransition(d.postCheck, &CalibCheckState::validCalibration, finished);
    d.postCheck->addTransition(d.postCheck, &CalibCheckState::invalidCalibration, finishedFailedCalib);
    d.postCheck->addTransition(d.postCheck, &BaseFullTurnState::abortedSignal, finishedAborted);
    d.postCheck->addTransition(d.postCheck, &BaseFullTurnState::errorSignal, finishedError);
}

void CalibrationFromExisting::setupSubStates(const std::shared_ptr<ICalibrationHelper>& helper)
{
    Pimpl& d = *m_pimpl;
    d.preCheck->setup(helper, *d.analyser);
    d.tm1Global->setup(helper, *d.analyser);
    d.opd3Global->setup(helper, *d.analyser);
    d.postCheck->setup(helper, *d.analyser);
    // Tested on entry to initialize: without a helper the run goes to finishedError instead of
    // asking for a calibration.
    d.hasHelper = helper != nullptr;
}

// Copies three fields and leaves the rest of the stored calibration as it is. The id must be set
// and setupSubStates called beforehand, since setTarget throws while the pre-check has no pimpl.
void CalibrationFromExisting::setCalib(const CalibRoiParams& calib)
{
    Pimpl& d = *m_pimpl;
    d.calib.tm1Calib = calib.tm1Calib;
    d.calib.opdPos = calib.opdPos;
    d.calib.opdTraj = calib.opdTraj;
    d.tm1Global->setCalib(d.calib);
    // An existing target is kept and an unknown id gets 0.0, which CalibCheckState reads as no
    // target and fails. After a post-check measured 0.82 for this id, the next call finds 0.82
    // instead.
    const float target = d.targets.try_emplace(currentCalibId(), 0.0f).first->second;
    logger::getLogger("Devices")->trace("{}:{} Target {} for ID {}", ZV_HERE, target, currentCalibId().id());
    d.preCheck->setTarget(target);
}

// tm1Calib is left untouched, so the opd3 stage gets the new position and trajectory together with
// the coefficients from the tm1 stage.
void CalibrationFromExisting::setOpdPosAndOpd3Calib(int opdPos, const CalibRoiParams::opdTraj_t& trajectory)
{
    Pimpl& d = *m_pimpl;
    d.calib.opdPos = opdPos;
    d.calib.opdTraj = trajectory;
    d.opd3Global->setCalib(d.calib);
}

// Read when the pre-check passes, so it must be set before then. The opd3 stage overwrites it with
// the quality it reaches.
void CalibrationFromExisting::setCurrentQuality(zv::CalibrationQuality quality)
{
    m_pimpl->quality = quality;
}

void CalibrationFromExisting::setPreCheckOnly(bool preCheckOnly)
{
    m_pimpl->preCheckOnly = preCheckOnly;
}

void CalibrationFromExisting::setDisconnected(const ZVError& error)
{
    // A disconnection outside a run is ignored, so it cannot show up as the cause of a later
    // failure.
    if (!active())
        return;
    m_pimpl->connectionLost = true;
    m_pimpl->error = std::make_unique<ZVError>(error);
}

// Replaces an earlier cause but leaves connectionLost alone, so an error stored after a
// disconnection is still reported as a lost connection by finishedError.
void CalibrationFromExisting::setError(const ZVError& error)
{
    if (!active())
        return;
    m_pimpl->error = std::make_unique<ZVError>(error);
}

const CalibRoiParams& CalibrationFromExisting::getCalibRoiParams() const
{
    return m_pimpl->calib;
}

zv::CalibrationQuality CalibrationFromExisting::getCalibrationQuality() const
{
    return m_pimpl->quality;
}

bool CalibrationFromExisting::preCheckOnly() const
{
    return m_pimpl->preCheckOnly;
}

CalibCheckState* CalibrationFromExisting::preCheckState() const
{
    return m_pimpl->preCheck;
}

CalibCheckState* CalibrationFromExisting::postCheckState() const
{
    return m_pimpl->postCheck;
}

bool CalibrationFromExisting::wasConnectionLost() const
{
    return m_pimpl->connectionLost;
}

// Emits the stored error once and forgets it.
void CalibrationFromExisting::report(bool connectionLost)
{
    // A failure exit without a recorded cause still reports a failure, never a bare success.
    const ZVError error = m_pimpl->error ? *m_pimpl->error : UnexpectedDeviceError("Calibration failed.");
    // Cleared before the signal goes out, so that a receiver starting a new run from its slot does
    // not inherit this failure. The error was copied above because reset destroys the stored one.
    m_pimpl->connectionLost = false;
    m_pimpl->error.reset();
    emit calibrationError(connectionLost, error);
}

} // namespace zv::devices::state::calibstate
