#pragma once

#include <foundation/DelayProvider.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace zv::test {

/// A delay provider that never sleeps: it records every requested delay and returns at once.
/// Thread-safe.
class RecordingDelayProvider : public zv::DelayProvider
{
public:
    using Duration = std::chrono::duration<double, std::milli>;

    void delay(Duration duration) const override;

    std::vector<Duration> delays() const;
    /// Sum of all requested delays.
    Duration total() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    mutable std::vector<Duration> m_delays;
};

} // namespace zv::test
