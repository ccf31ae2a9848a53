#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zv::test {

/// Waits for a file that another process writes (in one step: written aside, then renamed) to
/// appear, woken by changes of its folder, and returns its content; nullopt after timeout. The
/// calling thread's events keep running while it waits.
std::optional<std::string> waitForFile(const std::filesystem::path& file, std::chrono::milliseconds timeout);

} // namespace zv::test
