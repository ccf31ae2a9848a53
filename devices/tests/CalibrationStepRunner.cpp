#include "CalibrationStepRunner.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <stdexcept>

namespace zv::devices::test {

using state::calibstate::FullCalibrationSubState;

StepRunner::StepRunner()
    : m_machine(std::make_unique<TraceableStateMachine>(QStringLiteral("stepRunner"))),
      m_done(new TraceableFinalState(QStringLiteral("done"), m_machine.get())),
      m_failed(new TraceableFinalState(QStringLiteral("failed"), m_machine.get()))
{
}

StepRunner::~StepRunner()
{
    m_machine->stop();
}

void StepRunner::prepare(FullCalibrationSubState& step, const std::shared_ptr<ICalibrationHelper>& helper)
{
    step.setup(m_done, helper, m_failed);
    QObject::connect(&step, &FullCalibrationSubState::finishedWithError, m_machine.get(),
                     [this](std::shared_ptr<QException> error) { m_error = std::move(error); });
}

StepOutcome StepRunner::run(FullCalibrationSubState& step)
{
    m_error.reset();
    m_machine->setInitialState(&step);
    QEventLoop loop;
    bool finished = false;
    const auto ended = QObject::connect(m_machine.get(), &QStateMachine::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // A guard against a step that never ends, not a wait for it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(std::chrono::minutes(2));
    m_machine->start();
    loop.exec();
    QObject::disconnect(ended);
    m_machine->stop();
    if (!finished)
        throw std::runtime_error("the calibration step did not end within two minutes");
    return {m_error == nullptr, m_error};
}

void InstrumentDelays::delay(Duration duration) const
{
    RecordingDelayProvider::delay(duration);
    if (hook)
        hook();
}

} // namespace zv::devices::test
