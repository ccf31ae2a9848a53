#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv::test {

using namespace std::chrono_literals;

struct ChildOutcome
{
    int pid = 0;           // of the child, reaped by now
    bool exited = false;   // ended through exit (else killed by a signal)
    int exitCode = -1;     // when exited
    int signal = 0;        // when killed
    bool timedOut = false; // killed because it outlived its time-out
    std::string output;    // what the child wrote to stdout and stderr
};

/// Changes to a child's environment: a value sets the variable, std::nullopt removes it.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

/// How long a child may run before it is killed (with everything it started) and the test fails;
/// every limit given for a child is scaled (timeScale).
inline constexpr std::chrono::milliseconds CHILD_TIMEOUT = 60s;

/// Runs body in a forked child process and waits for it. The child exits with the body's
/// return value (1 when it throws); a crash shows up as the signal that ended it. Only for
/// bodies that must crash, be killed or change limits of their own process: the child
/// inherits the parent's state (once-per-process flags, locks held by other threads), so it
/// is no fresh process; use inFreshProcess for that. A child that outlives timeout is
/// killed and the current test fails with its output.
ChildOutcome runInChildProcess(const std::function<int()>& body, std::chrono::milliseconds timeout = CHILD_TIMEOUT);

/// Runs a program (found on PATH when the name has no slash) with arguments argv[1...] and
/// the parent's environment changed by environment, and waits for it with the same time-out
/// rule as runInChildProcess.
ChildOutcome runProgram(const std::vector<std::string>& argv, const EnvironmentChanges& environment = {},
                        std::chrono::milliseconds timeout = CHILD_TIMEOUT);

/// What a program started with openSslExitProbe's environment writes on its error stream: at
/// its normal end, and when OpenSSL's exit handler frees OpenSSL's state at the end (while the
/// static objects made before it, and their threads, may still use that state).
inline constexpr const char* PROGRAM_ENDED = "The program ended through its exit handlers";
inline constexpr const char* OPENSSL_STATE_FREED = "OpenSSL's exit handler freed its state before the program's end";

/// The environment that preloads foundation's OpenSSL exit probe into a program.
EnvironmentChanges openSslExitProbe();

} // namespace zv::test
