#pragma once

// The narrow, replaceable file-system interface: code that must run against a fake takes one
// by reference; production code uses the process-wide operating-system one from os().
// Objects are never deleted through this interface.

#include <foundation/Path.h>

#include <QByteArray>

#include <filesystem>
#include <string>
#include <vector>

namespace zv {

class IFileSystem
{
public:
    IFileSystem() = default;
    IFileSystem(const IFileSystem&) = default;
    IFileSystem(IFileSystem&&) = default;
    IFileSystem& operator=(const IFileSystem&) = default;
    IFileSystem& operator=(IFileSystem&&) = default;

    /// The process-wide operating-system file system, created on first use.
    static IFileSystem& os();

    [[nodiscard]] virtual bool exists(const Path& path) = 0;
    [[nodiscard]] virtual bool isDirectory(const Path& path) = 0;
    [[nodiscard]] virtual bool isRegularFile(const Path& path) = 0;
    /// Directory without entries or file of size 0; a missing path throws.
    [[nodiscard]] virtual bool isEmpty(const Path& path) = 0;
    /// An existing file that can be opened for reading and writing; never creates anything.
    [[nodiscard]] virtual bool isWritable(const Path& path) = 0;
    /// The content of a regular file into a new file that nobody else may write (0644, or narrower
    /// by the umask), whatever the source's mode. An existing target is an error, never overwritten.
    [[nodiscard]] virtual bool copyFile(const Path& source, const Path& target) = 0;
    /// A file or an empty directory; false when nothing was there.
    [[nodiscard]] virtual bool remove(const Path& path) = 0;
    /// True when anything was removed.
    [[nodiscard]] virtual bool removeAll(const Path& path) = 0;
    /// True when a directory was created, false when it already existed.
    [[nodiscard]] virtual bool createDirectories(const Path& path) = 0;
    /// The immediate subdirectories (links to directories included), as full paths; no files.
    virtual std::vector<Path> listDirectory(const Path& path) = 0;
    /// The whole content; empty when the file cannot be read.
    virtual QByteArray readAll(const Path& path) = 0;
    /// The first maxBytes bytes at most (all of a shorter file), without reading further: ask for
    /// one byte more than a file may hold to tell whether it holds more. Empty when the file cannot
    /// be read.
    virtual QByteArray readAtMost(const Path& path, qint64 maxBytes) = 0;
    /// Creates or truncates the file; true only when every byte was written and the file closed.
    [[nodiscard]] virtual bool writeAll(const Path& path, const QByteArray& data) = 0;
    /// SHA-256 of the content in 64 lower-case hexadecimal digits; empty when the file cannot be read.
    virtual std::string sha256Hex(const Path& path) = 0;
    /// A new directory named like 3f2a-09bc-e1d4-7a60 in the temporary folder; the caller owns it.
    virtual Path makeTempDirectory() = 0;
    /// Creates the file with the data only when nothing is at the path yet, so that of several
    /// callers (threads or processes) exactly one succeeds; the file shows up with its whole
    /// content at once. False when something is there already or the file cannot be written.
    /// Never throws.
    [[nodiscard]] virtual bool createExclusive(const Path& path, const QByteArray& data) = 0;
    /// Gives the file or folder exactly these permissions, whatever the umask made of them when it
    /// was created (a link is not followed). Throws when the path is missing or cannot be changed.
    virtual void setPermissions(const Path& path, std::filesystem::perms permissions) = 0;
    /// For a folder below base that other users may change: creates the missing levels and checks
    /// that base and every level down to folder is a folder itself (not a link to one) owned by this
    /// process's user, as zv::createOwnedFolders (foundation/FileUtils.h) says. Empty when so,
    /// otherwise why not. Never throws.
    [[nodiscard]] virtual std::string createOwnedFolders(const Path& base, const Path& folder) = 0;

protected:
    // Not virtual: nothing is deleted through the interface.
    ~IFileSystem() = default;
};

} // namespace zv
