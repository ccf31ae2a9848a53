#pragma once

// What the file-writing benchmarks share: one scratch folder per process under the system's
// temporary folder, and durations as seconds.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace zv::bench {

/// <temp>/<prefix><pid>, made on first use; the same folder for the whole process.
inline std::filesystem::path scratchFolder(const std::string& prefix)
{
    const auto path = std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
}

inline double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace zv::bench
