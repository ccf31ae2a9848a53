#pragma once

// The step that finds the OPD motor's origin.
// Skeleton: the constructor and the signals are final; the step only checks for an abort or a
// lost device, until the calibration steps replace its body.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class FloatingOriginState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit FloatingOriginState(QState* parent);
    ~FloatingOriginState() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
