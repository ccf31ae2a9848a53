#pragma once

// Names read from a .seg file (results, populations, metric export names) become folder and file
// names of an extraction. They are foreign input: each becomes exactly one path component, and
// every folder is checked to lie inside the extraction before anything is removed or created
// there, so a name such as "../x" or a link planted in the extraction cannot reach outside it.

#include <boost/filesystem/path.hpp>

#include <string>

namespace zv::data_ops {

/// name as one path component: "/", "\", NUL and other control characters become "_"; "", "."
/// and ".." become "_". Any other name is returned unchanged.
std::string safePathComponent(const std::string& name);

/// zv::RuntimeError "The path <path> lies outside of <folder>" (logged) unless path, with its
/// links resolved as far as it exists, lies strictly below folder.
void requireInside(const boost::filesystem::path& path, const boost::filesystem::path& folder);

} // namespace zv::data_ops
