#pragma once

// Tuning of the laser's DAC against the camera's image of the reference beam.
// Skeleton: the constructor, setup and signals are final; the body is a stand-in (SkeletonBody)
// that finishes on its done() signal, until the operation's own sub-states replace it.
// Lives on the device thread with the rest of the top state machine.

#include <zvtools/ZVError.h>
#include <zvtools/TState.h>

#include <memory>

namespace zv::devices {
class HologramsAnalyser;
class ICalibrationHelper;
} // namespace zv::devices

namespace zv::devices::state {

class DacTuningState : public zv::TraceableState
{
    Q_OBJECT
public:
    explicit DacTuningState(QState* parent);
    ~DacTuningState() override;

    /// Builds the sub-states; called once the calibration helper exists.
    void setup(const std::shared_ptr<ICalibrationHelper>& calibrationHelper, HologramsAnalyser& analyser);

signals:
    void disconnected(const ZVError& error);
};

} // namespace zv::devices::state
