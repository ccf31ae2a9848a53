#pragma once

// A plain client socket on 127.0.0.1 for what curl cannot play against a server: a request sent
// in part and left hanging, or streamed on for longer than the server wants it, and the moment
// the server closes.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace zv::test {

class RawClient
{
public:
    using Clock = std::chrono::steady_clock;

    struct Streamed
    {
        std::uint64_t sent = 0;
        /// The server closed the connection while the bytes were going out.
        bool broken = false;
    };

    struct Received
    {
        std::string bytes;
        /// The server closed (end of stream or reset) before the time was up.
        bool closed = false;
    };

    /// Connected once this returns; a failure fails the test.
    explicit RawClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool connected =
            m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        EXPECT_TRUE(connected) << "connect: " << errno;
        if (connected)
            ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }

    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    /// Sends prefix, then fillBytes copies of fill, as fast as the connection takes them, until
    /// everything is out, the server has closed or the time is up.
    Streamed stream(std::string_view prefix, std::uint64_t fillBytes, char fill, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        const std::string chunk(256 * 1024, fill);
        Streamed streamed;
        const std::uint64_t total = prefix.size() + fillBytes;
        while (streamed.sent < total && Clock::now() < deadline) {
            std::string_view next;
            if (streamed.sent < prefix.size())
                next = prefix.substr(streamed.sent);
            else
                next = std::string_view(chunk).substr(0, std::min<std::uint64_t>(chunk.size(), total - streamed.sent));
            const ssize_t written = ::send(m_fd, next.data(), next.size(), MSG_NOSIGNAL);
            if (written > 0) {
                streamed.sent += static_cast<std::uint64_t>(written);
            } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                pollUntil(POLLOUT, deadline);
            } else {
                streamed.broken = true;
                break;
            }
        }
        return streamed;
    }

    bool send(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        const Streamed streamed = stream(bytes, 0, ' ', timeout);
        return streamed.sent == bytes.size();
    }

    /// Reads until the server closes or the time is up.
    Received readUntilClosed(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        Received received;
        char buffer[4096];
        while (Clock::now() < deadline) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                received.bytes.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                received.closed = true;
                break;
            } else {
                pollUntil(POLLIN, deadline);
            }
        }
        return received;
    }

    /// Whether the server has closed by now, without waiting.
    bool closedByNow()
    {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0)
            return false;
        char byte = 0;
        const ssize_t got = ::recv(m_fd, &byte, 1, MSG_PEEK);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    void pollUntil(short events, Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{m_fd, events, 0};
        ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(left, 0, 1000)));
    }

    int m_fd = -1;
};

/// Whether something listens on the port now: a connection is made (and closed at once), which
/// the kernel completes for a listening socket without waiting for its program.
inline bool acceptsConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

/// The status of the first answer in what a server sent ("HTTP/1.1 403 ..." gives 403), 0 when
/// there is none.
inline int answerStatus(const std::string& received)
{
    if (received.rfind("HTTP/1.1 ", 0) != 0 || received.size() < 12)
        return 0;
    return std::stoi(received.substr(9, 3));
}

/// The most the kernel buffers of one loopback connection can take in while nobody reads it: the
/// largest receive buffer TCP may grow to here, and the largest send buffer.
inline std::uint64_t kernelBufferBytes()
{
    std::uint64_t total = 0;
    for (const char* file : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
        std::ifstream limits(file);
        std::uint64_t least = 0;
        std::uint64_t initial = 0;
        std::uint64_t most = 0;
        total += limits >> least >> initial >> most ? most : 32 * 1024 * 1024;
    }
    return total;
}

} // namespace zv::test
