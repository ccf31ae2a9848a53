#pragma once

// The first inner step of the main mirror's step: optical path at the scan's end, arm stopped, reference beam off,
// Fourier correction cleared. Lives on the device thread and blocks it while it works.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class TM1InitializeState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit TM1InitializeState(QState* parent);
    ~TM1InitializeState() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
