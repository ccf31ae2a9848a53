#pragma once

// Where a frame's files lie in an archive: one top-level folder per frame time, named after the
// time in whole milliseconds.

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <string>

namespace zv::storage {

class FrameIndex;

/// The time in whole milliseconds (halves away from zero), at least 10 ASCII digits with leading
/// zeros, never cut: 12.3456 s gives "0000012346". A negative or non-finite time fails with
/// zv::InvalidArgument.
std::string makeFrameName(std::chrono::duration<double> time);
/// The frame name as a one-component relative path.
boost::filesystem::path makeFramePath(std::chrono::duration<double> time);
/// The frame path of the time in the index's frame description.
boost::filesystem::path makeFramePath(const FrameIndex& index);

} // namespace zv::storage
