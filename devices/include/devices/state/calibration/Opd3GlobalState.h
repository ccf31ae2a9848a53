#pragma once

// The global correction of the OPD trajectory over full turns of the arm: each turn measures the
// fringe coherence and the OPD error of every hologram; the trajectory is accepted, or corrected
// from the errors, sent to the control unit and measured again, up to the configured number of
// iterations. The result is graded "HIGH", "POOR" or "BAD": the first two end with
// updatedOpdTrajCalib, the last and the failures with failedToConverge (the result codes are in
// the diagnostic "opd3_calib").
// Lives on the device thread with the rest of the top state machine.

#include <definitions/acquisition/Quality.h>
#include <devices/support/CalibRoiParams.h>
#include <devices/state/base/BaseFullTurnState.h>

namespace zv::devices::state::calibstate {

class Opd3GlobalStateImpl;

class Opd3GlobalState : public BaseFullTurnState
{
    Q_OBJECT
public:
    explicit Opd3GlobalState(zv::TraceableState& parent);
    ~Opd3GlobalState() override;

    /// Replaces the parameters being corrected; after setup, before the state is entered
    /// (zv::RuntimeError "OPD3 state pimpl not set" before setup).
    void setCalib(const CalibRoiParams& calib);

signals:
    void updatedOpdTrajCalib(const zv::devices::CalibRoiParams::opdTraj_t& trajectory,
                             zv::CalibrationQuality quality) const;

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
    Opd3GlobalStateImpl* m_pimpl = nullptr;
};

} // namespace zv::devices::state::calibstate
