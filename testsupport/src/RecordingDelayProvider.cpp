#include "testsupport/RecordingDelayProvider.h"

namespace zv::test {

void RecordingDelayProvider::delay(Duration duration) const
{
    std::lock_guard lock(m_mutex);
    m_delays.push_back(duration);
}

std::vector<RecordingDelayProvider::Duration> RecordingDelayProvider::delays() const
{
    std::lock_guard lock(m_mutex);
    return m_delays;
}

RecordingDelayProvider::Duration RecordingDelayProvider::total() const
{
    std::lock_guard lock(m_mutex);
    Duration sum{0};
    for (const auto& d : m_delays)
        sum += d;
    return sum;
}

void RecordingDelayProvider::clear()
{
    std::lock_guard lock(m_mutex);
    m_delays.clear();
}

} // namespace zv::test
