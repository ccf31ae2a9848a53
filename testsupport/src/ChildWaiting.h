#pragma once

#include "testsupport/ChildProcess.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zv::test {

/// Reads the child's output until it ends or outlives timeout (then it and its process
/// group are killed and the current test fails with the output), and reaps it.
ChildOutcome collectChild(pid_t pid, int outputFd, std::chrono::milliseconds timeout);

/// In a forked child: runs body and ends the child with its status (1 when it throws), its
/// buffered output flushed; never returns and runs no handler of the parent's exit.
[[noreturn]] void endChildWith(const std::function<int()>& body);

/// A started child with the parent's ends of its pipes.
struct SpawnedChild
{
    pid_t pid = -1;    // -1 when it did not start
    int output = -1;   // its standard output (and standard error when merged)
    int input = -1;    // its standard input, when asked for
    std::string error; // why it did not start
};

/// Starts program (searched on PATH when it has no slash) as argv with the parent's environment
/// changed by environment, in a process group of its own with default signal handling, its
/// standard output on a pipe (standard error too when mergeErrors), its standard input on a
/// pipe when withInput (else the parent's).
SpawnedChild spawnWithPipes(const std::string& program, const std::vector<std::string>& argv,
                            const EnvironmentChanges& environment, bool withInput, bool mergeErrors);

/// Forks a child that runs body (as endChildWith does), its standard output on a pipe (standard
/// error too when mergeErrors), its standard input on a pipe when withInput (else the parent's).
/// The child leads a process group of its own, and a session too when ownSession; this returns
/// once it does, so that a kill of its group cannot miss it. Throws when a pipe or the fork fails.
SpawnedChild forkWithPipes(const std::function<int()>& body, bool withInput, bool mergeErrors, bool ownSession);

/// spawnWithPipes, then collectChild.
ChildOutcome spawnChild(const std::string& program, const std::vector<std::string>& argv,
                        const EnvironmentChanges& environment, std::chrono::milliseconds timeout);

} // namespace zv::test
