#pragma once

// The global correction of the main mirror's (TM1) trajectory over full turns of the arm: each turn
// measures the illumination spot's offset in every hologram; the coefficients are accepted, or
// corrected from the offsets, sent to the control unit and measured again, up to the configured
// number of iterations. Ends with updatedTm1Calib or failedToConverge (the result codes are in the
// diagnostic "tm1_calib").
// Lives on the device thread with the rest of the top state machine.

#include <devices/support/CalibRoiParams.h>
#include <devices/state/base/BaseFullTurnState.h>

namespace zv::devices::state::calibstate {

class Tm1GlobalStateImpl;

class Tm1GlobalState : public BaseFullTurnState
{
    Q_OBJECT
public:
    explicit Tm1GlobalState(zv::TraceableState& parent);
    ~Tm1GlobalState() override;

    /// Replaces the parameters being corrected; after setup, before the state is entered
    /// (zv::RuntimeError "TM1 state pimpl not set" before setup).
    void setCalib(const CalibRoiParams& calib);
    /// The parameters as last corrected.
    CalibRoiParams getCalib() const;

signals:
    void updatedTm1Calib(const zv::devices::CalibRoiParams::tm1Calib_t& coefficients) const;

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
    Tm1GlobalStateImpl* m_pimpl = nullptr;
};

} // namespace zv::devices::state::calibstate
