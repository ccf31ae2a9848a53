#include "devices/state/FullTurnRecordingState.h"

#include "devices/LogAndThrow.h"
#include "devices/UserErrors.h"
#include "state/FullTurnRecordingStateImpl.h"

#include <logging/Guard.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QSignalTransition>

#include <exception>

namespace zv::devices::state {

namespace {

// A hardware step of a cycle that throws must not leave the Qt handler: the failure is stored as
// the recording's error and the recording ends in its error state.
template <class F>
void guardedStep(FullTurnRecordingStateImpl& impl, F&& step)
{
    logger::guard("Devices", ZV_HERE, "Full-turn recording step failed", step, [&impl](const std::string& what) {
        impl.setError(UnexpectedDeviceError(what));
        emit impl.failed();
    });
}

} // namespace

FullTurnRecordingStateImpl::FullTurnRecordingStateImpl(QObject* parent)
    : QObject(parent), m_turnTimer(this), m_armTimer(this)
{
    m_turnTimer.setObjectName(QStringLiteral("turnTimer"));
}

FullTurnRecordingStateImpl::~FullTurnRecordingStateImpl() = default;

void FullTurnRecordingStateImpl::setHardware(const std::shared_ptr<HardwareAbstraction>& hardware)
{
    m_hardware = hardware;
}

void FullTurnRecordingStateImpl::setError(const ZVError& error)
{
    m_error = error;
}

void FullTurnRecordingStateImpl::startCycle()
{
    auto log = logger::getLogger("Devices");
    if (m_fullTurnConnection) {
        log->warn("{}:{} fullTurnConnection signal was not disconnected properly", ZV_HERE);
        disconnect(m_fullTurnConnection);
    }
    if (m_newImageConnection) {
        log->warn("{}:{} newImageConnection signal was not disconnected properly", ZV_HERE);
        disconnect(m_newImageConnection);
    }
    if (!m_hardware) {
        logAndThrow<LogicError>(ZV_HERE, "The full-turn recording has no hardware");
    }
    // The turn watchdog stands for an obstructed arm, not for a slow host: a busy workstation
    // delivers the unit's pass reports late, so it allows the host a second beyond the arm's time.
    m_fullTurnTimeout = m_hardware->fullTurnTimeout(m_armRevPerSecond) + HOST_DELAY_MARGIN;
    m_armToPositionTimeout = m_hardware->armToPositionTimeout();
    // The repeated move runs from the timer, outside any state handler: it is guarded there.
    m_armTimer.runFuncAndStartTimer(static_cast<int>(m_armToPositionTimeout.count()), 2,
                                    [this] { guardedStep(*this, [this] { m_hardware->sendArmToPreparationPos(); }); });
}

void FullTurnRecordingStateImpl::launch()
{
    m_armTimer.stop();
    // A failure of the hardware arrives as its connectionLost.
    m_hardware->launchArm(m_armRevPerSecond);
    m_turnTimer.start(m_fullTurnTimeout);
}

void FullTurnRecordingStateImpl::startAcquisition()
{
    m_turnTimer.stop();
    m_turnCount = 0;
    // The fullTurn emission that brought the recording here does not reach this new connection.
    m_fullTurnConnection =
        connect(m_hardware.get(), &HardwareAbstraction::fullTurn, this, &FullTurnRecordingStateImpl::onFullTurn);
    m_newImageConnection =
        connect(m_hardware.get(), &HardwareAbstraction::newImage, this, &FullTurnRecordingStateImpl::onNewImage);
    m_turnTimer.start(m_fullTurnTimeout);
}

void FullTurnRecordingStateImpl::onFullTurn()
{
    m_armTimer.stop();
    ++m_turnCount;
    if (m_turnCount == m_turnsPerCycle) {
        emit onCycleFinished();
    }
}

void FullTurnRecordingStateImpl::stopCycle()
{
    m_armTimer.stop();
    m_turnTimer.stop();
    disconnect(m_fullTurnConnection);
    disconnect(m_newImageConnection);
    if (m_hardware) {
        m_hardware->stopArm();
    }
}

void FullTurnRecordingStateImpl::reportError()
{
    // The arm receives a second stop: the first one came with leaving the running state.
    guardedStep(*this, [this] { stopCycle(); });
    if (!m_error) {
        try {
            logAndThrow<LogicError>(
                ZV_HERE, "FullTurnRecording State in error state, but no error has been set ! Incoherent behavior !");
        } catch (const std::exception& error) {
            // Logged above; the parent still needs an error to end its run with.
            emit connectionLost(UnexpectedDeviceError(error.what()));
            return;
        }
    }
    emit connectionLost(*m_error);
}

FullTurnRecordingState::FullTurnRecordingState(QState* parent)
    : TraceableState(QStringLiteral("FullTurnRecordingState"), parent), m_impl(new FullTurnRecordingStateImpl(this))
{
    connect(m_impl, &FullTurnRecordingStateImpl::onNewImage, this, &FullTurnRecordingState::onImage);
    connect(m_impl, &FullTurnRecordingStateImpl::connectionLost, this, &FullTurnRecordingState::connectionLost);
}

FullTurnRecordingState::~FullTurnRecordingState() = default;

void FullTurnRecordingState::setArmRevPerSecond(float armRevPerSecond)
{
    m_impl->m_armRevPerSecond = armRevPerSecond;
}

void FullTurnRecordingState::buildSubStates()
{
    m_running = new TraceableState(QStringLiteral("RunningFullTurn"), this);
    m_initializing = new TraceableState(QStringLiteral("InitializingFullTurn"), m_running);
    m_launching = new TraceableState(QStringLiteral("LaunchingFullTurn"), m_running);
    m_acquiring = new TraceableState(QStringLiteral("AcquiringFullTurn"), m_running);
    auto* finalizing = new TraceableFinalState(QStringLiteral("FinalizingFullTurn"), this);
    m_connectionLostError = new TraceableFinalState(QStringLiteral("ConnectionLostError"), this);
    m_controlError = new TraceableFinalState(QStringLiteral("ControlError"), this);
    setInitialState(m_running);
    m_running->setInitialState(m_initializing);

    auto* impl = m_impl;
    m_acquiring->addTransition(impl, &FullTurnRecordingStateImpl::onCycleFinished, finalizing);
    m_running->addTransition(&impl->m_armTimer, &IterativeTimer::timeout, m_controlError);
    m_running->addTransition(&impl->m_turnTimer, &QTimer::timeout, m_controlError);
    m_running->addTransition(impl, &FullTurnRecordingStateImpl::failed, m_connectionLostError);

    // One copy of the time-out error, made once.
    const ControlTimeout timeoutError;
    connect(&impl->m_armTimer, &IterativeTimer::timeout, impl, [impl, timeoutError] { impl->setError(timeoutError); });
    connect(&impl->m_turnTimer, &QTimer::timeout, impl, [impl, timeoutError] { impl->setError(timeoutError); });

    connect(m_initializing, &QState::entered, this, [this] {
        guardedStep(*m_impl, [this] { m_impl->startCycle(); });
        emit onCycleStarted();
    });
    connect(m_launching, &QState::entered, impl, [impl] { guardedStep(*impl, [impl] { impl->launch(); }); });
    connect(m_acquiring, &QState::entered, impl, [impl] { guardedStep(*impl, [impl] { impl->startAcquisition(); }); });
    connect(m_running, &QState::exited, impl, [impl] { guardedStep(*impl, [impl] { impl->stopCycle(); }); });
    connect(finalizing, &QState::entered, this, &FullTurnRecordingState::onCycleStopped);
    connect(m_connectionLostError, &QState::entered, impl, &FullTurnRecordingStateImpl::reportError);
    connect(m_controlError, &QState::entered, impl, &FullTurnRecordingStateImpl::reportError);
}

void FullTurnRecordingState::connectHardware(const std::shared_ptr<HardwareAbstraction>& hardware)
{
    if (!m_running) {
        buildSubStates();
    } else if (active()) {
        logAndThrow<LogicError>(ZV_HERE, "The recording cannot change its hardware while it runs");
    }
    // The transitions and connections of earlier hardware go; the sub-states stay.
    for (auto* transition : m_hardwareTransitions) {
        transition->sourceState()->removeTransition(transition);
        delete transition;
    }
    m_hardwareTransitions.clear();
    for (const auto& connection : m_hardwareConnections) {
        disconnect(connection);
    }
    m_hardwareConnections.clear();
    m_impl->setHardware(hardware);
    if (!hardware) {
        return;
    }
    // The error is stored by this connection before the machine takes the transition below.
    auto* impl = m_impl;
    m_hardwareConnections = {
        connect(hardware.get(), &HardwareAbstraction::connectionLost, impl,
                [impl](const ZVError& error) { impl->setError(error); }),
        connect(hardware.get(), &HardwareAbstraction::armStopped, impl, &FullTurnRecordingStateImpl::armStopped,
                Qt::QueuedConnection),
    };
    m_hardwareTransitions = {
        m_initializing->addTransition(impl, &FullTurnRecordingStateImpl::armStopped, m_launching),
        m_launching->addTransition(hardware.get(), &HardwareAbstraction::fullTurn, m_acquiring),
        m_running->addTransition(hardware.get(), &HardwareAbstraction::connectionLost, m_connectionLostError),
    };
}

} // namespace zv::devices::state
