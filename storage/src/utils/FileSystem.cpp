#include "storage/utils/FileSystem.h"

#include <foundation/IFileSystem.h>

namespace zv::storage {

FileSystem& FileSystem::instance()
{
    // A function-local static is created once, also under concurrent first calls.
    static FileSystem one;
    return one;
}

bool FileSystem::exists(const boost::filesystem::path& path) const
{
    return IFileSystem::os().exists(Path(path));
}

} // namespace zv::storage
