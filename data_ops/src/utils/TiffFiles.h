#pragma once

// TIFF files on disk: opened with libtiff under the frame library's process-wide error handler,
// with libtiff's own text kept for the caller's exception.

#include <boost/filesystem/path.hpp>

#include <tiffio.h>

#include <memory>
#include <string>

namespace zv::data_ops {

/// An open libtiff handle with the text its error handler keeps. libtiff reports to the handler
/// for as long as the handle is open, so the text goes with the handle: whoever holds the handle
/// holds this, and closes the handle before it lets this go.
struct TiffFile
{
    /// Null when the open failed.
    TIFF* tif = nullptr;
    /// libtiff's first message on this handle (the reason of a failed open); never null.
    std::unique_ptr<std::string> error = std::make_unique<std::string>();
};

/// The handle, or a null one with libtiff's message in error. The path is passed as UTF-8 (the
/// wide open of Windows takes its place there).
TiffFile openTiffFile(const boost::filesystem::path& path, const char* mode);

/// The path as a file-system library prints it: in double quotes, '"' and '&' preceded by '&'.
std::string quotedPath(const boost::filesystem::path& path);

} // namespace zv::data_ops
