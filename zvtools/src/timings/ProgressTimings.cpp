/*
 * Estimates the time left in a job of several steps from measured rates and reports it from a
 * background thread. Steps, measurements and rates sit in a State shared by ProgressTimings and
 * its reporters, so what one job measures feeds the estimate of the next. updateRemainingSize()
 * records a measurement and computes the time left anew; between updates the thread counts that
 * time down and calls the callback. Where both locks are needed, the reporter's mutex is taken
 * before the State's.
 */
#include "zvtools/timings/ProgressTimings.h"

#include <logging/Logger.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zv {

using TimePoint = std::chrono::steady_clock::time_point;

// Held jointly with each reporter's Impl, so a reporter can still record after the ProgressTimings
// object is gone.
struct ProgressTimings::State
{
    // Lets step borrow the rate of replacement, multiplied by factor, for as long as it has no
    // rate of its own.
    struct Replacement
    {
        Step step;
        Step replacement;
        double factor;
    };
    struct Measurement
    {
        std::uint64_t amount;
        double seconds;
    };

    explicit State(Clock clockIn) : clock(std::move(clockIn)) {}

    const Clock clock;
    std::mutex mutex;
    std::vector<Replacement> replacements;
    std::uint64_t nextStep = 0;
    std::map<Step, std::vector<Measurement>> measurements;
    // Seconds per unit of amount; a missing entry or 0 means that nothing was measured yet.
    std::map<Step, double> rates;
    std::vector<std::weak_ptr<ProgressReporter>> reporters;

    double rateOf(Step step) const
    {
        const auto it = rates.find(step);
        return it == rates.end() ? 0.0 : it->second;
    }

    // Caller holds mutex.
    double estimate(const std::map<Step, std::uint64_t>& amounts) const
    {
        double seconds = 0.0;
        for (const auto& [step, amount] : amounts) {
            double rate = rateOf(step);
            if (rate == 0.0) {
                const Replacement* entry = nullptr;
                for (const auto& r : replacements)
                    if (r.step == step) {
                        entry = &r;
                        break;
                    }
                if (!entry)
                    return 0.0; // one unknown step makes the whole estimate unknown
                // With a reference rate of 0.2 s per unit and a factor of 3, an amount of 10 adds
                // 6 s. The lookup goes one level deep and does not follow a replacement of the
                // replacement.
                rate = rateOf(entry->replacement) * entry->factor;
            }
            seconds += static_cast<double>(amount) * rate;
        }
        return seconds;
    }

    // Caller holds mutex. Keeps the rate the plain mean of the per-measurement rates.
    void record(Step step, std::uint64_t amount, double seconds)
    {
        auto& list = measurements[step];
        list.push_back({amount, seconds});
        double& rate = rates[step];
        // After rates of 2 and 4 the mean is 3, and a third rate of 6 moves it by (6 - 3) / 3 to
        // 4. The measurement is added to the list first so that size() counts it. The amount must
        // not be 0, which the caller ensures by recording only when the remaining size falls.
        rate += (seconds / static_cast<double>(amount) - rate) / static_cast<double>(list.size());
    }
};

// The mutex guards the amounts and the times and is held while the callback runs. stopFlag is
// atomic, so stop() can set it without waiting for a callback to return.
struct ProgressTimings::ProgressReporter::Impl
{
    std::shared_ptr<ProgressTimings::State> owner;
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> stopFlag{false};
    std::map<Step, std::uint64_t> remaining;
    double remainingSeconds = 0.0;
    TimePoint progressStart;
    TimePoint lastMeasurement;
    TimePoint lastTick;
    Seconds period{0};
    Callback callback;
    std::thread thread;
    std::once_flag stopOnce;

    TimePoint now() const { return owner->clock(); }

    void run()
    {
        while (!stopFlag.load()) {
            {
                // Read under the lock: a measurement taken between the reading and the lock would
                // count the time from its own reading again, and the time left would rise.
                std::lock_guard lock(mutex);
                const TimePoint t = now();
                remainingSeconds -= Seconds(t - lastTick).count();
                lastTick = t;
                const double elapsed = Seconds(t - progressStart).count();
                const double total = remainingSeconds + elapsed;
                // With 20 s elapsed and 60 s left, progress is 20 / 80, reported as 25 percent.
                const double progress = total > elapsed ? elapsed / total : 1.0;
                // An unknown estimate starts at 0 and a used-up one falls to 0 or below; neither
                // is reported. The callback must not call updateRemainingSize() or
                // resetLastTimer() on its reporter, as both would wait for the mutex this thread
                // holds.
                if (remainingSeconds > 0.0)
                    callback(progress * 100.0, Seconds(remainingSeconds));
            }
            // Waiting on the condition lets stop() end the thread without a full period.
            std::unique_lock lock(mutex);
            wake.wait_for(lock, period, [this] { return stopFlag.load(); });
        }
    }

    void stop()
    {
        stopFlag.store(true);
        // Lets the destructor follow an explicit stop() without joining a second time.
        std::call_once(stopOnce, [this] {
            // No thread exists if starting it failed.
            if (!thread.joinable())
                return;
            // The last owner may let go from inside the callback, with the lock held on this
            // very thread: it cannot join itself, and the flag is enough to end the loop.
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
                return;
            }
            {
                // Taking the lock closes the gap between the thread's check of the flag and its
                // wait. A notification sent in that gap would be lost, and the join would last a
                // full period.
                std::lock_guard lock(mutex);
                wake.notify_all();
            }
            thread.join();
        });
    }
};

