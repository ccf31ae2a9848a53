#pragma once

// TIFF files read into plain arrays: label masks, float images and stacks, 8-bit fluorescence
// stacks. Elements row by row from the first stored row, pages in file order. Any thread.

#include <memory/ManagedCPUArray.h>

#include <boost/filesystem/path.hpp>

#include <array>
#include <memory>
#include <utility>

namespace zv::data_ops::file_loader {

/// A 16-bit single-sample TIFF as a mask of shape (height, width). A missing file throws
/// zv::RuntimeError "File does not exist: <quoted path>".
memory::ManagedCPUArray<unsigned short, 2> loadMask(const boost::filesystem::path& path);

/// A 32-bit float TIFF: the pixels and (height, width). A missing file throws zv::RuntimeError
/// "File <quoted path> does not exist"; so do the two stack loaders.
std::pair<std::unique_ptr<float[]>, std::array<int, 2>> loadTiff(const boost::filesystem::path& path);
/// Every page of a float TIFF: the pixels and (pages, height, width).
std::pair<std::unique_ptr<const float[]>, std::array<int, 3>> loadTiffStack(const boost::filesystem::path& path);
/// Every page of an 8-bit TIFF: the pixels and (pages, height, width).
std::pair<std::unique_ptr<const unsigned char[]>, std::array<int, 3>> loadFluoTiffStack(
    const boost::filesystem::path& path);

} // namespace zv::data_ops::file_loader
