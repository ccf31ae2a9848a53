#pragma once

// A .vol archive stored as one zip file in zip64 form. Every change is made durable at once:
// after each write or removal the directory is written, the file closed and opened again (the
// directory kept in memory unless the file changed meanwhile), so the file on disk is a complete
// zip between any two calls. A writer killed in the middle of a change loses that change only:
// the next open rebuilds the directory from the entries' own headers, and the first write puts
// the rebuilt directory on disk: an opening, and a closing after no write, leave the file as it was.

#include "storage/accessors/Accessor.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {
class DelayProvider;
}

namespace zv::storage {

namespace zip64 {
class OpenFailures;
class Zip64Archive;
} // namespace zip64

/// Entry names are the generic form of the path ("/" separators) and are looked up without
/// regard to ASCII letter case, first match in directory order. Entries are deflated at level 1.
/// A replaced entry moves to the end of the directory; its old data stays in the file as dead
/// space. One plain mutex serialises the operations; close and sizeOnDisk take none, so the
/// owner must not close while another thread works on the accessor. Neither copyable nor movable.
class ZipAccessor : public Accessor
{
public:
    /// READ_WRITE on an archive that is not zip64, or whose rebuilt directory cannot list every
    /// entry its local headers show (zip64::Zip64Archive::lostEntries), is lowered to READ_ONLY in
    /// the caller's variable (with a warning); READ_WRITE on a path without a readable zip throws
    /// zv::framedata::CorruptFile. delays paces the reopen retries (500 ms each); null means the
    /// real clock. openFailures (tests only, null otherwise) makes opens of this accessor's file fail.
    ZipAccessor(const boost::filesystem::path& path, open_mode& mode, EventNotifier* notifier,
                const DelayProvider* delays = nullptr, zip64::OpenFailures* openFailures = nullptr);
    ZipAccessor(const ZipAccessor&) = delete;
    ZipAccessor& operator=(const ZipAccessor&) = delete;
    ZipAccessor(ZipAccessor&&) = delete;
    ZipAccessor& operator=(ZipAccessor&&) = delete;
    /// Closes (which finishes the file of a writer).
    ~ZipAccessor() override;

    /// The names of the file entries in directory order; directory entries are left out.
    std::vector<boost::filesystem::path> listFiles() const override;
    QByteArray readFile(const boost::filesystem::path& name) const override;
    /// An entry that declares more than limit bytes is refused before it is read ("Failed to read
    /// <name>: the entry declares <n> bytes, more than the <limit> allowed"); the data cannot
    /// exceed what the entry declares.
    QByteArray readFile(const boost::filesystem::path& name, std::uint64_t limit) const override;
    /// 0 until the file exists, else its size.
    std::uint64_t sizeOnDisk() const override;
    /// Replaces an entry of the same name (any letter case). A read-only archive, a failed add
    /// and a failed finish are not thrown: they are logged and handed to the event notifier. An
    /// add or a directory that cannot be written (a full disk) leaves the archive as it was.
    void writeFile(QByteArray content, const boost::filesystem::path& name) override;
    /// The same for each file, with one directory written and one reopening for all of them;
    /// all the files or none.
    void writeFiles(std::vector<NamedContent> files) override;
    /// A file's content compressed ahead of its write, as a write compresses it.
    struct Compressed
    {
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        std::string data;
        /// 0, or why the content could not be compressed (what its write then fails with).
        int error = 0;
    };
    /// On any thread, without an accessor: a writer compresses what it will store while it
    /// waits, and the write itself then only appends.
    static Compressed compressAhead(const QByteArray& content);
    /// writeFiles of files and then of the files compressed ahead, in one change; the entries
    /// named in removed (those the archive holds) leave it in the same change, so that the
    /// directory is written once for all of it.
    void writeFiles(std::vector<NamedContent> files,
                    std::vector<std::pair<boost::filesystem::path, Compressed>> compressedFiles,
                    const std::vector<boost::filesystem::path>& removed = {});
    /// True also when the name was not there; false before the file exists.
    bool rmFile(const boost::filesystem::path& name) override;
    /// CREATE removes what is at the path; a missing path is created by the first writeFile.
    /// READ_WRITE on an archive whose rebuilt directory cannot list every entry throws
    /// zv::framedata::CorruptFile. Writes nothing.
    void open(open_mode mode) override;
    /// Writes only the directory of a write whose own directory failed, and moves a large directory
    /// back against the data when writes left room before it; a directory rebuilt at opening
    /// stays as the file had it.
    void close() override;

    /// Every entry of the directory, directory entries included.
    std::uint64_t numFiles() const;
    /// Writes the decompressed entry to destination (created or truncated; a link there is
    /// replaced, not followed) and gives it the entry's time. The caller builds destination with
    /// zv::storage::extractionTarget when the name comes from the archive.
    void extractFile(const boost::filesystem::path& name, const boost::filesystem::path& destination) const;
    /// The same for an entry of at most limit bytes (any size), decompressed to destination in
    /// parts: an entry that declares more is refused before anything is written ("Failed to
    /// extract <name>: the entry declares <n> bytes, more than the <limit> allowed"), and a file
    /// whose read fails is removed again. The bytes written.
    std::uint64_t extractFile(const boost::filesystem::path& name, const boost::filesystem::path& destination,
                              std::uint64_t limit) const;

    /// The file is a zip holding "index.json" that decompresses (any letter case).
    static bool hasIndexFile(const boost::filesystem::path& path);

private:
    /// Whether READ_WRITE may stay: a zip64 archive whose entries are all listed (the reason
    /// logged otherwise).
    bool mayWrite() const;
    int finalize_and_reopen();
    int reopen();
    void remove_file_internal(const std::string& name);
    /// Logs the error at error level and hands it to the notifier, when there is one.
    void report(const std::exception& error, std::string_view source, int line) const;
    /// Under the mutex: the index of the entry (name's, as the archive lists it) that is extracted,
    /// refused when it is not in the archive or is a folder or a link (failed begins the texts).
    std::size_t extractableEntry(const boost::filesystem::path& name, const std::string& entry,
                                 const std::string& failed) const;

    /// The mutex, and the lines logged under it written once it is released.
    class Lock;
    /// A line (spdlog level) to log once the mutex is released; only under the mutex.
    void logLater(int level, std::string text) const;
    /// The library's log-then-throw under the mutex: the line waits, the exception does not.
    template <class E>
    [[noreturn]] void failLater(std::string_view source, int line, const std::string& message) const;
    std::unique_ptr<zip64::Zip64Archive> newArchive() const;

    zip64::OpenFailures* m_openFailures;
    std::unique_ptr<zip64::Zip64Archive> m_archive;
    bool m_notYetCreated = true;
    /// The last write's directory failed: closing tries it again.
    bool m_directoryUnwritten = false;
    const DelayProvider* m_delays;
    mutable std::mutex m_mutex;
    mutable std::vector<std::pair<int, std::string>> m_heldLog;
};

} // namespace zv::storage