ProgressTimings::ProgressTimings() : ProgressTimings(Clock([] { return std::chrono::steady_clock::now(); })) {}

ProgressTimings::ProgressTimings(Clock clock) : m_state(std::make_shared<State>(std::move(clock))) {}

ProgressTimings::~ProgressTimings()
{
    std::vector<std::weak_ptr<ProgressReporter>> reporters;
    {
        std::lock_guard lock(m_state->mutex);
        // Swapped out so that the joins below run without the State's mutex, which a callback or a
        // running update may need in order to finish.
        reporters.swap(m_state->reporters);
    }
    for (const auto& weak : reporters)
        if (const auto reporter = weak.lock())
            reporter->stop();
}

ProgressTimings::Step ProgressTimings::addStep()
{
    std::lock_guard lock(m_state->mutex);
    return Step{m_state->nextStep++};
}

ProgressTimings::Step ProgressTimings::addStep(Step reference, double factor)
{
    std::lock_guard lock(m_state->mutex);
    const Step step{m_state->nextStep++};
    m_state->replacements.push_back({step, reference, factor});
    return step;
}

void ProgressTimings::setReplacementStep(Step step, Step replacement, double factor)
{
    std::lock_guard lock(m_state->mutex);
    // Overwrites the entry a step already has, because estimate() uses the first match and would
    // not reach a later one.
    for (auto& entry : m_state->replacements)
        if (entry.step == step) {
            entry.replacement = replacement;
            entry.factor = factor;
            return;
        }
    m_state->replacements.push_back({step, replacement, factor});
}

std::shared_ptr<ProgressTimings::ProgressReporter> ProgressTimings::startReporting(
    const std::map<Step, std::uint64_t>& amounts, const Callback& callback, Seconds period)
{
    // Refused here because an empty std::function would throw on the reporting thread, where an
    // uncaught exception ends the program.
    if (!callback)
        throw std::invalid_argument("ProgressReporter needs a callback");

    auto impl = std::make_shared<ProgressReporter::Impl>();
    impl->owner = m_state;
    impl->remaining = amounts;
    impl->callback = callback;
    impl->period = period;
    {
        std::lock_guard lock(m_state->mutex);
        // Ids are handed out upwards from 0, so one at or above nextStep was never added to this
        // object.
        for (const auto& entry : amounts)
            if (entry.first.id >= m_state->nextStep)
                throw std::logic_error("Unknown step: " + std::to_string(entry.first.id));
        impl->remainingSeconds = m_state->estimate(amounts);
    }
    // The scale starts before the thread does, so that reports made right after this call
    // measure from here.
    impl->progressStart = impl->lastMeasurement = impl->lastTick = impl->now();

    std::shared_ptr<ProgressReporter> reporter(new ProgressReporter(impl));
    {
        std::lock_guard lock(m_state->mutex);
        // Clears out released reporters, so the list does not grow with each job.
        std::erase_if(m_state->reporters, [](const auto& weak) { return weak.expired(); });
        m_state->reporters.push_back(reporter);
    }
    // The thread holds the state itself, so that it may outlive a reporter released on it.
    impl->thread = std::thread([keep = impl] { keep->run(); });
    return reporter;
}

ProgressTimings::ProgressReporter::ProgressReporter(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

ProgressTimings::ProgressReporter::~ProgressReporter()
{
    stop();
}

// Takes what is left of a step, not what was done. A fall from 100 to 60 over 8 s records 40 units
// at 0.2 s each. The time runs from the previous update of any step, or from the start or the last
// reset.
void ProgressTimings::ProgressReporter::updateRemainingSize(Step step, std::size_t remaining)
{
    Impl& d = *m_impl;
    std::lock_guard lock(d.mutex);
    const TimePoint t = d.now();
    const auto it = d.remaining.find(step);
    if (it == d.remaining.end())
        throw std::out_of_range("invalid map<K, T> key");
    const std::uint64_t stored = it->second;
    if (remaining < stored) {
        const double seconds = Seconds(t - d.lastMeasurement).count();
        std::lock_guard ownerLock(d.owner->mutex);
        d.owner->record(step, stored - remaining, seconds);
        it->second = remaining;
        // The thread's next tick subtracts all the time since lastTick. The part already past is
        // added here, so that it is not taken off the new estimate.
        d.remainingSeconds = d.owner->estimate(d.remaining) + Seconds(t - d.lastTick).count();
    } else {
        // A size that did not fall gives no rate, but it is still stored as the base for the next
        // difference.
        logger::getLogger("Tools")->warn("{}:{} Timing measurement ignored: data size={} / remaining size={}", ZV_HERE,
                                         remaining, stored);
        it->second = remaining;
    }
    d.lastMeasurement = t;
}

// Starts the progress scale and the next measurement from now, which keeps the time before this
// call out of the rates. The time left and lastTick stay as they are, so the countdown goes on.
void ProgressTimings::ProgressReporter::resetLastTimer()
{
    Impl& d = *m_impl;
    std::lock_guard lock(d.mutex);
    const TimePoint t = d.now();
    d.progressStart = t;
    d.lastMeasurement = t;
}

void ProgressTimings::ProgressReporter::stop()
{
    m_impl->stop();
}

} // namespace zv
