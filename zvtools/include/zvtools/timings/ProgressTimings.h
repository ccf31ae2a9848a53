#pragma once

// Remaining-time estimation for work made of known kinds of steps. ProgressTimings learns the
// seconds per unit of each step from earlier work (in memory only); a ProgressReporter watches
// one piece of work and calls back at a fixed period, on its own thread, with the progress in
// percent and the estimated time left.
//
// Reporters share the measurement state with their ProgressTimings, so a reporter that
// outlives it stays safe to use; destroying the ProgressTimings stops every reporter it started.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace zv {

class ProgressTimings
{
public:
    /// Identifies one kind of step; numbered 0, 1, 2... in the order addStep makes them.
    struct Step
    {
        std::uint64_t id = 0;
        auto operator<=>(const Step&) const = default;
    };

    using Seconds = std::chrono::duration<double>;
    using Callback = std::function<void(double percent, Seconds remaining)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    class ProgressReporter;

    ProgressTimings();
    /// Takes its time from clock instead of the steady clock (for tests).
    explicit ProgressTimings(Clock clock);
    virtual ~ProgressTimings();
    ProgressTimings(const ProgressTimings&) = delete;
    ProgressTimings& operator=(const ProgressTimings&) = delete;

    Step addStep();
    /// A step without a rate of its own is estimated at reference's rate times factor.
    Step addStep(Step reference, double factor);
    void setReplacementStep(Step step, Step replacement, double factor);

    /// Starts a reporter whose thread is already running. std::logic_error("Unknown step: N")
    /// when a key is not a step of this object.
    std::shared_ptr<ProgressReporter> startReporting(const std::map<Step, std::uint64_t>& amounts,
                                                     const Callback& callback, Seconds period);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

class ProgressTimings::ProgressReporter
{
public:
    ~ProgressReporter();
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    /// The amount of step still to do; std::out_of_range for a step not being reported.
    void updateRemainingSize(Step step, std::size_t remaining);
    /// Restarts the progress scale; the time since the last report is not a measurement.
    void resetLastTimer();
    /// Ends the reporting thread; further calls do nothing.
    void stop();

    struct Impl;

private:
    friend class ProgressTimings;
    explicit ProgressReporter(std::shared_ptr<Impl> impl);

    std::shared_ptr<Impl> m_impl;
};

} // namespace zv
