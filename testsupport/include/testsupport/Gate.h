#pragma once

// A gate other threads pass while it is open and wait at while it is closed: the test closes it,
// waits until so many threads have come to it, looks at the state they are held in, and opens it.
// Every wait is bounded (scaled): a test that fails before opening does not hang the threads held.
// Thread-safe.

#include <testsupport/WaitUntil.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zv::test {

class Gate
{
public:
    explicit Gate(bool open = true) : m_open(open) {}

    /// Closed, with no thread counted yet.
    void close()
    {
        const std::lock_guard lock(m_mutex);
        m_open = false;
        m_come = 0;
    }
    /// Counts the caller, then holds it until the gate is open; whether it opened in time.
    bool pass(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_mutex);
        ++m_come;
        m_changed.notify_all();
        return m_changed.wait_for(lock, scaled(limit), [this] { return m_open; });
    }
    /// Until count threads have come since the gate was closed; whether they came in time.
    bool waitCome(int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, scaled(limit), [&] { return m_come >= count; });
    }
    void open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open;
    int m_come = 0;
};

} // namespace zv::test
