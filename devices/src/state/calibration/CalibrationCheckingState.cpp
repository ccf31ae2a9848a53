/*
 * Runs a calibration check as a state of its own. setup wires a running, a finished and an error
 * state, and setupSubStates then puts the real check in place of the placeholder. Entering running
 * clears the abort flag and applies the current calibration; a refusal goes to the error state as
 * a signal carrying an exception. Both ways out complete the check's future, so that its waiters
 * are released.
 */
#include "devices/state/calibration/CalibrationCheckingState.h"

#include "devices/support/ICalibrationHelper.h"
#include "devices/state/calibration/CalibratedCheckState.h"
#include "devices/state/calibration/CalibrationErrorState.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <QFutureInterface>
#include <QTimer>

namespace zv::devices::state::calibstate {

CalibrationCheckingState::CalibrationCheckingState(QState* parent)
    : Calibration(QStringLiteral("calibrationCheckingState"), parent),
      m_running(new zv::TraceableState(QStringLiteral("running"), this)), m_error(new CalibrationErrorState(*this))
{
}

CalibrationCheckingState::~CalibrationCheckingState() = default;

void CalibrationCheckingState::setup(Morvane_P& /*p*/)
{
    // m_finished doubles as the mark that the wiring is done; a second pass would add duplicate
    // states and connections.
    if (m_finished != nullptr)
        return;
    m_finished = new zv::TraceableFinalState(QStringLiteral("finished"), this);
    setInitialState(m_running);
    // Stands for the check until a helper is set up; the check is then refused.
    m_noHelper = new zv::TraceableState(QStringLiteral("noCalibrationHelper"), m_running);
    m_running->setInitialState(m_noHelper);
    // Direct, so that the abort flag is cleared and the calibration applied before the initial
    // child of running is entered.
    connect(m_running, &QState::entered, this, &CalibrationCheckingState::onRunningEntered, Qt::DirectConnection);
    m_running->addTransition(m_running, &QState::finished, m_finished);
    m_running->addTransition(this, &CalibrationCheckingState::refused, m_error);
    connect(m_finished, &QState::entered, this, &CalibrationCheckingState::onFinishedEntered, Qt::DirectConnection);
    // Completed on leaving the error state, that is after its onEntry has emitted the calibration
    // signals.
    connect(m_error, &QState::exited, this, &CalibrationCheckingState::completeCheckFuture, Qt::DirectConnection);
}

void CalibrationCheckingState::setupSubStates(const std::shared_ptr<ICalibrationHelper>& helper)
{
    m_helper = helper;
    auto* check = new CalibratedCheckState(m_running);
    auto* done = new zv::TraceableFinalState(QStringLiteral("finished"), m_running);
    check->setup(done, helper, m_error);
    // Replaces the placeholder as the initial child, so entering running now starts the check.
    m_running->setInitialState(check);
}

// Logs the reason and sends it to m_error as the single signal argument that CalibrationErrorState
// expects.
void CalibrationCheckingState::refuse(const std::string& reason)
{
    logger::getLogger("Devices")->error("{}:{} {}", ZV_HERE, reason);
    auto error = std::make_shared<RuntimeError>(reason);
    // After the entry: the transition needs the machine to have settled in "running".
    QTimer::singleShot(0, this, [this, error] { emit refused(error); });
}

void CalibrationCheckingState::onRunningEntered()
{
    if (m_helper == nullptr) {
        refuse("No calibration helper to check the calibration with");
        return;
    }
    // An abort request left over from an earlier run must not end this one.
    m_helper->hasAbortRequest().exchange(false);
    // A slot must not let an exception escape into the state machine.
    try {
        m_helper->sendSetRoiCalib(currentCalibId());
    } catch (const std::exception& error) {
        refuse(std::string("The calibration to check could not be applied: ") + error.what());
    }
}

void CalibrationCheckingState::onFinishedEntered()
{
    // Waiters are released before calibrationFinished goes out. A passed check has already
    // finished the future itself, and this call then changes nothing.
    completeCheckFuture();
    logger::getLogger("Devices")->debug("{}:{} calib finished: {}", ZV_HERE, currentCalibId().id());
    emit calibrationFinished(currentCalibId(), zv::CalibrationQuality::Bad);
}

void CalibrationCheckingState::completeCheckFuture()
{
    if (m_helper == nullptr)
        return;
    QFutureInterface<void>* check = m_helper->calibrationCheckFutureInterface();
    // Finishing also runs the continuations; a finished future is not reported again.
    if (check != nullptr && !check->isFinished())
        check->reportFinished();
}

} // namespace zv::devices::state::calibstate
