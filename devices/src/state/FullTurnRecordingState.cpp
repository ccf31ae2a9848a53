#include "devices/state/FullTurnRecordingState.h"

#include "devices/LogAndThrow.h"
#include "devices/UserErrors.h"
#include "state/FullTurnRecordingStateImpl.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <exception>

namespace zv::devices::state {

namespace {

// A hardware step of a cycle that throws must not leave the Qt handler: the failure is stored as
// the recording's error and the recording ends in its error state.
template <class F>
void guardedStep(FullTurnRecordingStateImpl& impl, F&& step)
{
    try {
        step();
    } catch (const std::exception& error) {
        logger::getLogger("Devices")->error("{}:{} Full-turn recording step failed: {}", ZV_HERE, error.what());
        impl.setError(UnexpectedDeviceError(error.what()));
        emit impl.failed();
    }
}

} // namespace

FullTurnRecordingStateImpl::FullTurnRecordingStateImpl(QObject* parent)
    : QObject(parent), m_turnTimer(this), m_armTimer(this)
{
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
    m_fullTurnTimeout = m_hardware->fullTurnTimeout(m_armRevPerSecond);
    m_armToPositionTimeout = m_hardware->armToPositionTimeout();
    auto hardware = m_hardware;
    m_armTimer.runFuncAndStartTimer(static_cast<int>(m_armToPositionTimeout.count()), 2,
                                    [hardware] { hardware->sendArmToPreparationPos(); });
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

void FullTurnRecordingState::connectHardware(const std::shared_ptr<HardwareAbstraction>& hardware)
{
    (void)hardware;
}

} // namespace zv::devices::state
