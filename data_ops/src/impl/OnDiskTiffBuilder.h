#pragma once

// Opens the TIFF files the Sequentializer writes its pages into.

#include "utils/TiffFiles.h"

#include <boost/filesystem/path.hpp>

namespace zv::data_ops {

/// A new file at path ("w8", BigTIFF, when bigTiff), replacing any file of that name, open (never a
/// null handle). A path that cannot be opened throws zv::RuntimeError: "Path is too long: <n>.
/// Please move the .seg or .xvol somewhere else for export." for 260 characters or more without
/// long-path support, otherwise the frame library's disk error.
TiffFile openTiffForWriting(const boost::filesystem::path& path, bool bigTiff);

} // namespace zv::data_ops
