#pragma once

// The zip container of .vol archives: a reader and a writer of zip files in zip64 form over
// zlib (raw deflate at level 1, CRC-32), with what the zip accessor needs besides: a writer that
// continues a reader in place, removal of an entry by zeroing its local-header signature, and
// truncation of the file to the archive's logical end.
//
// Every local header is written with its final sizes and CRC (the data is compressed in memory
// first, no data descriptors), so that an archive whose end records are missing or do not match
// (a writer killed while it wrote over the old central directory) is rebuilt from its local
// headers: the entries that are whole are kept, the incomplete tail is dropped. Opening never
// writes: a rebuilt directory reaches the file with the first finalize after a change.
//
// A writer whose directory has grown large leaves room for new entries before it, so that an
// add writes its entry into the room and only the new central records and the end records after
// the directory already on disk: a write costs the size of what it adds, not the size of the
// directory. The room is covered by one removed-entry header (zero signature, stored, its size
// spanning the room), so that a rebuild walks over it as over any removed entry; readers take
// the directory from the end records and never look at it. Once the room is used up, the
// directory is written again further on with new room. compact() moves the directory back
// against the data when the writer is done.

#include <QByteArray>

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct stat;

namespace zv::storage::zip64 {

/// The archive's last error: the codes and texts that the accessor's messages carry.
enum Error : int
{
    NO_ERROR = 0,
    UNDEFINED_ERROR,
    TOO_MANY_FILES,
    FILE_TOO_LARGE,
    UNSUPPORTED_METHOD,
    UNSUPPORTED_ENCRYPTION,
    UNSUPPORTED_FEATURE,
    FAILED_FINDING_CENTRAL_DIR,
    NOT_AN_ARCHIVE,
    INVALID_HEADER_OR_CORRUPTED,
    UNSUPPORTED_MULTIDISK,
    DECOMPRESSION_FAILED,
    COMPRESSION_FAILED,
    UNEXPECTED_DECOMPRESSED_SIZE,
    CRC_CHECK_FAILED,
    UNSUPPORTED_CDIR_SIZE,
    ALLOC_FAILED,
    FILE_OPEN_FAILED,
    FILE_CREATE_FAILED,
    FILE_WRITE_FAILED,
    FILE_READ_FAILED,
    FILE_CLOSE_FAILED,
    FILE_SEEK_FAILED,
    FILE_STAT_FAILED,
    INVALID_PARAMETER,
    INVALID_FILENAME,
    BUF_TOO_SMALL,
    INTERNAL_ERROR,
    FILE_NOT_FOUND,
    ARCHIVE_TOO_LARGE,
    VALIDATION_FAILED,
    WRITE_CALLBACK_FAILED,
};

/// "no error", "not a ZIP archive", ...; "unknown error" for a code outside the list.
const char* errorText(int code);

/// One central-directory record.
struct Entry
{
    std::string name;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
    std::uint32_t crc = 0;
    std::uint32_t externalAttributes = 0;
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;

    /// A name ending in "/" or the directory attribute.
    bool isDirectory() const;
    /// A symbolic link made on a Unix system (its content is the link target).
    bool isSymlink() const;
    /// The entry's time as local time.
    std::time_t time() const;
};

/// One archive file, open for reading or for appending. Not thread-safe: its owner locks.
/// Tests only: opens of archive files made to fail, "file open failed" ("file create failed" for
/// a create). Handed to the archives (or the accessor) it is meant for, which it must outlive;
/// any thread.
class OpenFailures
{
public:
    /// The next count opens of the archives it was handed to fail.
    void failNext(int count) { m_left.store(count); }
    /// Whether this open fails: one of the count is used up.
    bool take();

private:
    std::atomic<int> m_left{0};
};

class Zip64Archive
{
public:
    Zip64Archive() = default;
    /// Opens fail as openFailures says (null: never by injection).
    explicit Zip64Archive(OpenFailures* openFailures) : m_openFailures(openFailures) {}
    Zip64Archive(const Zip64Archive&) = delete;
    Zip64Archive& operator=(const Zip64Archive&) = delete;
    /// Closes the file without writing anything.
    ~Zip64Archive();

