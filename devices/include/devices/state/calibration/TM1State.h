#pragma once

// The main mirror's step of the full calibration: a compound step whose inner steps run one after
// the other (initialize, wavy search, global correction over full turns, finalize). The last inner
// step leaves for the next step of the calibration; any inner failure for the error state.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

namespace zv::devices::state::calibstate {

class TM1State : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit TM1State(QState* parent);
    ~TM1State() override;

    /// Builds the inner chain; adds no transition on this state itself.
    void setup(QAbstractState* next, const std::shared_ptr<ICalibrationHelper>& helper, QAbstractState* error) override;
    /// The inner steps do the work.
    bool runProcedure() override;
};

} // namespace zv::devices::state::calibstate
