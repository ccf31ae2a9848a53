#pragma once

// The global correction inside the main mirror's step: prepares the TM1 global correction with the
// ongoing calibration, runs it over full arm turns, and puts its result in place of the ongoing TM1
// coefficients. A failure, abort or non-convergence of the correction ends the step with
// CalibrationTm1GlobalError. Never emits finished() itself: its inner steps leave it.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class Tm1GlobalStateWrapper;

class TM1FCGlobalState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit TM1FCGlobalState(QState* parent);
    ~TM1FCGlobalState() override;

    void setup(QAbstractState* next, const std::shared_ptr<ICalibrationHelper>& helper, QAbstractState* error) override;
    /// Sets progress 3; the inner steps do the work.
    bool runProcedure() override;

    Tm1GlobalStateWrapper& run() const { return *m_run; }

private:
    Tm1GlobalStateWrapper* m_run;
    std::shared_ptr<ICalibrationHelper> m_helper;
};

} // namespace zv::devices::state::calibstate
