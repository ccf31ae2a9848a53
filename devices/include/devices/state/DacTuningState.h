#pragma once

// Re-tunes the laser's DAC at the arm's preparation position, at most once per configured interval
// and only when the configuration and the control unit allow it.
//
// Threads: lives on the device thread with the rest of the top state machine. The interval is
// measured on a steady clock (a change of the wall clock neither skips nor forces a tuning); tests
// give their own clock.

#include <devices/state/base/BaseDiscretePositionState.h>

#include <zvtools/ZVError.h>

#include <chrono>
#include <functional>
#include <memory>

namespace zv::devices::state {

class DacTuningState : public BaseDiscretePositionState
{
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// now: the clock of the tuning interval; empty for the steady clock.
    explicit DacTuningState(QState* parent, Clock now = {});
    ~DacTuningState() override;

signals:
    void disconnected(const ZVError& error);

private:
    class Pimpl;

    BaseDiscretePositionStateImpl* makePimpl(const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                                             HologramsAnalyser& analyser) override;
    void initialise() override;
    void startRecording() override;
    void finalise() override;
    void finaliseWithError() override;

    Pimpl& impl() const;

    Clock m_now;
};

} // namespace zv::devices::state
