#pragma once

// The search for the main mirror's spot along the arm's turn.
// Skeleton: the constructor and the signals are final; the step only checks for an abort or a
// lost device, until the calibration steps replace its body.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class TM1WavySearchState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit TM1WavySearchState(QState* parent);
    ~TM1WavySearchState() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
