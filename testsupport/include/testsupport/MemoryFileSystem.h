#pragma once

#include <foundation/IFileSystem.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace zv::test {

/// An IFileSystem held in memory, with faults that the real disk cannot produce on demand
/// (we run as root): failing writes, access denied, a missing temporary folder.
/// It obeys the same contract suite as the operating-system one. Thread-safe.
///
/// Paths are compared after lexical normalisation; relative paths count from "/".
/// Errors are std::filesystem::filesystem_error with the error code the disk would give.
class MemoryFileSystem : public zv::IFileSystem
{
public:
    /// The temporary folder (created) under which makeTempDirectory makes its folders.
    explicit MemoryFileSystem(const Path& tempFolder = Path("/tmp"));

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
    /// Keeps only whether everyone may write (the one permission bit held here).
    void setPermissions(const Path& path, std::filesystem::perms permissions) override;
    /// Holds no links and one owner: only a file in the way or denied access refuse a level.
    [[nodiscard]] std::string createOwnedFolders(const Path& base, const Path& folder) override;

    // Faults.
    /// The next count calls of writeAll or createExclusive fail (return false) and change nothing.
    void failNextWrites(int count);
    /// Every writeAll or createExclusive at or below path fails and changes nothing.
    void failWritesBelow(const Path& path);
    /// A file that opens for reading only: isWritable and writeAll give false.
    void setReadOnly(const Path& path, bool readOnly = true);
    /// Everything at or below path is unreadable: queries throw permission_denied, the
    /// content operations give false, empty data or an empty digest.
    void denyAccess(const Path& path);
    const Path& tempFolder() const { return m_tempFolder; }
    /// Permission of everyone to write, the one permission bit held here (new entries lack it).
    void setWorldWritable(const Path& path, bool worldWritable = true);
    bool isWorldWritable(const Path& path) const;

    /// Number of writeAll calls that changed a file.
    int writeCount() const;

private:
    struct Node
    {
        bool directory = false;
        QByteArray data;
        bool readOnly = false;
        bool worldWritable = false;
    };

    static std::string key(const Path& path);
    static std::string parentKey(const std::string& key);
    bool below(const std::string& key, const std::set<std::string>& roots) const;
    void checkAccess(const char* operation, const Path& path, const std::string& key) const;
    const Node* find(const std::string& key) const;
    bool hasChildren(const std::string& key) const;
    bool createDirectoriesLocked(const Path& path);
    bool canWriteLocked(const std::string& key);

    mutable std::mutex m_mutex;
    std::map<std::string, Node> m_nodes;
    std::set<std::string> m_failingWrites;
    std::set<std::string> m_denied;
    int m_failNextWrites = 0;
    int m_writeCount = 0;
    Path m_tempFolder;
};

} // namespace zv::test
