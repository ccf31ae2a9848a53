#pragma once

// Records the process's memory use into the process-wide diagnostic context, one "memory" event
// per interval: {"used": <working set bytes>, "available": <available physical bytes>}. The first
// event comes one interval after construction; without a diagnostic context at that moment
// nothing is written. An interval of 0 (or less) writes nothing and the thread ends at once.
//
// Threads: one thread of its own, started by the constructor; the destructor stops and joins it
// without waiting for the next interval.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zv::system {

class MemoryUsageTracker
{
public:
    explicit MemoryUsageTracker(std::chrono::seconds interval);
    ~MemoryUsageTracker();
    MemoryUsageTracker(const MemoryUsageTracker&) = delete;
    MemoryUsageTracker& operator=(const MemoryUsageTracker&) = delete;

    /// The text of one event: exactly {"used": used, "available": available}.
    static std::string eventText(std::uint64_t used, std::uint64_t available);

private:
    void run();

    // Read by the tracker's thread while the destructor writes it: atomic.
    std::atomic<std::int64_t> m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

} // namespace zv::system
