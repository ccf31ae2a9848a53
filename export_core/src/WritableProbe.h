#pragma once

// The folders a writability probe makes and takes away again: only its own, and only while they
// stay empty, so that a file that appears meanwhile keeps its folders.

#include <boost/filesystem/path.hpp>

#include <vector>

namespace zv::export_core {

/// The folders that creating folder with its ancestors would make, deepest first.
std::vector<boost::filesystem::path> missingFolders(const boost::filesystem::path& folder);
/// Removes each folder (deepest first) that exists and is empty; stops at none. Throws
/// boost::filesystem::filesystem_error on a failing query or removal.
void removeFoldersIfEmpty(const std::vector<boost::filesystem::path>& deepestFirst);

} // namespace zv::export_core