    /// Opens an existing archive; writable opens it for appending (new data goes where the
    /// central directory was). Nothing is written. End records that are missing or do not match
    /// the file make it rebuild the directory from the local headers (logged at warning level);
    /// a writable archive gets the repaired directory at the first finalize after a change. A
    /// rebuild that finds local headers it cannot take (lostEntries) opens only for reading,
    /// and not at all when it kept no entry.
    bool open(const boost::filesystem::path& path, bool writable);
    /// Creates (or truncates) the file as an empty archive open for appending. A file whose empty
    /// archive could not be written (a full disk) is removed again; lastWriteErrno tells why.
    bool create(const boost::filesystem::path& path);
    bool isOpen() const { return m_fd >= 0; }
    bool isWritable() const { return m_writable; }
    /// Whether the directory on disk matches the entries (false after a rebuild until a change is
    /// finalized).
    bool isFinalized() const { return m_finalized; }
    /// Whether the archive has zip64 end records, or a zip64 extra field in a record that needs
    /// one; a rebuilt archive is zip64 when its first local header is.
    bool isZip64() const { return m_zip64; }
    /// Whether open had to rebuild the directory from the local headers.
    bool wasRebuilt() const { return m_rebuilt; }
    /// Whether that rebuild found a local header after the entries it kept that was neither a
    /// killed writer's unfinished entry nor one it could take (damaged, or sized by a data
    /// descriptor): writing after the kept entries would bury such an entry.
    bool lostEntries() const { return m_lostEntries; }

    int lastError() const { return m_error; }
    void clearError() { m_error = NO_ERROR; }
    /// The system's errno of the last failed write since beginChange or create (ENOSPC, EFBIG...),
    /// or 0.
    int lastWriteErrno() const { return m_writeErrno; }

    const std::vector<Entry>& entries() const { return m_entries; }
    /// The first entry whose name equals name without regard to ASCII letter case (looked up in
    /// an index of the names, made again after a removal).
    std::optional<std::size_t> locate(std::string_view name) const;
    /// The whole decompressed entry, CRC checked; false with the last error set otherwise. The
    /// caller refuses entries too large for it before calling.
    bool read(std::size_t index, QByteArray& content) const;
    /// The same entry handed to part in pieces of at most 1 MiB as they are decompressed (any
    /// size, nothing held beyond one piece of input and one of output); the CRC and the size are
    /// checked at the end, data past the size as soon as they come (unexpected decompressed size).
    /// A part that answers false ends the read (file write failed). False with the last error set
    /// when the entry was not read whole.
    bool readInParts(std::size_t index, const std::function<bool(const char* data, std::size_t size)>& part) const;
    /// Compresses the bytes and appends them as a new entry stamped with time; false (with the
    /// last error set) leaves the archive as it was.
    bool add(const std::string& name, const QByteArray& content, std::time_t time);

    /// An entry's data compressed ahead of its add.
    struct Compressed
    {
        std::string data;
        std::uint32_t crc = 0;
        /// NO_ERROR, or why the data could not be compressed (what add then fails with).
        int error = NO_ERROR;
    };
    /// The content compressed as add compresses it, on the calling thread with a compressor kept
    /// for that thread (an entry allocates none of its tables, a quarter of a megabyte, again):
    /// any number of threads side by side.
    static Compressed compress(const QByteArray& content);
    /// add of the same content, compressed beforehand by compress.
    bool add(const std::string& name, const QByteArray& content, std::time_t time, const Compressed& compressed);
    /// The same for a content of size bytes, compressed beforehand by compress.
    bool add(const std::string& name, std::size_t size, std::time_t time, const Compressed& compressed);
    /// Drops the entry from the directory; its local-header signature is zeroed once the next
    /// finalize has written a directory without it.
    void remove(std::size_t index);
    /// Writes the central directory and the zip64 and plain end records after the data, then
    /// zeroes the signatures of the entries removed since the last finalize.
    bool finalize();
    /// Starts a change (adds and removals) that rollBack can undo until the next finalize.
    void beginChange();
    /// Undoes the adds and removals since beginChange: the entries and the data end are again
    /// those of the directory on disk, which the next finalize writes again over whatever the
    /// change had written in its place.
    void rollBack();
    /// Writes the directory right after the data when room for new entries was left before it
    /// by a finalize since opening (the file then ends as if no room had ever been left). Nothing
    /// else is written; a failure writes the directory again where it was.
    bool compact();
    /// Cuts the file to the archive's logical end when it is longer (after finalize), and closes
    /// it. Also ends a reader. A writer that wrote nothing since it opened leaves the file as it
    /// found it, bytes after its end record included.
    bool end();
    /// Opens the file that end() closed again for appending. The directory in memory is kept when
    /// the file is still the one end() left (same file, size and time of change), so a writer
    /// does not read back what it has just written; otherwise it is read as open reads it.
    bool reopen();
    /// The byte count of the archive up to the end of its last record.
    std::uint64_t logicalSize() const { return m_logicalEnd; }

