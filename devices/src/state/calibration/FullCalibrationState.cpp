/*
 * Runs a full calibration as a state machine with two phases: "running" holds the chain of
 * calibration steps, "checking" the check of the result. setup wires the phases to each other,
 * while setupSubStates supplies the helper and links the steps. The identifier of the new
 * calibration is taken from the store between the phases. The helper's futures are completed on
 * success as well as on leaving the error state, so that waiters are released either way.
 */
#include "devices/state/calibration/FullCalibrationState.h"

#include "devices/support/CalibrationsManager.h"
#include "devices/support/DeviceActiveContext.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/state/calibration/CalibratedCheckState.h"
#include "devices/state/calibration/CalibrationErrorState.h"
#include "devices/state/calibration/DynDacState.h"
#include "devices/state/calibration/FinalizeState.h"
#include "devices/state/calibration/FloatingOriginState.h"
#include "devices/state/calibration/FullCalibrationStates.h"
#include "devices/state/calibration/InitializeState.h"
#include "devices/state/calibration/OPDState.h"
#include "devices/state/calibration/SetupState.h"
#include "devices/state/calibration/TM1State.h"

#include <diagnostics/Diagnose.h>
#include <framestore/serialization/SerializeTiff.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <QFutureInterface>
#include <QTimer>

#include <string>

