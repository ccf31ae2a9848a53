#pragma once

#include <boost/filesystem/path.hpp>

namespace zv {

/// A uniquely named folder, created at construction and removed with all its content when the
/// object is destroyed. Movable, not copyable.
struct TemporaryFolder
{
    /// A new folder in the system's temporary folder.
    TemporaryFolder();
    /// A new folder inside parent, which is created when missing.
    explicit TemporaryFolder(const boost::filesystem::path& parent);
    TemporaryFolder(TemporaryFolder&& other) noexcept;
    /// Exchanges the paths: what this object held goes away with the other object.
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    /// Removes the folder and its content; a failure is logged, never thrown.
    ~TemporaryFolder();

    boost::filesystem::path path;
};

} // namespace zv