    /// Keeps the warnings (a directory rebuilt) for takeWarnings instead of logging them: an
    /// owner that calls under its own lock logs them once it has released it.
    void holdWarnings() { m_holdWarnings = true; }
    std::vector<std::string> takeWarnings() { return std::exchange(m_heldWarnings, {}); }

private:
    bool fail(int error);
    /// Whether an injected failure takes this open.
    bool openFailureInjected() const { return m_openFailures != nullptr && m_openFailures->take(); }
    bool readAt(std::uint64_t offset, void* data, std::size_t size) const;
    bool writeAt(std::uint64_t offset, const void* data, std::size_t size);
    /// first then second, one after the other from offset, in as few writes as the system takes.
    bool writeAt(std::uint64_t offset, std::string_view first, std::string_view second);
    bool readDirectory();
    bool rebuildFromLocalHeaders();
    /// The first offset from from on where a local header signature starts a plausible header.
    std::optional<std::uint64_t> localHeaderFrom(std::uint64_t from) const;
    void addWarning(std::string warning);
    /// Whether an entry of the name can be added now; false with the last error set otherwise.
    bool acceptsEntry(const std::string& name);
    /// Appends the compressed content as a new entry (the rest of add), or fails with its
    /// compression's error.
    bool appendEntry(const std::string& name, std::size_t size, const Compressed& compressed, std::time_t time);
    bool entryDataOffset(const Entry& entry, std::uint64_t& offset) const;
    /// Whether the entry can be read at all (method, encryption, sizes that deflate could give);
    /// false with the last error set otherwise.
    bool readable(const Entry& entry) const;
    /// Appends the entry's central record to m_directory.
    void encodeRecord(const Entry& entry);
    /// Writes m_directory at m_directoryOffset (from the byte on that the disk lacks) and the end
    /// records after it, the room before it covered by its filler header.
    bool writeDirectory();
    /// Takes the entry out of m_directory and the name index, those of the later entries moved.
    void forgetRecord(std::size_t index);

    /// What end() saw of the file it closed after a finalize.
    struct FileIdentity
    {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanoseconds = 0;

        bool operator==(const FileIdentity&) const = default;
    };
    static FileIdentity identityOf(const struct stat& status);

    OpenFailures* m_openFailures = nullptr;
    int m_fd = -1;
    bool m_writable = false;
    bool m_zip64 = false;
    bool m_rebuilt = false;
    bool m_lostEntries = false;
    bool m_finalized = false;
    mutable int m_error = NO_ERROR;
    std::uint64_t m_fileSize = 0;
    /// Where the data ends and the central directory starts (or will).
    std::uint64_t m_dataEnd = 0;
    std::uint64_t m_logicalEnd = 0;
    std::vector<Entry> m_entries;
    std::vector<std::uint64_t> m_pendingZeroes;
    std::string m_path;
    /// The central records of m_entries, encoded, while m_directoryCurrent: an add appends one,
    /// any other change makes finalize encode them all again.
    std::string m_directory;
    bool m_directoryCurrent = false;
    /// Where each entry's record starts in m_directory, while m_directoryCurrent.
    std::vector<std::size_t> m_recordStarts;
    /// Where the directory starts in the file: m_dataEnd, or further on with room left before it.
    std::uint64_t m_directoryOffset = 0;
    /// How many leading bytes of m_directory the file holds at m_directoryOffset.
    std::size_t m_directoryOnDisk = 0;
    /// A finalize since opening left room before the directory: compact has work to do.
    bool m_roomLeft = false;
    std::optional<FileIdentity> m_endedAs;
    bool m_holdWarnings = false;
    /// Lower-case name to the first entry of that name, while m_byNameCurrent: an add enters
    /// its entry, any other change makes locate build it again.
    mutable std::unordered_map<std::string, std::size_t> m_byName;
    mutable bool m_byNameCurrent = false;
    std::vector<std::string> m_heldWarnings;
    int m_writeErrno = 0;
    /// Whether anything was written to the file since it was opened, created or reopened.
    bool m_written = false;
    /// While a change is begun: the data end before it, the pending zeroes it found, and for
    /// each of its steps the entry a removal took out (with its position), or none for an add.
    bool m_changing = false;
    std::uint64_t m_changeDataEnd = 0;
    std::size_t m_changeZeroes = 0;
    std::vector<std::optional<std::pair<std::size_t, Entry>>> m_changeSteps;
};

} // namespace zv::storage::zip64
