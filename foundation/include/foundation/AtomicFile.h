#pragma once

// Replacing a file all at once: the content goes to a new, uniquely named file in the target's
// folder, is flushed to the disk, takes over the permissions of the file it replaces and is then
// renamed over the target. A writer killed at any point, a full disk or a file-size limit leave
// the previous file whole. The new content stays an unnamed file until it is complete, so not
// even a killed writer leaves a temporary file behind; only on file systems without unnamed
// files, or when killed between naming and renaming, a hidden ".<name>.<random>.tmp" remains.
//
// The routine neither logs nor throws for failures of its own: callers report them in their
// own way from the result.

#include <boost/filesystem/path.hpp>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace zv {

/// How far a replacement got.
enum class FileReplaceStep
{
    Done,   ///< the target holds the new content
    Open,   ///< the temporary file could not be created; nothing was written
    Write,  ///< writing, flushing or closing the temporary file failed (full disk, size limit...)
    Rename, ///< the complete temporary file could not replace the target
};

struct FileReplaceResult
{
    FileReplaceStep step = FileReplaceStep::Done;
    /// The system's description of the failure; empty after success.
    std::string reason;

    bool ok() const { return step == FileReplaceStep::Done; }
};

/// What a replacement does with what it finds at the target's path.
enum class TargetLinks
{
    /// A link is followed (the file it points to is replaced, the link stays); a device or pipe is
    /// written in place.
    Follow,
    /// For a target in a folder that other users may change: whatever entry is at the path (a link,
    /// a device, a pipe, a file) is replaced by the new file; nothing is followed or written in place.
    Replace,
};

/// Writes the content through the stream. Whatever it throws leaves the target untouched, the
/// temporary file removed, and is passed on; setting the stream's failbit counts as a write error.
/// The stream seeks (seekp, tellp: offsets in the new file, a gap left by seeking past the end
/// reads as zeros), and its buffer reads back what has been written at the same position
/// (pubseekpos, sgetn), so that formats that go back to complete earlier parts are written
/// straight into the file. A device or pipe written in place does neither: tellp gives -1.
using FileContentWriter = std::function<void(std::ostream&)>;

/// The streaming form of a replacement, for content that arrives in parts: opened on the target,
/// written chunk by chunk, then committed (the target then holds all of it) or cancelled (the
/// target stays as it was and no temporary file remains). Dropped without commit it cancels. The
/// same rules hold as for replaceFile below: a killed writer leaves the previous file whole.
/// A failure ends the replacement: later writes do nothing, and commit reports that failure.
class FileReplacement
{
public:
    explicit FileReplacement(const boost::filesystem::path& path, TargetLinks links = TargetLinks::Follow);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    /// Done while the replacement can still succeed; otherwise its first failure (Open when the
    /// temporary file could not be created, Write when a write failed).
    FileReplaceResult status() const;
    bool ok() const { return status().ok(); }

    /// Appends the bytes; false once the replacement has failed.
    bool write(std::string_view bytes);
    /// The stream the content can be written to instead (it seeks and reads back as the stream of
    /// a FileContentWriter does); setting its failbit counts as a write error.
    std::ostream& stream();
    /// Drops what has been written so far, for a writer that starts over; false when that fails
    /// (the replacement has then failed) or the target is written in place.
    bool restart();
    /// Flushes the content to the disk and puts it at the target. Once only.
    [[nodiscard]] FileReplaceResult commit();
    /// Drops the content; the target stays as it was. Nothing after it but destruction.
    void cancel();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// Replaces the file at path (a link is followed: its target is replaced) by what write produces.
/// A new file gets the permissions a plain creation would give it. A device or pipe at path is
/// written in place, since renaming over it would replace the node itself. TargetLinks::Replace
/// follows nothing: the new file takes the place of whatever entry is at path.
[[nodiscard]] FileReplaceResult replaceFile(const boost::filesystem::path& path, const FileContentWriter& write,
                                            TargetLinks links = TargetLinks::Follow);
/// The same with the bytes given.
[[nodiscard]] FileReplaceResult replaceFile(const boost::filesystem::path& path, std::string_view bytes,
                                            TargetLinks links = TargetLinks::Follow);

/// Puts a complete file that has been written under another name in the same folder at target:
/// flushes it to the disk, renames it over the target and flushes the folder entry. On failure
/// the file stays where it is (Write: it could not be flushed, Rename: it could not be renamed).
[[nodiscard]] FileReplaceResult putFileInPlace(const boost::filesystem::path& written,
                                               const boost::filesystem::path& target);

/// For a file that another library writes by its name (an encoder, a TIFF or archive writer): a
/// temporary path beside the target, "<folder>/.<stem>.<random><extension>" (the extension is
/// kept for writers that choose the format by it), for the writer to write to, then commit puts
/// the finished file at the target as putFileInPlace does. Until then the target stays as it was;
/// dropped without a successful commit, the temporary file (and nothing else) is removed. A
/// writer killed before the commit leaves the target whole, and the hidden temporary file.
class FileWrittenByName
{
public:
    explicit FileWrittenByName(boost::filesystem::path target);
    ~FileWrittenByName();
    FileWrittenByName(const FileWrittenByName&) = delete;
    FileWrittenByName& operator=(const FileWrittenByName&) = delete;

    /// Where the writer writes the file.
    const boost::filesystem::path& temporaryPath() const { return m_temporary; }
    const boost::filesystem::path& target() const { return m_target; }

    /// Puts the written file at the target. Once only; after a failure the temporary file is
    /// removed when this is dropped.
    [[nodiscard]] FileReplaceResult commit();
    /// Removes whatever has been written; the target stays as it was.
    void cancel();

private:
    boost::filesystem::path m_target;
    boost::filesystem::path m_temporary;
    bool m_committed = false;
};

/// Where keepAside put a file.
struct KeptAside
{
    /// The name the file has now; empty when there was nothing at the path or the move failed.
    boost::filesystem::path path;
    /// The system's description of the failure; empty after success.
    std::string reason;

    bool ok() const { return reason.empty(); }
};

/// The names keepAside tries in turn, from n = 1 on, until one is free.
using AsideName = std::function<boost::filesystem::path(int n)>;

/// Moves the file at path (whatever entry is there: a link is moved, not followed) out of the
/// way, to the first name that nothing holds yet; an existing file is never replaced. A folder at
/// path, or nothing, stays: an empty path, no reason. For a file that could not be read, kept for
/// a person to look at while a fresh one takes its place.
[[nodiscard]] KeptAside keepAside(const boost::filesystem::path& path, const AsideName& name);
/// The usual names: "<path><suffix>", then "<path><suffix>.1", "<path><suffix>.2", ...
[[nodiscard]] KeptAside keepAside(const boost::filesystem::path& path, const std::string& suffix);

} // namespace zv
