#pragma once

// The base of every step of the full calibration and of the calibrated check: the step's work runs
// when the state is entered; a step that is done moves on through finished(), a calibration error
// leaves through finishedWithError() with a copy of the error.
// Skeleton: the wiring, the step run and the signals are final; parking the instrument and the
// translation of lost devices come with the calibration steps.
// Lives on the device thread.

#include <zvtools/TState.h>

#include <QException>

#include <memory>

class QAbstractState;

namespace zv::devices {
class ICalibrationHelper;
}

namespace zv::devices::state::calibstate {

class FullCalibrationSubState : public zv::TraceableState
{
    Q_OBJECT
public:
    FullCalibrationSubState(const QString& name, QState* parent);
    ~FullCalibrationSubState() override;

    /// Keeps the helper and adds the transitions on finished() to next and, when error is given, on
    /// finishedWithError() to error. A null next state throws zv::RuntimeError.
    virtual void setup(QAbstractState* next, const std::shared_ptr<ICalibrationHelper>& helper, QAbstractState* error);

    /// The step's work: true when done; false when the step emits finished() or
    /// finishedWithError() itself later.
    virtual bool runProcedure() = 0;

signals:
    void finished();
    void finishedWithError(std::shared_ptr<QException> error);

protected:
    std::shared_ptr<ICalibrationHelper> helper() const { return m_helper; }

private:
    void onEntered();

    std::shared_ptr<ICalibrationHelper> m_helper;
};

} // namespace zv::devices::state::calibstate
