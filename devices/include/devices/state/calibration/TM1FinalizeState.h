#pragma once

// The last inner step of the main mirror's step: main mirror centred and the reference beam back on.
// Lives on the device thread and blocks it while it works.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class TM1FinalizeState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit TM1FinalizeState(QState* parent);
    ~TM1FinalizeState() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
