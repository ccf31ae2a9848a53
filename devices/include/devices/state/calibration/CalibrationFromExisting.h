#pragma once

// The refresh of a stored calibration: a pre-check, then the global corrections when it is not good enough.
// Skeleton: the constructor, setup and signals are final; the body is a stand-in (SkeletonBody)
// that finishes on its done() signal, until the procedure's own sub-states replace it.
// Lives on the device thread with the rest of the top state machine.

#include <devices/state/base/Calibration.h>

namespace zv::devices {
class HologramsAnalyser;
class Morvane_P;
} // namespace zv::devices

namespace zv::devices::state::calibstate {

class CalibrationFromExisting : public zv::devices::state::Calibration
{
    Q_OBJECT
public:
    explicit CalibrationFromExisting(QState* parent, HologramsAnalyser& analyser);
    ~CalibrationFromExisting() override;

    /// Builds the procedure's sub-states.
    void setup(Morvane_P& p) override;
    void setupSubStates(const std::shared_ptr<ICalibrationHelper>& helper) override;

    /// The quality of the calibration to start from.
    void setCurrentQuality(zv::CalibrationQuality quality);
    /// True runs only the pre-check.
    void setPreCheckOnly(bool preCheckOnly);

    zv::CalibrationQuality currentQuality() const { return m_currentQuality; }
    bool preCheckOnly() const { return m_preCheckOnly; }

private:
    HologramsAnalyser& m_analyser;
    zv::CalibrationQuality m_currentQuality = zv::CalibrationQuality::Invalid;
    bool m_preCheckOnly = false;
};

} // namespace zv::devices::state::calibstate
