#include "testsupport/PeerProcess.h"
#include "testsupport/WaitUntil.h"

#include "ChildWaiting.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include <pthread.h>

namespace zv::test {

PeerProcess::PeerProcess(const std::vector<std::string>& argv, const EnvironmentChanges& environment, Errors errors)
{
    if (argv.empty()) {
        m_output = "no program to start";
        return;
    }
    const SpawnedChild child = spawnWithPipes(argv.front(), argv, environment, true, errors == Errors::Merged);
    if (child.pid < 0) {
        m_output = child.error;
        return;
    }
    m_pid = child.pid;
    m_startedPid = child.pid;
    m_fd = child.output;
    m_input = child.input;
}

PeerProcess::PeerProcess(const std::function<int()>& body, Errors errors)
{
    const SpawnedChild child = forkWithPipes(body, true, errors == Errors::Merged, true);
    m_pid = child.pid;
    m_startedPid = child.pid;
    m_fd = child.output;
    m_input = child.input;
}

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::readMore(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // A deadline that has passed still takes what is there already.
        const auto left =
            std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                     std::chrono::milliseconds(0));
        if (m_fd < 0)
            return false;
        pollfd poller{m_fd, POLLIN, 0};
        const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0 && left.count() == 0)
            return false;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            m_output.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        closeOutput();
        return false;
    }
}

bool PeerProcess::readAvailable()
{
    const auto now = std::chrono::steady_clock::now();
    while (readMore(now)) {
    }
    return m_fd >= 0;
}

std::optional<std::string> PeerProcess::waitForLine(const std::string& prefix, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    for (;;) {
        const auto at = m_output.find(prefix);
        if (at != std::string::npos) {
            const auto lineEnd = m_output.find('\n', at);
            if (lineEnd != std::string::npos)
                return m_output.substr(at + prefix.size(), lineEnd - at - prefix.size());
        }
        if (!readMore(deadline))
            return std::nullopt;
    }
}

std::optional<std::string> PeerProcess::nextLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    for (;;) {
        const auto lineEnd = m_output.find('\n', m_lineStart);
        if (lineEnd != std::string::npos) {
            std::string line = m_output.substr(m_lineStart, lineEnd - m_lineStart);
            m_lineStart = lineEnd + 1;
            return line;
        }
        if (!readMore(deadline))
            return std::nullopt;
    }
}

bool PeerProcess::waitFor(const std::string& fragment, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    while (m_output.find(fragment) == std::string::npos) {
        if (!readMore(deadline))
            return false;
    }
    return true;
}

void PeerProcess::drain(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (readMore(deadline)) {
    }
}

bool PeerProcess::write(const std::string& text)
{
    if (m_input < 0)
        return false;
    // A peer gone meanwhile must not end the test program with SIGPIPE: the signal is held back
    // on this thread for the write and a pending one taken away.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    std::size_t written = 0;
    int failure = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(m_input, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    const bool ok = failure == 0;
    if (failure == EPIPE) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

void PeerProcess::closeInput()
{
    if (m_input >= 0) {
        ::close(m_input);
        m_input = -1;
    }
}

void PeerProcess::reap(int options)
{
    if (m_pid <= 0)
        return;
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(m_pid, &status, options)) < 0 && errno == EINTR) {
    }
    if (reaped != m_pid)
        return;
    ChildOutcome outcome;
    outcome.pid = m_pid;
    outcome.exited = WIFEXITED(status);
    outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    m_outcome = outcome;
    m_pid = -1;
}

void PeerProcess::closeOutput()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool PeerProcess::finished()
{
    readAvailable();
    reap(WNOHANG);
    return m_pid <= 0;
}

ChildOutcome PeerProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    while (m_pid > 0) {
        // The output may stay open in a grandchild; the peer's own end is what counts.
        readMore(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
        reap(WNOHANG);
        if (m_pid > 0 && std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            ::kill(-m_pid, SIGKILL);
            reap(0);
        }
    }
    drain(std::chrono::milliseconds(0));
    ChildOutcome outcome = m_outcome.value_or(ChildOutcome{});
    outcome.timedOut = timedOut;
    outcome.output = m_output;
    if (timedOut)
        ADD_FAILURE() << "the peer " << m_startedPid << " ran longer than " << timeout.count()
                      << " ms and was killed; its output:\n"
                      << m_output;
    return outcome;
}

void PeerProcess::stop()
{
    closeInput();
    if (m_pid > 0) {
        ::kill(-m_pid, SIGTERM);
        // Keep what the peer wrote: its output ends when the peer and its group are gone.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (readMore(deadline)) {
        }
        reap(WNOHANG);
        if (m_pid > 0) {
            // A peer that ignores SIGTERM for five seconds is killed.
            ::kill(-m_pid, SIGKILL);
            reap(0);
        }
    }
    closeOutput();
}

void PeerProcess::kill()
{
    closeInput();
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        reap(0);
    }
    closeOutput();
}

namespace {

/// A socket bound to a port of 127.0.0.1 the system picks, and the port (0 when none could be had).
std::pair<int, int> boundSocket()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    return {fd, port};
}

} // namespace

int freePort()
{
    const auto [fd, port] = boundSocket();
    if (fd >= 0)
        ::close(fd);
    return port;
}

RefusingPort::RefusingPort()
{
    std::tie(m_fd, m_port) = boundSocket();
    if (m_port == 0)
        throw std::runtime_error(std::string("no port to refuse connections on: ") + std::strerror(errno));
}

RefusingPort::~RefusingPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace zv::test
