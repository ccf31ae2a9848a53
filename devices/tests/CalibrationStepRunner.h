#pragma once

// Runs calibration steps on the calling thread (the device thread of the emulated instrument) in a
// machine of their own: each run enters the step and returns once it finished or failed. And the
// steps' waits for the emulated instrument: a delay returns once the unit has taken every command
// sent before and a frame rendered after them has passed.

#include <devices/state/calibration/FullCalibrationSubState.h>

#include <testsupport/RecordingDelayProvider.h>
#include <zvtools/TState.h>

#include <QException>

#include <functional>
#include <memory>
#include <string>

namespace zv::devices::test {

struct StepOutcome
{
    bool finished = false;
    /// What the step left with through finishedWithError, else null.
    std::shared_ptr<QException> error;
};

class StepRunner
{
public:
    StepRunner();
    ~StepRunner();
    StepRunner(const StepRunner&) = delete;
    StepRunner& operator=(const StepRunner&) = delete;

    /// A step of the runner's machine, set up with the helper.
    template <class Step, class... Args>
    Step* add(const std::shared_ptr<ICalibrationHelper>& helper, Args&&... args)
    {
        auto* step = new Step(m_machine.get(), std::forward<Args>(args)...);
        prepare(*step, helper);
        return step;
    }

    /// Enters the step and waits (up to two minutes) for its end.
    StepOutcome run(state::calibstate::FullCalibrationSubState& step);

private:
    void prepare(state::calibstate::FullCalibrationSubState& step, const std::shared_ptr<ICalibrationHelper>& helper);

    std::unique_ptr<TraceableStateMachine> m_machine;
    TraceableFinalState* m_done = nullptr;
    TraceableFinalState* m_failed = nullptr;
    std::shared_ptr<QException> m_error;
};

/// Records each delay, then runs the hook (the test syncs the instrument there) instead of sleeping.
class InstrumentDelays : public zv::test::RecordingDelayProvider
{
public:
    void delay(Duration duration) const override;
    std::function<void()> hook;
};

} // namespace zv::devices::test