namespace zv::devices::state::calibstate {

namespace {

// Counts the white-light entries of the process; device thread only.
int s_whiteLightCount = 0;

} // namespace

// Only builds the states; transitions are added in setup and setupSubStates. Each state gets a
// parent, and its place there matters: a final state below "running" or "checking" ends that phase
// alone, while the one directly below this state ends the whole calibration.
FullCalibrationState::FullCalibrationState(QState* parent)
    : Calibration(QStringLiteral("fullCalibration"), parent), m_states(std::make_unique<States>())
{
    States& s = *m_states;
    s.running = new zv::TraceableState(QStringLiteral("running"), this);
    s.checking = new zv::TraceableState(QStringLiteral("checking"), this);
    s.finished = new zv::TraceableFinalState(QStringLiteral("finished"), this);
    s.error = new CalibrationErrorState(*this);
    s.initialize = new InitializeState(s.running);
    s.setupStep = new SetupState(s.running);
    s.floatingOrigin = new FloatingOriginState(s.running);
    s.tm1 = new TM1State(s.running);
    s.opd = new OPDState(s.running);
    s.dynDac = new DynDacState(s.running);
    s.finalize = new FinalizeState(s.running);
    s.runningFinished = new zv::TraceableFinalState(QStringLiteral("finished"), s.running);
    s.calibratedCheck = new CalibratedCheckState(s.checking);
    s.checkingFinished = new zv::TraceableFinalState(QStringLiteral("finished"), s.checking);
    s.noHelper = new zv::TraceableState(QStringLiteral("noCalibrationHelper"), s.running);
    setInitialState(s.running);
    // Until a helper is set up the steps have nothing to work with.
    s.running->setInitialState(s.noHelper);
    s.checking->setInitialState(s.calibratedCheck);
}

FullCalibrationState::~FullCalibrationState() = default;

// Existing transitions on "running" mark the wiring as done, so a repeated call returns early.
// Without that, every handler would be connected twice and run twice.
void FullCalibrationState::setup(Morvane_P& /*p*/)
{
    States& s = *m_states;
    if (s.running->transitions().size() > 0)
        return;
    // Clears the abort flag at the start of each run; one left over from an earlier run would
    // interrupt the steps at their first abort check.
    connect(
        s.running, &QState::entered, this,
        [this] {
            if (m_states->helper) {
                m_states->helper->hasAbortRequest().store(false);
                return;
            }
            const std::string reason = "No calibration helper to calibrate with";
            logger::getLogger("Devices")->error("{}:{} {}", ZV_HERE, reason);
            // Shared and captured by value, because the signal is emitted only after this handler
            // has returned.
            auto error = std::make_shared<RuntimeError>(reason);
            // After the entry: the transition needs the machine to have settled in "running".
            QTimer::singleShot(0, this, [this, error] { emit refused(error); });
        },
        Qt::DirectConnection);
    s.running->addTransition(this, &FullCalibrationState::refused, s.error);
    // The identifier must be set before the signal is emitted, as entering "checking" sends the
    // region settings for currentCalibId().
    connect(
        s.running, &QState::finished, this,
        [this] {
            if (m_states->helper)
                setCurrentCalibId(m_states->helper->calibrations().currentCalibId(), true);
            emit calibrationTuningFinished();
        },
        Qt::DirectConnection);
    s.running->addTransition(this, &FullCalibrationState::calibrationTuningFinished, s.checking);
    connect(
        s.checking, &QState::entered, this,
        [this] {
            if (m_states->helper)
                m_states->helper->sendSetRoiCalib(currentCalibId());
        },
        Qt::DirectConnection);
    connect(s.checking, &QState::finished, this, &FullCalibrationState::calibrationCheckingFinished,
            Qt::DirectConnection);
    s.checking->addTransition(this, &FullCalibrationState::calibrationCheckingFinished, s.finished);
    // The future is finished before the signal goes out, so receivers of calibrationFinished find
    // it completed.
    connect(
        s.finished, &QState::entered, this,
        [this] {
            completeCalibrationFuture();
            logger::getLogger("Devices")->info("{}:{} Full calibration.................... done.", ZV_HERE);
            emit calibrationFinished(currentCalibId(), zv::CalibrationQuality::Bad);
        },
        Qt::DirectConnection);
    // Tied to leaving the error state, not to entering it, so waiters stay blocked while the error
    // is still shown as the current state.
    connect(
        s.error, &QState::exited, this,
        [this] {
            completeCalibrationFuture();
            // A failure after the calibrated check started the check future must not leave its
            // waiters hanging.
            QFutureInterface<void>* check =
                m_states->helper ? m_states->helper->calibrationCheckFutureInterface() : nullptr;
            if (check != nullptr && check->isStarted() && !check->isFinished())
                check->reportFinished();
        },
        Qt::DirectConnection);
}

// Gives each step its successor, the helper and the common error state. The successor arguments
// alone fix the order: initialize, setup, floating origin, TM1, OPD, dynamic DAC, finalize. To
// insert a step, change its predecessor's argument as well. Reaching runningFinished makes
// "running" emit finished, which starts the check.
void FullCalibrationState::setupSubStates(const std::shared_ptr<ICalibrationHelper>& helper)
{
    States& s = *m_states;
    s.helper = helper;
    // Replaces the waiting state chosen in the constructor, so the next entry into "running"
    // begins with the real steps.
    s.running->setInitialState(s.initialize);
    s.initialize->setup(s.setupStep, helper, s.error);
    s.setupStep->setup(s.floatingOrigin, helper, s.error);
    s.floatingOrigin->setup(s.tm1, helper, s.error);
    s.tm1->setup(s.opd, helper, s.error);
    s.opd->setup(s.dynDac, helper, s.error);
    s.dynDac->setup(s.finalize, helper, s.error);
    s.finalize->setup(s.runningFinished, helper, s.error);
    s.calibratedCheck->setup(s.checkingFinished, helper, s.error);
}

// Called from both the success and the error path. Without a helper there is no future to
// complete.
void FullCalibrationState::completeCalibrationFuture()
{
    if (!m_states->helper)
        return;
    QFutureInterface<void>* future = m_states->helper->calibrationFutureInterface();
    // Finishing also runs the continuations; a future already finished is not reported again.
    if (future != nullptr && !future->isFinished())
        future->reportFinished();
}

// Stores the image in the diagnostics as a compressed TIFF in base64 text. It goes into a
// subcontext of the active device context, or into the global context if none is active; with
// neither, the image is dropped.
void FullCalibrationState::newWhiteLight(const PlaneData<unsigned char>& image)
{
    logger::getLogger("Devices")->info("{}:{} Saving whitelight into diag file.", ZV_HERE);
    // A diagnostics store that cannot take the image must not end the calibration's handler.
    logger::guard("Devices", ZV_HERE, "Saving the whitelight into the diag file failed", [&] {
        const QByteArray tiff =
            zv::framedata::SerializeTiff<unsigned char, 2>().serialize(image.data(), {image.height(), image.width()});
        // The counter belongs to the process, not to this object, so names stay distinct across
        // calibrations: the first is whitelight_calib_failure_1. It rises before the context is
        // known, so a dropped image leaves a gap in the numbers.
        const std::string variable = "whitelight_calib_failure_" + std::to_string(++s_whiteLightCount);
        std::shared_ptr<diagnostics::Context> context;
        if (auto active = deviceActiveContext().active())
            context = active->createSubcontext("FullCalibrationState");
        else
            context = diagnostics::globalContext();
        if (!context)
            return;
        // qCompress puts the length in front of one zlib stream at zlib's default level; the entry
        // holds the stream alone.
        const QByteArray stream = qCompress(tiff, -1).mid(4);
        context->addDiagnostic(__FILE__, __LINE__, variable, stream.toBase64().toStdString());
    });
}

} // namespace zv::devices::state::calibstate
