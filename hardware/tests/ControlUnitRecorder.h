#pragma once

// Watches the emulated control unit's line: a controller that records every line the driver
// writes (with its time) and every line the unit answers, and lets a test wait for them.
//
// Threads: the filters run on the writing and replying threads; the records are locked.

#include <hardware/serial/MockSerialPortController.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zv::devices::testing {

class RecordingController : public MockSerialPortController
{
public:
    using Clock = std::chrono::steady_clock;
    struct Written
    {
        std::string line;
        Clock::time_point at;
    };

    int filterCommand(const std::string& command) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_written.push_back({command, Clock::now()});
        }
        m_changed.notify_all();
        return 0;
    }

    int filterReply(const std::string& line) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_replies.push_back(line);
        }
        m_changed.notify_all();
        return 0;
    }

    std::vector<Written> written() const
    {
        const std::lock_guard lock(m_mutex);
        return m_written;
    }

    std::vector<std::string> writtenLines() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : written())
            lines.push_back(entry.line);
        return lines;
    }

    std::vector<std::string> replies() const
    {
        const std::lock_guard lock(m_mutex);
        return m_replies;
    }

    std::size_t count(const std::string& line) const
    {
        const auto lines = writtenLines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    /// Waits until condition holds for the written lines; false after timeout.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            std::vector<std::string> lines;
            for (const auto& entry : m_written)
                lines.push_back(entry.line);
            return condition(lines);
        });
    }

    bool waitForWritten(const std::string& line, std::size_t times = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        return waitFor(
            [&](const std::vector<std::string>& lines) {
                return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= times;
            },
            timeout);
    }

    bool waitForReply(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(
            lock, timeout, [&] { return std::find(m_replies.begin(), m_replies.end(), line) != m_replies.end(); });
    }

    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_written.clear();
        m_replies.clear();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Written> m_written;
    std::vector<std::string> m_replies;
};

} // namespace zv::devices::testing
