#pragma once

// The far end of a pseudo-terminal pair, standing for an instrument on a serial line: the port
// under test opens slavePath(); the peer reads what the host writes (cut at the host's line end),
// answers through an optional script, sends raw bytes on demand, and can hang up.
//
// Threads: a reader thread of its own collects the host's lines; every public operation may be
// called from any thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zv::devices::testing {

class PtyPeer
{
public:
    /// script, when set, answers each host line with the bytes it returns (sent as they are).
    using Script = std::function<std::string(const std::string& line)>;

    explicit PtyPeer(std::string hostTerminator = "\n", Script script = {});
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& slavePath() const { return m_slavePath; }
    /// Writes bytes to the host as they are.
    void send(const std::string& bytes);
    /// The next line the host wrote, without its line end; none after the timeout.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Every byte the host wrote so far.
    std::string received() const;
    /// Closes the master side: the host's next read fails.
    void hangUp();
    /// Stops reading, so that the host's writes pile up in the terminal's buffer.
    void stopReading();

private:
    void readLoop();

    int m_master = -1;
    int m_slave = -1;
    int m_wakePipe[2] = {-1, -1};
    std::string m_slavePath;
    std::string m_terminator;
    Script m_script;
    mutable std::mutex m_mutex;
    std::condition_variable m_lineArrived;
    std::deque<std::string> m_lines;
    std::string m_all;
    std::string m_partial;
    std::thread m_reader;
};

} // namespace zv::devices::testing
