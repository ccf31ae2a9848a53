#pragma once

#include <spdlog/common.h>

#include <mutex>
#include <string>
#include <vector>

namespace zv::test {

/// Collects every line logged while it lives, through a registered logging handle.
/// Thread-safe: lines may arrive from any thread.
class LogCapture
{
public:
    struct Line
    {
        std::string text; // formatted line, CR LF included
        spdlog::level::level_enum level;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const;
    /// Lines that contain every given fragment.
    std::vector<Line> matching(const std::string& fragment) const;
    bool contains(const std::string& fragment) const;
    bool contains(const std::string& fragment, spdlog::level::level_enum level) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
    int m_handle;
};

} // namespace zv::test
