#include <system/MemoryUsageTracker.h>

#include <diagnostics/Diagnose.h>
#include <foundation/ProcessUtils.h>

#include <fmt/format.h>

#include <limits>

namespace zv::system {

namespace {

using Clock = std::chrono::steady_clock;

/// now + seconds, the largest time point when that does not fit.
Clock::time_point deadlineAfter(std::int64_t seconds)
{
    const Clock::time_point now = Clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    if (seconds >= room)
        return Clock::time_point::max();
    return now + std::chrono::seconds(seconds);
}

} // namespace

MemoryUsageTracker::MemoryUsageTracker(std::chrono::seconds interval) : m_interval(interval.count())
{
    m_thread = std::thread([this] { run(); });
}

MemoryUsageTracker::~MemoryUsageTracker()
{
    m_interval.store(0);
    {
        std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }
    m_thread.join();
}

std::string MemoryUsageTracker::eventText(std::uint64_t used, std::uint64_t available)
{
    return fmt::format("{{\"used\": {}, \"available\": {}}}", used, available);
}

void MemoryUsageTracker::run()
{
    for (;;) {
        const std::int64_t interval = m_interval.load();
        if (interval <= 0)
            return;
        const Clock::time_point deadline = deadlineAfter(interval);
        {
            // The stop is tested under the mutex before every wait: the stopping thread writes the
            // interval before it takes the mutex, so its wake-up cannot fall between test and wait.
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_interval.load() == 0)
                    return;
                if (Clock::now() >= deadline)
                    break;
                m_wake.wait_until(lock, deadline);
            }
        }
        if (const auto context = diagnostics::globalContext())
            context->addDiagnostic(__FILE__, __LINE__, "memory", eventText(procMemory(), physicalMemory().available));
    }
}

} // namespace zv::system
