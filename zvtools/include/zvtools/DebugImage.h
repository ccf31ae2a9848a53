#pragma once

// A developer's aid: dumps intermediate images of an algorithm into a folder as numbered PNG
// files ("<K>_<name>.png", K being the number of files already there), each optionally with a
// text file of the same number beside it.

#include <planedata/PlaneData.h>

#include <boost/filesystem/path.hpp>

#include <string>

namespace zv {

/// width × height bytes, row by row. A folder that cannot be listed throws
/// boost::filesystem::filesystem_error; a file that cannot be written is ignored.
void saveImageForDebug(const unsigned char* pixels, int width, int height, const boost::filesystem::path& folder,
                       const std::string& name, const std::string& text);
void saveImageForDebug(const PlaneData<unsigned char>& plane, const boost::filesystem::path& folder,
                       const std::string& name, const std::string& text);
/// Stretches the values (their natural logarithm when logarithmic, from 1e-6 up) from their
/// minimum to their maximum over 0..255.
void saveImageForDebug(const float* values, int width, int height, bool logarithmic,
                       const boost::filesystem::path& folder, const std::string& name, const std::string& text);

} // namespace zv
