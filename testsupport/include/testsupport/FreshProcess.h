#pragma once

#include "testsupport/ChildProcess.h"
#include "testsupport/DiskFill.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zv::test {

/// A fresh process builds its fixture again (a window over a whole system, say), which alone can
/// take tens of seconds on a loaded machine: its limit is longer than a plain child's.
inline constexpr std::chrono::milliseconds FRESH_PROCESS_TIMEOUT = std::chrono::seconds(150);

/// Runs the named test ("Suite.Name", as --gtest_filter takes it) of this test program in a
/// new process of the program itself (fork and exec: nothing of this process's state is
/// inherited), with the environment changed by environment. The child knows it is the
/// fresh run through inFreshProcess.
ChildOutcome runTestInFreshProcess(const std::string& testName, const EnvironmentChanges& environment = {},
                                   std::chrono::milliseconds timeout = FRESH_PROCESS_TIMEOUT);

/// For tests of once-per-process state (caches, warn-once flags, process-wide settings read
/// before main). Returns true in the fresh process, where the test goes on with its body.
/// Elsewhere it runs the current test again in a fresh process, records the child's failures
/// (its output, a crash, a time-out) as failures of this test, and returns false:
///
///   TEST(Suite, Name)
///   {
///       if (!zv::test::inFreshProcess({{"ZV_GPU_DEVICES", "none"}}))
///           return;
///       ... the body, run in the fresh process only
///   }
bool inFreshProcess(const EnvironmentChanges& environment = {},
                    std::chrono::milliseconds timeout = FRESH_PROCESS_TIMEOUT);

/// inFreshProcess on a real file system that fills up: the fresh process runs in a mount
/// namespace of its own (the tests run as root), with a tmpfs of the given size mounted on a
/// folder that nothing outside it sees and that goes with it. Returns that folder in the fresh
/// process, where the test goes on with its body (and checks what it leaves there: the files are
/// gone once it ends); elsewhere std::nullopt, after the fresh run.
std::optional<std::filesystem::path> onSmallDisk(std::size_t bytes,
                                                 std::chrono::milliseconds timeout = FRESH_PROCESS_TIMEOUT);

} // namespace zv::test
