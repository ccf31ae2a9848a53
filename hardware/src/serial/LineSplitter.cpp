#include "hardware/serial/LineSplitter.h"

#include <algorithm>

namespace zv::devices {

LineSplitter::LineSplitter(std::string terminator, std::size_t capacity)
    : m_terminator(terminator.empty() ? std::string("\n") : std::move(terminator)), m_capacity(capacity)
{
}

bool LineSplitter::feed(const char* data, std::size_t size, const std::function<void(const std::string&)>& onLine)
{
    // A terminator may have begun in the previous chunk: look again from there only.
    std::size_t from = m_buffer.size() >= m_terminator.size() - 1 ? m_buffer.size() - (m_terminator.size() - 1) : 0;
    m_buffer.append(data, size);
    std::size_t lineStart = 0;
    for (;;) {
        const std::size_t end = m_buffer.find(m_terminator, std::max(from, lineStart));
        if (end == std::string::npos)
            break;
        if (end > lineStart)
            onLine(m_buffer.substr(lineStart, end - lineStart));
        lineStart = end + m_terminator.size();
        from = lineStart;
    }
    m_buffer.erase(0, lineStart);
    if (m_buffer.size() > m_capacity) {
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        return false;
    }
    return true;
}

} // namespace zv::devices
