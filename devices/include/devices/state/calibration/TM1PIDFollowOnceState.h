#pragma once

// The production correction of the main mirror's trajectory: one slow arm turn while a PID loop keeps the laser spot
// centred; the mirror positions over that turn, as Fourier coefficients, are added to the ongoing calibration's. Lives
// on the device thread and blocks it while it works.

#include <devices/state/calibration/FullCalibrationSubState.h>

#include <zvmath/Vec2D.h>

#include <vector>

namespace zv::devices::state::calibstate {

class TM1PIDFollowOnceState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit TM1PIDFollowOnceState(QState* parent);
    ~TM1PIDFollowOnceState() override;

    bool runProcedure() override;

private:
    /// One recorded arm turn of spot-centred mirror positions at speed; false after three lost spots.
    bool follow(IZVControlDevice& unit, std::vector<Vec2D>& trajectory, double speed);
};

} // namespace zv::devices::state::calibstate
