#pragma once

#include <functional>
#include <string>

namespace zv::test {

struct ChildOutcome
{
    bool exited = false;  // ended through exit (else killed by a signal)
    int exitCode = -1;    // when exited
    int signal = 0;       // when killed
    std::string output;   // what the child wrote to stdout and stderr
};

/// Runs body in a forked child process and waits for it. The child exits with the body's
/// return value (1 when it throws); a crash shows up as the signal that ended it.
ChildOutcome runInChildProcess(const std::function<int()>& body);

} // namespace zv::test
