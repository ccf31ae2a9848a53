#pragma once

// The process-wide file-system facade: code that asks whether a path exists takes a FileSystem
// by reference, so that a substitute can stand in for it.

#include <boost/filesystem/path.hpp>

namespace zv::storage {

/// Stateless; instance and exists may be called from any thread. A substitute derives from it
/// and overrides exists.
class FileSystem
{
public:
    /// The one library-owned object, created on the first call.
    static FileSystem& instance();

    FileSystem(const FileSystem&) {}
    FileSystem(FileSystem&&) noexcept {}
    FileSystem& operator=(const FileSystem&) { return *this; }
    FileSystem& operator=(FileSystem&&) noexcept { return *this; }

    /// True for an existing entry of any kind, false when nothing is there; any other failure of
    /// the status query is thrown as the file-system error.
    virtual bool exists(const boost::filesystem::path& path) const;

protected:
    FileSystem() = default;
    ~FileSystem() = default;
};

} // namespace zv::storage
