#pragma once

// The main mirror's step of the full calibration, with its own inner steps.
// Skeleton: the constructor and the signals are final; the step only checks for an abort or a
// lost device, until the calibration steps replace its body.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class TM1State : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit TM1State(QState* parent);
    ~TM1State() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
