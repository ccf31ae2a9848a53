#pragma once

// The step that puts the instrument into its calibration configuration: arm full-turn position and
// reference, obstructed mirror positions, empty OPD trajectory and table, camera in calibration
// mode on the calibration trigger, laser on at its stored intensity. Fails with the lost-connection
// calibration error when the camera is not grabbing 50 ms after it was started. The "Setup"
// diagnostics context stays active after it.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class SetupState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit SetupState(QState* parent);
    ~SetupState() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
