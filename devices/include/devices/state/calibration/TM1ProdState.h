#pragma once

// The production variant of the main mirror's step: initialize, wavy search, one PID-followed arm
// turn in place of the global correction, finalize. Adds no transition on itself: its inner steps
// leave it.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class TM1ProdState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit TM1ProdState(QState* parent);
    ~TM1ProdState() override;

    void setup(QAbstractState* next, const std::shared_ptr<ICalibrationHelper>& helper, QAbstractState* error) override;
    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
