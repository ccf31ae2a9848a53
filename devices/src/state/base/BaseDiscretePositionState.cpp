/*
 * Runs an operation at one arm position: initialise, move the arm, record, then finalise, with a
 * separate final state for failures. setup builds this sub-machine around an implementation
 * object, whose signals, together with those of the hardware, drive the transitions. Time-outs,
 * exceptions and a lost connection each store an error in the implementation, which is there for
 * the error ending to report. Setting up again discards the whole sub-machine and builds a new
 * one.
 */
#include "devices/state/base/BaseDiscretePositionState.h"

#include "devices/support/ICalibrationHelper.h"
#include "devices/LogAndThrow.h"
#include "devices/state/HardwareAbstraction.h"
#include "devices/UserErrors.h"

#include <logging/Guard.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QAbstractTransition>

#include <exception>

namespace zv::devices::state {

BaseDiscretePositionState::BaseDiscretePositionState(const QString& name, QState* parent) : TraceableState(name, parent)
{
}

BaseDiscretePositionState::~BaseDiscretePositionState() = default;

// Valid only after setup, which refuses a helper without hardware; neither pointer is checked
// here.
HardwareAbstraction& BaseDiscretePositionState::hardware() const
{
    return *m_impl->calibrationHelper().hardware();
}

void BaseDiscretePositionState::setup(const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                                      HologramsAnalyser& analyser)
{
    // Everything below waits on the hardware's signals: without it the state could never end.
    if (!calibrationHelper || !calibrationHelper->hardware())
        logAndThrow<LogicError>(ZV_HERE, "The discrete-position state " + objectName().toStdString()
                                             + " needs a calibration helper with its hardware");
    if (m_impl != nullptr) {
        if (active())
            logAndThrow<LogicError>(ZV_HERE, "The discrete-position state " + objectName().toStdString()
                                                 + " cannot be set up again while it runs");
        // A later configuration (another instrument on the unit) brings its own helper: the
        // sub-machine built on the previous one goes, with everything wired to its hardware.
        setInitialState(nullptr);
        // Deleting the sub-states also deletes their transitions and the connections they send,
        // some of which hold a raw pointer to the old implementation. That is why they go before
        // it.
        for (QAbstractState* child : findChildren<QAbstractState*>(Qt::FindDirectChildrenOnly))
            delete child;
        // This connection runs from the hardware to this object, and both can outlive the rebuild,
        // so it has to be cut by hand or an old instrument would still report errors here.
        QObject::disconnect(m_hardwareLost);
        delete m_impl;
        m_impl = nullptr;
    }
    auto* initialising = new TraceableState(QStringLiteral("Initialising"), this);
    auto* moving = new TraceableState(QStringLiteral("Moving"), this);
    auto* recording = new TraceableState(QStringLiteral("Recording"), this);
    auto* finalising = new TraceableFinalState(QStringLiteral("Finalising"), this);
    auto* finalisingError = new TraceableFinalState(QStringLiteral("FinalisingError"), this);
    setInitialState(initialising);

    m_impl = makePimpl(calibrationHelper, analyser);
    const std::shared_ptr<HardwareAbstraction> hardware = calibrationHelper->hardware();
    BaseDiscretePositionStateImpl* impl = m_impl;

    // skip goes straight to the normal ending, without arm movement or recording.
    initialising->addTransition(impl, &BaseDiscretePositionStateImpl::skip, finalising);
    initialising->addTransition(impl, &BaseDiscretePositionStateImpl::moveToPosition, moving);
    moving->addTransition(hardware.get(), &HardwareAbstraction::armStopped, recording);
    moving->addTransition(impl, &BaseDiscretePositionStateImpl::timeout, finalisingError);
    recording->addTransition(impl, &BaseDiscretePositionStateImpl::doneRecording, finalising);
    recording->addTransition(impl, &BaseDiscretePositionStateImpl::timeout, finalisingError);
    // A lost connection or a throwing step can end each of the three working states; the final
    // states have no way out and are left aside.
    for (QState* working : {initialising, moving, recording}) {
        working->addTransition(hardware.get(), &HardwareAbstraction::connectionLost, finalisingError);
        working->addTransition(impl, &BaseDiscretePositionStateImpl::failed, finalisingError);
    }

    connect(initialising, &QState::entered, this, [this] { guarded("initialise", [this] { initialise(); }); });
    connect(moving, &QState::entered, this, [this] { guarded("move", [this] { move(); }); });
    // The arm's steps stop however the state is left, so that no late step moves the arm after the
    // hardware was restored.
    connect(moving, &QState::exited, this, [impl] { impl->positioningTimer().stop(); });
    connect(recording, &QState::entered, this, [this] { guarded("startRecording", [this] { startRecording(); }); });
    connect(finalising, &QState::entered, this, [this] { guarded("finalise", [this] { finalise(); }); });
    connect(finalisingError, &QState::entered, this,
            [this] { guarded("finaliseWithError", [this] { finaliseWithError(); }); });

    // Both timers share one handler, since Moving and Recording each have a time-out transition to
    // FinalisingError.
    connect(&impl->positioningTimer(), &IterativeTimer::timeout, this, [this] { timedOut(); });
    connect(&impl->recordingTimer(), &QTimer::timeout, this, [this] { timedOut(); });
    m_hardwareLost = connect(hardware.get(), &HardwareAbstraction::connectionLost, this, [this](const ZVError& error) {
        // A connection lost while this state is idle must not leave an error behind for it.
        if (active())
            m_impl->setError(error);
    });
}

// Sends the arm to its preparation position under the positioning timer. The state is left when
// the hardware reports armStopped, or when the timer gives up.
void BaseDiscretePositionState::move()
{
    const auto period = hardware().armToPositionTimeout();
    BaseDiscretePositionStateImpl* impl = m_impl;
    // The lambda looks the hardware up through the implementation each time it runs, and the timer
    // belongs to that same implementation, so the captured pointer stays valid.
    impl->positioningTimer().runFuncAndStartTimer(static_cast<int>(period.count()), 2, [impl] {
        impl->calibrationHelper().hardware()->sendArmToPreparationPos();
    });
}

void BaseDiscretePositionState::timedOut()
{
    // The error is stored before the signal, because the transition may run finaliseWithError
    // before emit returns.
    m_impl->setError(ControlTimeout());
    emit m_impl->timeout();
}

void BaseDiscretePositionState::guarded(const char* step, const std::function<void()>& work)
{
    // A step that throws must not leave the state waiting for a time-out (nor leave the Qt
    // handler): the operation ends at once with what the step said.
    logger::guard("Devices", ZV_HERE, std::string(step) + " of " + objectName().toStdString() + " failed", work,
                  [this](const std::string& what) {
                      // Same order as for a time-out: the error must be in place when
                      // FinalisingError is entered.
                      m_impl->setError(UnexpectedDeviceError(what));
                      emit m_impl->failed();
                  });
}

} // namespace zv::devices::state
