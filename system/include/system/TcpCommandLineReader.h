#pragma once

// Cuts the bytes of one connection of the TCP command link into command lines. A line ends with
// "\n" ("\r\n" is accepted); the connection's first line must be "auth|<token>" with the link's
// token, and only the lines after it are commands. A wrong or missing token, or a line longer
// than the cap, ends the connection: the reader then hands out nothing more.
//
// Not thread-safe: one connection's reader is fed by the thread that reads the socket.

#include <hardware/serial/LineSplitter.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zv::system {

class TcpCommandLineReader
{
public:
    /// The longest line, its terminator excluded.
    static constexpr std::size_t MAX_LINE = 64 * 1024;

    enum class Verdict
    {
        /// Keep reading.
        Continue,
        /// The first line was not "auth|<token>" with the link's token: close the connection.
        Refused,
        /// A line outgrew the cap: close the connection.
        Overlong,
    };

    /// token: what the first line must carry behind "auth|"; never empty.
    explicit TcpCommandLineReader(std::string token);

    /// Hands every complete command line that follows an accepted first line to onCommand, in
    /// order, without its line end. Once the verdict is not Continue it stays so and nothing more
    /// is handed out.
    Verdict feed(const char* data, std::size_t size, const std::function<void(const std::string&)>& onCommand);

    bool authenticated() const { return m_authenticated; }
    /// Bytes of a line still waiting for its end.
    bool waiting() const { return m_splitter.pending() > 0; }

private:
    devices::LineSplitter m_splitter;
    std::string m_token;
    bool m_authenticated = false;
    Verdict m_verdict = Verdict::Continue;
};

/// Whether the two texts are equal, in a time that depends on their lengths only.
bool sameToken(std::string_view given, std::string_view expected);

} // namespace zv::system
