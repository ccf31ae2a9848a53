#include "hardware/testing/PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace zv::devices::testing {

PtyPeer::PtyPeer(std::string hostTerminator, Script script)
    : m_terminator(std::move(hostTerminator)), m_script(std::move(script))
{
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    m_slavePath = name;
    // Raw on both sides: no echo, no line editing, no CR/LF translation.
    termios settings{};
    ::tcgetattr(m_slave, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(m_slave, TCSANOW, &settings);
    if (::pipe(m_wakePipe) != 0)
        throw std::runtime_error("pipe failed");
    m_reader = std::thread([this] { readLoop(); });
}

PtyPeer::~PtyPeer()
{
    stopReading();
    const std::lock_guard lock(m_mutex);
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
}

void PtyPeer::stopReading()
{
    if (!m_reader.joinable())
        return;
    const char wake = 'x';
    [[maybe_unused]] const auto written = ::write(m_wakePipe[1], &wake, 1);
    m_reader.join();
}

void PtyPeer::readLoop()
{
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        const auto got = ::read(m_master, buffer, sizeof buffer);
        if (got <= 0)
            return;
        std::deque<std::string> complete;
        {
            const std::lock_guard lock(m_mutex);
            m_all.append(buffer, static_cast<std::size_t>(got));
            m_partial.append(buffer, static_cast<std::size_t>(got));
            for (auto end = m_partial.find(m_terminator); end != std::string::npos;
                 end = m_partial.find(m_terminator)) {
                complete.push_back(m_partial.substr(0, end));
                m_partial.erase(0, end + m_terminator.size());
            }
            m_lines.insert(m_lines.end(), complete.begin(), complete.end());
        }
        m_lineArrived.notify_all();
        if (m_script) {
            for (const auto& line : complete)
                send(m_script(line));
        }
    }
}

void PtyPeer::send(const std::string& bytes)
{
    const std::lock_guard lock(m_mutex);
    std::size_t done = 0;
    while (m_master >= 0 && done < bytes.size()) {
        const auto written = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
    }
}

std::optional<std::string> PtyPeer::nextLine(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_lineArrived.wait_for(lock, timeout, [this] { return !m_lines.empty(); }))
        return std::nullopt;
    std::string line = std::move(m_lines.front());
    m_lines.pop_front();
    return line;
}

std::string PtyPeer::received() const
{
    const std::lock_guard lock(m_mutex);
    return m_all;
}

void PtyPeer::hangUp()
{
    stopReading();
    const std::lock_guard lock(m_mutex);
    // The slave copy of the test goes too: only the port under test holds the terminal then.
    if (m_slave >= 0)
        ::close(m_slave);
    m_slave = -1;
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

} // namespace zv::devices::testing
