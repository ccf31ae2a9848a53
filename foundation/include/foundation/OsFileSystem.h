#pragma once

#include <foundation/IFileSystem.h>

namespace zv::filesystem {

/// The operating system's file system. Stateless: any thread may call anything.
/// Path queries and changes throw std::filesystem::filesystem_error; the content operations
/// (isWritable, readAll, writeAll, sha256Hex, createExclusive) never throw.
class OsFileSystem : public IFileSystem
{
public:
    [[nodiscard]] bool exists(const Path& path) override;
    [[nodiscard]] bool isDirectory(const Path& path) override;
    [[nodiscard]] bool isRegularFile(const Path& path) override;
    [[nodiscard]] bool isEmpty(const Path& path) override;
    [[nodiscard]] bool isWritable(const Path& path) override;
    [[nodiscard]] bool copyFile(const Path& source, const Path& target) override;
    [[nodiscard]] bool remove(const Path& path) override;
    [[nodiscard]] bool removeAll(const Path& path) override;
    [[nodiscard]] bool createDirectories(const Path& path) override;
    std::vector<Path> listDirectory(const Path& path) override;
    QByteArray readAll(const Path& path) override;
    QByteArray readAtMost(const Path& path, qint64 maxBytes) override;
    [[nodiscard]] bool writeAll(const Path& path, const QByteArray& data) override;
    std::string sha256Hex(const Path& path) override;
    Path makeTempDirectory() override;
    [[nodiscard]] bool createExclusive(const Path& path, const QByteArray& data) override;
    void setPermissions(const Path& path, std::filesystem::perms permissions) override;
    [[nodiscard]] std::string createOwnedFolders(const Path& base, const Path& folder) override;
};

} // namespace zv::filesystem
