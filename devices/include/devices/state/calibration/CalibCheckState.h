#pragma once

// The check of a calibration over one full turn of the arm, in one of two roles: before a
// calibration is used (pre-check: the mean fringe coherence of the turn against a target) or after
// it was updated (post-check: measures the coherence that becomes the target of later pre-checks).
// Lives on the device thread with the rest of the top state machine.

#include <devices/state/base/BaseFullTurnState.h>
#include <devices/state/calibration/CalibCheckResult.h>

namespace zv::devices {
struct CalibRoiParams;
}

namespace zv::devices::state::calibstate {

class CalibCheckState : public BaseFullTurnState
{
    Q_OBJECT
public:
    class Pimpl;

    /// Named "PostCalibCheckState" when post, else "PreCalibCheckState". params is the calibration
    /// under test; it must outlive the state.
    CalibCheckState(zv::TraceableState& parent, const CalibRoiParams& params, bool post);
    ~CalibCheckState() override;

    /// The target mean coherence of a pre-check; kept until the next call or the next setup.
    /// Only once the state was set up (zv::LogicError before).
    void setTarget(float target);

signals:
    /// A post-check's measured mean coherence, offered as the new target.
    void calibrationValues(float target) const;
    void validCalibration() const;
    void invalidCalibration() const;
    /// Once per analysis.
    void result(const zv::devices::CalibCheckResult& result) const;

protected:
    // The steps of the procedure, called by the base's sub-states.
    BaseFullTurnStateImpl* makePimpl(const std::shared_ptr<ICalibrationHelper>& helper,
                                     HologramsAnalyser& analyser) override;
    BaseFullTurnStateImpl& pimpl() const override;
    FullTurn initialise() override;
    AnalysisResult analyse() override;
    FullTurn update() override;
    void finalise() override;

private:
    Pimpl* m_pimpl = nullptr;
    bool m_post;
    const CalibRoiParams* m_params;
};

} // namespace zv::devices::state::calibstate
