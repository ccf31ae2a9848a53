#pragma once

// The check whether the instrument is still calibrated for one calibration: makes that calibration
// the control unit's current one, runs the calibrated check and reports its outcome. Success emits
// calibrationFinished; a failure is reported by the error state. The calibration-check future is
// completed on both ends, once, so that a waiting acquisition always resumes. Without a
// calibration helper the check fails at once.
// Lives on the device thread with the rest of the top state machine.

#include <devices/state/base/Calibration.h>

#include <QException>

namespace zv {
class TraceableFinalState;
}

namespace zv::devices {
class Morvane_P;
} // namespace zv::devices

namespace zv::devices::state::calibstate {

class CalibrationErrorState;

class CalibrationCheckingState : public zv::devices::state::Calibration
{
    Q_OBJECT
public:
    explicit CalibrationCheckingState(QState* parent);
    ~CalibrationCheckingState() override;

    /// Builds the outer structure: "running" (initial), "finished" and "error". p is not used.
    void setup(Morvane_P& p) override;
    /// Keeps the helper and builds a fresh chain under "running" for it: a calibrated check, then
    /// the inner final state. Earlier chains stay but never run again.
    void setupSubStates(const std::shared_ptr<ICalibrationHelper>& helper) override;

signals:
    /// The check cannot run (no helper, or its calibration could not be sent).
    void refused(std::shared_ptr<QException> error);

private:
    void onRunningEntered();
    void onFinishedEntered();
    /// Reports the check future finished unless it already is.
    void completeCheckFuture();
    void refuse(const std::string& reason);

    zv::TraceableState* m_running = nullptr;
    CalibrationErrorState* m_error = nullptr;
    std::shared_ptr<ICalibrationHelper> m_helper;
    zv::TraceableState* m_noHelper = nullptr;
    zv::TraceableFinalState* m_finished = nullptr;
};

} // namespace zv::devices::state::calibstate
