#pragma once

// The final state every calibration step's error transition leads to: on entry it reports the
// step's exception through the owning calibration's signals (an interrupted calibration as
// calibrationAborted, anything else as calibrationError with the user record), then asks for a
// white-light image.
// Lives on the device thread with the rest of the top state machine.

#include <zvtools/TState.h>

namespace zv::devices::state {
class Calibration;
}

namespace zv::devices::state::calibstate {

class CalibrationErrorState : public zv::TraceableFinalState
{
    Q_OBJECT
public:
    /// The owning calibration is also the parent.
    explicit CalibrationErrorState(Calibration& calibration);
    ~CalibrationErrorState() override;

protected:
    /// Expects a signal transition carrying one std::shared_ptr<QException>; throws
    /// zv::LogicError otherwise.
    void onEntry(QEvent* event) override;

private:
    Calibration& m_calibration;
};

} // namespace zv::devices::state::calibstate
