#pragma once

// The step that finds the zero offset of the OPD motor: with the object beam off, the motor scans
// opdOriginSearchPos +/- opdOriginRange and the position of brightest reference beam, relative to
// the centre, becomes the zero offset. Nothing is done when the offset is already defined.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class FloatingOriginState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit FloatingOriginState(QState* parent);
    ~FloatingOriginState() override;

    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
