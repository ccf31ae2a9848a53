#pragma once

#include "testsupport/ChildProcess.h"

#include <sys/types.h>

namespace zv::test {

/// Reads the child's output until it ends or outlives timeout (then it and its process
/// group are killed and the current test fails with the output), and reaps it.
ChildOutcome collectChild(pid_t pid, int outputFd, std::chrono::milliseconds timeout);

/// Starts program (searched on PATH when it has no slash) with the parent's environment
/// changed by environment, in a process group of its own, and collects it.
ChildOutcome spawnChild(const std::string& program, const std::vector<std::string>& argv,
                        const EnvironmentChanges& environment, std::chrono::milliseconds timeout);

} // namespace zv::test
