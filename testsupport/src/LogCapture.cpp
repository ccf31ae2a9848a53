#include "testsupport/LogCapture.h"

#include <logging/Logger.h>

namespace zv::test {

LogCapture::LogCapture()
    : m_handle(zv::logger::registerLoggingHandle(
        zv::logger::LevelCallback([this](const std::string& text, spdlog::level::level_enum level) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back({text, level});
        })))
{
}

LogCapture::~LogCapture()
{
    try {
        zv::logger::unregisterLoggingHandle(m_handle);
    } catch (const std::out_of_range&) {
        // the facade was reset in between: the handle is gone already
    }
}

std::vector<LogCapture::Line> LogCapture::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<LogCapture::Line> LogCapture::matching(const std::string& fragment) const
{
    std::vector<Line> found;
    for (auto& line : lines())
        if (line.text.find(fragment) != std::string::npos)
            found.push_back(line);
    return found;
}

bool LogCapture::contains(const std::string& fragment) const
{
    return !matching(fragment).empty();
}

bool LogCapture::contains(const std::string& fragment, spdlog::level::level_enum level) const
{
    for (auto& line : matching(fragment))
        if (line.level == level)
            return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

} // namespace zv::test
