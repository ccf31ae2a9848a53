#pragma once

// The check whether the instrument is still calibrated for one calibration.
// Skeleton: the constructor, setup and signals are final; the body is a stand-in (SkeletonBody)
// that finishes on its done() signal, until the procedure's own sub-states replace it.
// Lives on the device thread with the rest of the top state machine.

#include <devices/state/base/Calibration.h>

namespace zv::devices {
class HologramsAnalyser;
class Morvane_P;
} // namespace zv::devices

namespace zv::devices::state::calibstate {

class CalibrationCheckingState : public zv::devices::state::Calibration
{
    Q_OBJECT
public:
    explicit CalibrationCheckingState(QState* parent);
    ~CalibrationCheckingState() override;

    /// Builds the procedure's sub-states.
    void setup(Morvane_P& p) override;
    void setupSubStates(const std::shared_ptr<ICalibrationHelper>& helper) override;
};

} // namespace zv::devices::state::calibstate
