#pragma once

// The step that finds the OPD position of best fringe quality.
// Skeleton: the constructor and the signals are final; the step only checks for an abort or a
// lost device, until the calibration steps replace its body.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class OPDState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit OPDState(QState* parent);
    ~OPDState() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
