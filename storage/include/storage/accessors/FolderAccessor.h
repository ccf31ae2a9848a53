#pragma once

// An archive stored as a plain folder: every file of the archive is a file below the root. Also
// the archive engine's working directory and the folders of multi-location archives.

#include "storage/accessors/Accessor.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zv {
struct FileReplaceResult;
}

namespace zv::storage {

/// Keeps a running byte count of the files below the root, so that sizeOnDisk needs no walk;
/// changes made behind its back are not seen. Each file is replaced all at once: a failed or
/// killed write leaves the previous file whole. Names that would pass through a link below the
/// root are refused, so nothing outside the root is read, replaced or removed. No lock: one
/// owner at a time.
class FolderAccessor : public Accessor
{
public:
    /// An empty root fails with zv::RuntimeError; an existing root is walked to count its bytes.
    /// Nothing is created on disk.
    FolderAccessor(const boost::filesystem::path& root, EventNotifier* notifier);
    FolderAccessor(FolderAccessor&&) noexcept = default;
    /// Closes when open and removes the root when it is an empty folder; never throws.
    ~FolderAccessor() override;

    /// Every file below the root, recursively, as full paths.
    std::vector<boost::filesystem::path> listFiles() const override;
    QByteArray readFile(const boost::filesystem::path& name) const override;
    /// The byte count of the files below the root.
    std::uint64_t sizeOnDisk() const override;
    /// Creates the missing folders and replaces root/name.
    void writeFile(QByteArray content, const boost::filesystem::path& name) override;
    /// The same for each file, on several threads at once (each file flushed to the disk before
    /// it is renamed into place, as writeFile does); a name given twice makes them go one after
    /// the other, in order. Every name and folder is checked and made before anything is written.
    /// A failure is that of the first failed file in order; the files after it may be written.
    void writeFiles(std::vector<NamedContent> files) override;
    /// Removes root/name and the folders it leaves empty, up to but never including the root.
    bool rmFile(const boost::filesystem::path& name) override;
    /// CREATE first deletes whatever is at the root.
    void open(open_mode mode) override;
    void close() override;

    /// The path is a folder holding a regular file "index.json".
    static bool hasIndexFile(const boost::filesystem::path& folder);
    /// An open accessor rooted at root/name (READ_ONLY when this one is, else READ_WRITE), with
    /// its own byte count; the folder is not created.
    std::unique_ptr<FolderAccessor> subAccessor(boost::filesystem::path name);

private:
    /// root/name for a name that stays inside the root (Accessor::checkedName) and reaches no
    /// link below the root; else zv::InvalidArgument.
    boost::filesystem::path insidePath(const boost::filesystem::path& name) const;
    /// The writable root/name with its folders made, and the size of the file it replaces.
    boost::filesystem::path preparedPath(const boost::filesystem::path& name, std::uint64_t& formerSize) const;
    /// Throws the failure of the replacement of name, else counts its bytes in place of the old ones.
    void kept(const boost::filesystem::path& name, const FileReplaceResult& result, std::uint64_t formerSize,
              std::uint64_t size);

    std::uint64_t m_size = 0;
};

} // namespace zv::storage
