#pragma once

// The first step of the full calibration: prepares the instrument.
// Skeleton: the constructor and the signals are final; the step only checks for an abort or a
// lost device, until the calibration steps replace its body.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class InitializeState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit InitializeState(QState* parent);
    ~InitializeState() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
