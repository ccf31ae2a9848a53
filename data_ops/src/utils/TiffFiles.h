#pragma once

// TIFF files on disk: opened with libtiff under the frame library's process-wide error handler,
// with libtiff's own text kept for the caller's exception.

#include <boost/filesystem/path.hpp>

#include <tiffio.h>

#include <string>

namespace zv::data_ops {

/// The handle, or null with libtiff's message in error. The path is passed as UTF-8 (the wide
/// open of Windows takes its place there).
TIFF* openTiffFile(const boost::filesystem::path& path, const char* mode, std::string& error);

/// The path as a file-system library prints it: in double quotes, '"' and '&' preceded by '&'.
std::string quotedPath(const boost::filesystem::path& path);

} // namespace zv::data_ops
