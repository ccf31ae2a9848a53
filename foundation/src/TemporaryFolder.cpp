/*
 * Creates a randomly named folder on construction and deletes it with all its contents on
 * destruction, unless a move has emptied the path.
 */
#include "foundation/TemporaryFolder.h"

#include "TemporaryName.h"

#include <boost/filesystem/operations.hpp>

#include <utility>

namespace zv {

TemporaryFolder::TemporaryFolder() : TemporaryFolder(boost::filesystem::temp_directory_path()) {}

TemporaryFolder::TemporaryFolder(const boost::filesystem::path& parent) : path(parent / detail::uniqueTemporaryName())
{
    // Creates missing parents too; the destructor deletes the new folder but not those.
    boost::filesystem::create_directories(path);
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept : path(std::exchange(other.path, {})) {}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept
{
    // other receives the previous folder and deletes it at its own end.
    path.swap(other.path);
    return *this;
}

TemporaryFolder::~TemporaryFolder()
{
    if (path.empty())
        return;
    try {
        boost::filesystem::remove_all(path);
    } catch (const std::exception& error) {
        detail::logRemovalFailure(__FILE__, __LINE__, error);
    }
}

} // namespace zv
