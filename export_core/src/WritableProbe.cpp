/*
 * Walks up a path to list what is missing, then removes those folders in the same order if still
 * empty, so a parent has lost its child by its turn.
 */
#include "WritableProbe.h"

#include <boost/filesystem/operations.hpp>

namespace zv::export_core {

std::vector<boost::filesystem::path> missingFolders(const boost::filesystem::path& folder)
{
    std::vector<boost::filesystem::path> missing;
    // The parent of a relative path's first part is empty, which ends the walk.
    for (boost::filesystem::path at = folder; !at.empty() && !boost::filesystem::exists(at); at = at.parent_path())
        missing.push_back(at);
    return missing;
}

void removeFoldersIfEmpty(const std::vector<boost::filesystem::path>& deepestFirst)
{
    for (const boost::filesystem::path& folder : deepestFirst) {
        if (boost::filesystem::is_directory(folder) && boost::filesystem::is_empty(folder))
            boost::filesystem::remove(folder);
    }
}

} // namespace zv::export_core
