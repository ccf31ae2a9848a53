/*
 * Runs a procedure that records holograms over a full arm turn, analyses them and repeats after an
 * update until the result converges or the updates run out. The sub-states are built once, while
 * setup replaces the implementation object and rewires the transitions and connections that depend
 * on it or on the hardware. Entry handlers call the procedure's steps and turn their answers into
 * signals of the implementation, which choose the next state. Exceptions are recorded as the run's
 * error, and a run ends by reporting success, abort or error.
 */
#include "devices/state/base/BaseFullTurnState.h"

#include "devices/LogAndThrow.h"
#include "devices/UserErrors.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/state/FullTurnRecordingState.h"
#include "devices/state/HardwareAbstraction.h"
#include "devices/state/base/BaseFullTurnStateImpl.h"

#include <logging/Guard.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QSignalTransition>

namespace zv::devices::state {

BaseFullTurnState::BaseFullTurnState(const QString& name, QState* parent) : TraceableState(name, parent) {}

BaseFullTurnState::~BaseFullTurnState() = default;

// The Qt handlers of the run must not let an exception escape: it is recorded as the run's error.
template <class F>
bool BaseFullTurnState::guarded(F&& fn)
{
    // Returns whether fn completed. After a throw the implementation holds the error, and the
    // caller decides how the run goes on.
    return logger::guard(
        "Devices", ZV_HERE, objectName().toStdString() + " failed",
        [&] {
            fn();
            return true;
        },
        [this](const std::string& what) {
            if (m_impl) {
                m_impl->setError(UnexpectedDeviceError(what));
            }
            return false;
        });
}

// For handlers of the working states, where unexpectedFailure has a transition to ErrorState.
// Handlers of final states call guarded and report the failure themselves, as no transition leads
// out of them.
template <class F>
void BaseFullTurnState::runGuarded(F&& fn)
{
    if (!guarded(std::forward<F>(fn))) {
        emit unexpectedFailure();
    }
}

void BaseFullTurnState::setup(const std::shared_ptr<ICalibrationHelper>& calibrationHelper, HologramsAnalyser& analyser)
{
    // m_initialising doubles as the mark that the sub-states exist, so they are built on the first
    // call only.
    if (!m_initialising) {
        buildSubStates();
    } else if (active()) {
        logAndThrow<LogicError>(ZV_HERE, objectName().toStdString() + " cannot be set up again while it runs");
    } else {
        // The old transitions and connections name the previous implementation and hardware as
        // senders or receivers, so they go before either is replaced.
        unwire();
    }
    // A QPointer turns null when its object is deleted, which lets the check below avoid a second
    // delete.
    const QPointer<BaseFullTurnStateImpl> previous = m_impl;
    m_impl = makePimpl(calibrationHelper, analyser);
    // A subclass may have deleted its previous implementation itself.
    if (previous && previous != m_impl) {
        delete previous.data();
    }
    wire(calibrationHelper);
}

void BaseFullTurnState::buildSubStates()
{
    m_initialising = new TraceableState(QStringLiteral("Initialising"), this);
    m_recording = new FullTurnRecordingState(this);
    m_analysing = new TraceableState(QStringLiteral("Analysing"), this);
    m_updating = new TraceableState(QStringLiteral("Updating"), this);
    m_finalising = new TraceableFinalState(QStringLiteral("Finalising"), this);
    m_abortedByUser = new TraceableFinalState(QStringLiteral("AbortedByUser"), this);
    m_errorState = new TraceableFinalState(QStringLiteral("ErrorState"), this);
    setInitialState(m_initialising);

    connect(m_initialising, &QState::entered, this, &BaseFullTurnState::initialising);
    connect(m_analysing, &QState::entered, this, &BaseFullTurnState::analysing);
    connect(m_updating, &QState::entered, this, &BaseFullTurnState::updating);
    connect(m_finalising, &QState::entered, this, &BaseFullTurnState::finalising);
    connect(m_abortedByUser, &QState::entered, this, &BaseFullTurnState::aborting);
    connect(m_errorState, &QState::entered, this, &BaseFullTurnState::abortingWithError);

    // Transitions whose senders do not change with the helper.
    m_recording->addTransition(m_recording, &FullTurnRecordingState::onCycleStopped, m_analysing);
    m_recording->addTransition(m_recording, &FullTurnRecordingState::connectionLost, m_errorState);
    // These four are the states with work left to do; the three final states cannot have
    // transitions.
    for (QState* source : {m_initialising, static_cast<QState*>(m_recording), m_analysing, m_updating}) {
        source->addTransition(this, &BaseFullTurnState::unexpectedFailure, m_errorState);
    }
}

void BaseFullTurnState::unwire()
{
    for (auto* transition : m_wiredTransitions) {
        // removeTransition hands ownership back to the caller, so the delete has to follow.
        transition->sourceState()->removeTransition(transition);
        delete transition;
    }
    m_wiredTransitions.clear();
    for (const auto& connection : m_wiredConnections) {
        disconnect(connection);
    }
    m_wiredConnections.clear();
}

// Connects the sub-states to the current implementation and hardware, and keeps each transition
// and connection it makes so that unwire can undo them.
void BaseFullTurnState::wire(const std::shared_ptr<ICalibrationHelper>& calibrationHelper)
{
    auto* impl = m_impl.data();
    const auto hardware = calibrationHelper->hardware();
    m_recording->connectHardware(hardware);
    m_recording->setArmRevPerSecond(impl->armRevPerSecond());

    using Impl = BaseFullTurnStateImpl;
    // The loop is Analysing, Updating, Recording and back to Analysing; skipFullTurn leaves out
    // the recording and analyses the data already there.
    m_wiredTransitions = {
        m_initialising->addTransition(impl, &Impl::skipFullTurn, m_analysing),
        m_initialising->addTransition(impl, &Impl::startFullTurn, m_recording),
        m_initialising->addTransition(impl, &Impl::aborted, m_abortedByUser),
        m_recording->addTransition(impl, &Impl::aborted, m_abortedByUser),
        m_analysing->addTransition(impl, &Impl::done, m_finalising),
        m_analysing->addTransition(impl, &Impl::requestUpdate, m_updating),
        m_analysing->addTransition(impl, &Impl::aborted, m_abortedByUser),
        m_updating->addTransition(impl, &Impl::skipFullTurn, m_analysing),
        m_updating->addTransition(impl, &Impl::startFullTurn, m_recording),
        m_updating->addTransition(impl, &Impl::aborted, m_abortedByUser),
    };
    // Recording is not in this list because it leaves for ErrorState on its own connectionLost
    // signal.
    if (hardware) {
        for (QState* source : {m_initialising, m_analysing, m_updating}) {
            m_wiredTransitions.append(
                source->addTransition(hardware.get(), &HardwareAbstraction::connectionLost, m_errorState));
        }
    }

    // Direct: the hologram set is opened while the recording enters its first sub-state and
    // closed while it is being left.
    auto* recording = m_recording;
    m_wiredConnections = {
        connect(
            m_recording, &FullTurnRecordingState::onCycleStarted, impl,
            [this, impl, recording] { runGuarded([impl, recording] { impl->startRecording(*recording); }); },
            Qt::DirectConnection),
        connect(
            m_recording, &QState::exited, impl, [this, impl] { runGuarded([impl] { impl->stopRecording(); }); },
            Qt::DirectConnection),
        connect(m_recording, &FullTurnRecordingState::connectionLost, impl, &Impl::setError),
    };
    if (hardware) {
        // Recorded before the machine takes the transition to ErrorState.
        m_wiredConnections.append(
            connect(hardware.get(), &HardwareAbstraction::connectionLost, impl, [this, impl](const ZVError& error) {
                if (active()) {
                    impl->setError(error);
                }
            }));
    }
}

// With an answer other than Start or Skip nothing is emitted, and the machine stays in its state
// until another signal comes.
void BaseFullTurnState::emitFullTurn(FullTurn answer)
{
    switch (answer) {
    case FullTurn::Start:
        emit pimpl().startFullTurn();
        break;
    case FullTurn::Skip:
        emit pimpl().skipFullTurn();
        break;
    default:
        break;
    }
}

void BaseFullTurnState::initialising()
{
    runGuarded([this] {
        // Clears the error and the update count of the previous run before the first step can set
        // new ones.
        pimpl().beginProcedure();
        emitFullTurn(initialise());
    });
}

void BaseFullTurnState::analysing()
{
    runGuarded([this] {
        auto& impl = pimpl();
        switch (analyse()) {
        case AnalysisResult::Converged:
            emit impl.done();
            break;
        case AnalysisResult::NotConverged:
            // Running out of updates counts as a normal end, not an error. With a maximum of 2,
            // the counts 0 and 1 ask for an update and 2 ends the run, after three analyses.
            if (impl.m_updateCount < impl.m_maxUpdates) {
                emit impl.requestUpdate();
            } else {
                emit impl.done();
            }
            break;
        default:
            break;
        }
    });
}

void BaseFullTurnState::updating()
{
    runGuarded([this] {
        // Counted before the step runs, so an update that skips the turn uses up one of the
        // allowed updates too.
        ++pimpl().m_updateCount;
        emitFullTurn(update());
    });
}

void BaseFullTurnState::finalising()
{
    if (guarded([this] { finalise(); })) {
        pimpl().dropDiagnosticsContext();
        return;
    }
    // Finalising is final: the run cannot reach ErrorState any more, so it ends as there.
    endWithError(pimpl().error());
}

void BaseFullTurnState::aborting()
{
    // Set just before the signal goes out. If a listener throws, the outcome has already been
    // announced and no second signal may follow.
    bool emitted = false;
    if (!guarded([this, &emitted] {
            pimpl().finaliseHardware([this, &emitted] {
                emitted = true;
                emit abortedSignal();
            });
        })
        && !emitted) {
        pimpl().dropDiagnosticsContext();
        // Reached when the hardware clean-up threw; guarded has then stored an error, so an abort
        // that cannot be completed is reported as an error.
        emit errorSignal(*pimpl().error());
    }
}

void BaseFullTurnState::abortingWithError()
{
    auto& impl = pimpl();
    // The error that ended the run is reported, not a later failure of its clean-up.
    const auto error = impl.error();
    guarded([&impl] {
        // The data of a failed run must not be used later, so it is invalidated before the set is
        // closed.
        impl.analyser().invalidateData();
        impl.stopRecording();
    });
    endWithError(error);
}

// Reports the given error, else the stored one, else a general one, so listeners always get a
// reason. If the hardware clean-up throws, the signal is sent from the fallback below, still with
// the error chosen here.
void BaseFullTurnState::endWithError(std::optional<ZVError> error)
{
    auto& impl = pimpl();
    if (!error) {
        error = impl.error();
    }
    if (!error) {
        error = UnexpectedDeviceError("The procedure ended in its error state without an error");
    }
    bool emitted = false;
    if (!guarded([this, &impl, &error, &emitted] {
            impl.finaliseHardware([this, &error, &emitted] {
                emitted = true;
                emit errorSignal(*error);
            });
        })
        && !emitted) {
        impl.dropDiagnosticsContext();
        emit errorSignal(*error);
    }
}

} // namespace zv::devices::state
