#pragma once

// One hologram set recorded over a full turn of the illumination arm.
// Skeleton: the constructor, setup and signals are final; the body is a stand-in (SkeletonBody)
// that finishes on its done() signal, until the operation's own sub-states replace it.
// Lives on the device thread with the rest of the top state machine.

#include <zvtools/TState.h>

#include <memory>

namespace zv::devices {
class HologramsAnalyser;
class ICalibrationHelper;
} // namespace zv::devices

namespace zv::devices::state {

class HoloOneState : public zv::TraceableState
{
    Q_OBJECT
public:
    explicit HoloOneState(QState* parent);
    ~HoloOneState() override;

    /// Builds the sub-states; called once the calibration helper exists.
    void setup(const std::shared_ptr<ICalibrationHelper>& calibrationHelper, HologramsAnalyser& analyser);
};

} // namespace zv::devices::state
