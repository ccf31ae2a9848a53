#pragma once

#include <boost/filesystem/path.hpp>

namespace zv::system {

/// The binaries' folder guessed from the application folder, when the library's own file cannot
/// be determined: the embedding Python's "python" folder sits below it.
boost::filesystem::path binFolderFromApplicationDir(const boost::filesystem::path& applicationDir);

} // namespace zv::system
