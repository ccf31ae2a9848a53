#pragma once

// The first guess of the main mirror's spot-centring position at each search vector's arm
// position: the mirror walks along a wavy line until the camera sees the laser spot, then a PID
// loop centres the spot. The guesses, as Fourier coefficients over the arm angle, become the
// ongoing calibration's and are sent to the control unit.
// Lives on the device thread and blocks it while it walks.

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
