#pragma once

#include <foundation/IFileSystem.h>

namespace zv::filesystem {

/// The operating system's file system. Stateless: any thread may call anything.
/// Path queries and changes throw std::filesystem::filesystem_error; the content operations
/// (isWritable, readAll, writeAll, sha256Hex, createExclusive) never throw.
class OsFileSystem : public IFileSystem
{
public:
    bool exists(const Path& path) override;
    bool isDirectory(const Path& path) override;
    bool isRegularFile(const Path& path) override;
    bool isEmpty(const Path& path) override;
    bool isWritable(const Path& path) override;
    bool copyFile(const Path& source, const Path& target) override;
    bool remove(const Path& path) override;
    bool removeAll(const Path& path) override;
    bool createDirectories(const Path& path) override;
    std::vector<Path> listDirectory(const Path& path) override;
    QByteArray readAll(const Path& path) override;
    bool writeAll(const Path& path, const QByteArray& data) override;
    std::string sha256Hex(const Path& path) override;
    Path makeTempDirectory() override;
    bool createExclusive(const Path& path, const QByteArray& data) override;
    void removeWorldWrite(const Path& path) override;
};

} // namespace zv::filesystem
