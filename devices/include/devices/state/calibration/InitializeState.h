#pragma once

// The first step of the full calibration: clears what the previous calibration left (the ongoing
// calibration, the carrier-wave maximum) with the "Full calib" diagnostics context active while it
// runs.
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
