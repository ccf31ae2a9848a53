#pragma once

// The production variant of the main mirror's step: one PID-followed arm turn.
// Skeleton: the constructor and the signals are final; the step only checks for an abort or a
// lost device, until the calibration steps replace its body.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class TM1ProdState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit TM1ProdState(QState* parent);
    ~TM1ProdState() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
