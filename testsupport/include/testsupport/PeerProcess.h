#pragma once

// A peer of a test (a server under node or Python, an emulated instrument, a helper program),
// started as a child process in a process group of its own, read through its output, and ended
// with its group and reaped by its process id; or a function of the test run in a forked child
// the same way. For programs run to their end, runProgram.

#include "testsupport/ChildProcess.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zv::test {

class PeerProcess
{
public:
    /// Where the peer's standard error goes: into the one output pipe with standard output, or
    /// to the test's own standard error.
    enum class Errors
    {
        Merged,
        Inherited,
    };

    /// Starts argv (argv[0] searched on PATH when it has no slash) with the environment changed
    /// by environment; its standard input is a pipe that write() feeds.
    explicit PeerProcess(const std::vector<std::string>& argv, const EnvironmentChanges& environment = {},
                         Errors errors = Errors::Merged);
    /// Runs body in a forked child that leads a session of its own (and so a process group, with
    /// no controlling terminal until it opens one), its output and input on the same pipes as a
    /// started program's; the child exits with body's return value (1 when it throws). Forked,
    /// not started afresh: the child inherits the parent's state and open files (see
    /// runInChildProcess). Returns once the child has its session.
    explicit PeerProcess(const std::function<int()>& body, Errors errors = Errors::Merged);
    /// stop().
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return m_pid > 0 || m_outcome.has_value(); }
    /// The peer's process id (0 when it did not start).
    int pid() const { return m_startedPid; }

    /// The limits of the reads below are scaled (timeScale): the peer talks to this build.
    /// Reads output until it holds prefix followed by a line end (or the peer ends, or timeout
    /// passes); returns the rest of the first such line, or std::nullopt (all read is in
    /// output()).
    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds timeout);
    /// Reads output until it holds fragment; false when it did not come in time.
    bool waitFor(const std::string& fragment, std::chrono::milliseconds timeout);
    /// Reads whatever output arrives within timeout.
    void drain(std::chrono::milliseconds timeout);
    /// The next whole line of output after the one nextLine returned last, without its line end;
    /// std::nullopt when none is complete by the timeout or the output ended.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout);
    /// Reads what has arrived by now without waiting; false once the output has ended.
    bool readAvailable();
    /// The reading end of the output pipe, for an event loop's notifier; -1 once the output
    /// has ended.
    int outputHandle() const { return m_fd; }
    /// Everything the peer wrote so far.
    const std::string& output() const { return m_output; }

    /// Writes text to the peer's standard input; false when the peer no longer reads it.
    bool write(const std::string& text);
    /// Closes the peer's standard input (it reads the end of its input).
    void closeInput();

    /// True once the peer has ended (it is reaped then; see outcome()), without waiting.
    bool finished();
    /// Waits up to timeout for the peer to end by itself, reading its output; a peer still running
    /// then is killed with its group (timedOut). Reaped either way.
    ChildOutcome wait(std::chrono::milliseconds timeout = CHILD_TIMEOUT);

    /// Asks the peer and its group to end (SIGTERM), keeps what it writes meanwhile, and kills
    /// what is left after five seconds; reaped.
    void stop();
    /// Ends the peer and its group at once with SIGKILL (a crash or a pulled cable), and reaps it.
    void kill();

    /// How the peer ended, once it is reaped.
    const std::optional<ChildOutcome>& outcome() const { return m_outcome; }

private:
    /// Appends what arrives before deadline; false at the deadline or when the output ended.
    bool readMore(std::chrono::steady_clock::time_point deadline);
    void reap(int options);
    void closeOutput();

    int m_pid = -1;
    int m_startedPid = 0;
    int m_fd = -1;
    int m_input = -1;
    std::string m_output;
    std::size_t m_lineStart = 0;
    std::optional<ChildOutcome> m_outcome;
};

/// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort();

/// A TCP port on 127.0.0.1 that refuses every connection for as long as the object lives: it is
/// bound and never listened on. A port found free and let go may be taken meanwhile by another
/// program's server, or by a connection's own end, which then connects to itself and hangs.
class RefusingPort
{
public:
    RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ~RefusingPort();

    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace zv::test
