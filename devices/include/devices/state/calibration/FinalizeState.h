#pragma once

// The last step of the full calibration: stores the calibration built by the others.
// Skeleton: the constructor and the signals are final; the step only checks for an abort or a
// lost device, until the calibration steps replace its body.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class FinalizeState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit FinalizeState(QState* parent);
    ~FinalizeState() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
