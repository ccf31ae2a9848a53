#pragma once

// Runs the TM1 global correction as a step of the calibration chain: its updated coefficients lead
// to the next step; its error, abort or failure to converge to a step that throws
// CalibrationTm1GlobalError. Never emits finished() itself.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class Tm1GlobalState;

class Tm1GlobalStateWrapper : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit Tm1GlobalStateWrapper(QState* parent);
    ~Tm1GlobalStateWrapper() override;

    void setup(QAbstractState* next, const std::shared_ptr<ICalibrationHelper>& helper, QAbstractState* error) override;
    bool runProcedure() override;

    Tm1GlobalState& global() const { return *m_global; }

private:
    Tm1GlobalState* m_global;
};

} // namespace zv::devices::state::calibstate
