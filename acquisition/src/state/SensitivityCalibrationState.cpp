#include "acquisition/state/SensitivityCalibrationState.h"

#include "state/CheckReadyAfterStop.h"

#include "acquisition/state/ConnectionState.h"

#include <devices/Morvane.h>

#include <zvtools/TState.h>

#include <QSignalTransition>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace zv::acquisition {

namespace {

/// A signal transition taken only while condition holds.
class ConditionalTransition : public QSignalTransition
{
public:
    template <class Sender, class Signal>
    ConditionalTransition(const Sender* sender, Signal signal, QState* source, QAbstractState* target,
                          std::function<bool()> condition)
        : QSignalTransition(sender, signal, source), m_condition(std::move(condition))
    {
        setTargetState(target);
    }

protected:
    bool eventTest(QEvent* event) override { return QSignalTransition::eventTest(event) && m_condition(); }

private:
    std::function<bool()> m_condition;
};

} // namespace

SensitivityCalibrationState::SensitivityCalibrationState(const zv::Callbacks& callbacks, zv::devices::Morvane& device,
                                                         QState& parent)
    : DeviceState(QStringLiteral("sensitivityCalibration"), device, &parent)
{
    auto* connection = new ConnectionState(callbacks, device, this);
    auto* requesting = new zv::TraceableState(QStringLiteral("requesting"), this);
    auto* finishing = new zv::TraceableState(QStringLiteral("finishing"), this);
    auto* done = new zv::TraceableFinalState(QStringLiteral("done"), this);
    auto* errorFinish = new zv::TraceableFinalState(QStringLiteral("errorFinish"), this);
    setInitialState(connection);
    m_afterStop = new CheckReadyAfterStop(device, this);

    // Each run judges by its own result only.
    connect(this, &QState::entered, this, [this] {
        m_succeeded = false;
        m_failure.clear();
    });
    connect(this, &SensitivityCalibrationState::success, this, [this] { m_succeeded = true; });

    connection->addTransition(connection, &ConnectionState::finishSuccess, requesting);
    connection->addTransition(connection, &ConnectionState::finishError, errorFinish);

    // The microscope drops a calibration asked while it is busy: its start is waited for within the
    // answer limit, and what follows it (bounded step by step by the microscope) however long.
    m_answerWatchdog = new QTimer(this);
    m_answerWatchdog->setSingleShot(true);
    m_answerWatchdog->setTimerType(Qt::PreciseTimer);
    connect(requesting, &QState::entered, this, [this] {
        m_answerWatchdog->start(answerLimit);
        this->device().startSensitivityCalibration();
    });
    connect(requesting, &QState::exited, m_answerWatchdog, &QTimer::stop);
    connect(&device, &zv::devices::Morvane::sensitivityCalibrationStarted, m_answerWatchdog, &QTimer::stop);
    connect(m_answerWatchdog, &QTimer::timeout, this, [this] {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(answerLimit).count();
        m_failure =
            "The microscope did not answer the sensitivity calibration within " + std::to_string(seconds) + " s";
        emit unanswered();
    });
    requesting->addTransition(&device, &zv::devices::Morvane::sensitivityCalibrationStopped, finishing);
    requesting->addTransition(&device, &zv::devices::Morvane::connectionLost, errorFinish);
    requesting->addTransition(this, &SensitivityCalibrationState::unanswered, errorFinish);

    // The microscope stops its calibration whatever the outcome: one that stopped without a result
    // (refused on the device side) fails, once the microscope is ready again: at once, else at the
    // end of the check of readiness that follows the calibration.
    connect(finishing, &QState::entered, this, &SensitivityCalibrationState::onFinishing);
    connect(finishing, &QState::exited, m_afterStop, &CheckReadyAfterStop::disarm);
    const auto succeeded = [this] { return m_succeeded; };
    const auto notSucceeded = [this] { return !m_succeeded; };
    new ConditionalTransition(m_afterStop, &CheckReadyAfterStop::passed, finishing, done, succeeded);
    new ConditionalTransition(this, &SensitivityCalibrationState::exitState, finishing, done, succeeded);
    new ConditionalTransition(m_afterStop, &CheckReadyAfterStop::passed, finishing, errorFinish, notSucceeded);
    new ConditionalTransition(this, &SensitivityCalibrationState::exitState, finishing, errorFinish, notSucceeded);

    connect(errorFinish, &QState::entered, this, &SensitivityCalibrationState::failed);

    connect(&device, &zv::devices::Morvane::sensitivityCalibrationSuccess, this, &SensitivityCalibrationState::success);
    connect(&device, &zv::devices::Morvane::newSensitivityCalibrationImage, this,
            &SensitivityCalibrationState::newImage);
}

SensitivityCalibrationState::~SensitivityCalibrationState() = default;

const std::string& SensitivityCalibrationState::failure() const
{
    return m_failure;
}

void SensitivityCalibrationState::onFinishing()
{
    if (device().isReady())
        emit exitState();
    else
        m_afterStop->arm();
}

} // namespace zv::acquisition
