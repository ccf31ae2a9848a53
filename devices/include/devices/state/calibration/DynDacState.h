#pragma once

// The step that chooses the laser DAC range and its camera gains.
// Skeleton: the constructor and the signals are final; the step only checks for an abort or a
// lost device, until the calibration steps replace its body.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class DynDacState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit DynDacState(QState* parent);
    ~DynDacState() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
