#pragma once

// A peer server for the tests (s3rver under node, a scripted Python server), started as a child
// process in its own process group, read through its output and stopped by its process id.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zv::cloud::test {

class PeerProcess
{
public:
    /// Starts argv (argv[0] searched on PATH); stdout and stderr come through one pipe.
    explicit PeerProcess(const std::vector<std::string>& argv);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return m_pid > 0; }
    /// Reads output until it holds prefix followed by a line end (or the peer ends, or timeout
    /// passes); returns the rest of the first such line, or std::nullopt (all read is in
    /// output()).
    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds timeout);
    /// Reads output until it holds fragment; false when it did not come in time.
    bool waitFor(const std::string& fragment, std::chrono::milliseconds timeout);
    /// Reads whatever output arrives within timeout.
    void drain(std::chrono::milliseconds timeout);
    const std::string& output() const { return m_output; }
    void stop();
    /// Ends the peer and its group at once with SIGKILL (a crash or a pulled cable), and reaps it.
    void kill();

private:
    /// Appends what arrives before deadline; false at the deadline or when the output ended.
    bool readMore(std::chrono::steady_clock::time_point deadline);

    int m_pid = -1;
    int m_fd = -1;
    std::string m_output;
};

/// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort();

} // namespace zv::cloud::test
