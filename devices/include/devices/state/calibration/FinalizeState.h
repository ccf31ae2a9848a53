#pragma once

// The last step of the full calibration: leaves the step's diagnostics scope, switches the laser
// and the camera off and stores the calibration built by the earlier steps as the new current one.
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
