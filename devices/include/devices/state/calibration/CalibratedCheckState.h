#pragma once

// The check whether the instrument is calibrated, run by the calibration helper and the
// calibration checking procedure.
// Skeleton: the constructor and the signals are final; the step only checks for an abort or a
// lost device (the arm turns and the fringe measurements come with the calibration steps).
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class CalibratedCheckState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit CalibratedCheckState(QState* parent);
    ~CalibratedCheckState() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
