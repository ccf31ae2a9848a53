#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace zv::lock {

/// Names of the programs that hold the file open, one entry per process (a program running as
/// two processes appears twice). A snapshot for the log: nothing is closed or stopped.
/// Throws std::runtime_error("File not found") when the file does not exist.
std::vector<std::string> processesLockingFile(const boost::filesystem::path& path);

} // namespace zv::lock
