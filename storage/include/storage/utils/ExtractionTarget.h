#pragma once

// The one place that turns an entry name read from an archive into a file path: every caller
// that unpacks entries goes through it, since names and entry kinds come from outside.

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace zv::storage {

/// destination joined with the entry name, or nothing when the entry must not be unpacked: an
/// empty or absolute name, a name with a root part or any ".." element, a symbolic-link entry,
/// or a name whose existing folders below destination pass through a symbolic link.
std::optional<boost::filesystem::path> extractionTarget(const boost::filesystem::path& destination,
                                                        const std::string& entryName, bool isLink);

/// Creates or truncates target and writes the bytes; a symbolic link already at target is
/// replaced by the file, never followed. False when anything fails, errno telling why; a file that
/// could not be written whole is removed.
bool writeExtractedFile(const boost::filesystem::path& target, const char* data, std::size_t size);

} // namespace zv::storage
