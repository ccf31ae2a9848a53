#pragma once

// The one place that turns an entry name read from an archive into a file path: every caller
// that unpacks entries goes through it, since names and entry kinds come from outside.

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace zv::storage {

/// destination joined with the entry name, or nothing when the entry must not be unpacked: an
/// empty or absolute name, a name with a root part or any ".." element, a symbolic-link entry,
/// or a name whose existing folders below destination pass through a symbolic link.
std::optional<boost::filesystem::path> extractionTarget(const boost::filesystem::path& destination,
                                                        const std::string& entryName, bool isLink);

/// Creates or truncates target and writes the bytes; a symbolic link already at target is
/// replaced by the file, never followed. False when anything fails, errno telling why; a file that
/// could not be written whole is removed.
bool writeExtractedFile(const boost::filesystem::path& target, const char* data, std::size_t size);

/// writeExtractedFile in parts, for entries streamed to disk: the first append (or finish, for an
/// empty file) creates or truncates target as writeExtractedFile does, so that an entry refused
/// before its first part leaves the target as it was; each append writes one part, finish
/// closes. A writer that is destroyed unfinished, or whose writing failed, removes what it wrote.
/// One thread.
class ExtractedFileWriter
{
public:
    explicit ExtractedFileWriter(const boost::filesystem::path& target);
    ExtractedFileWriter(const ExtractedFileWriter&) = delete;
    ExtractedFileWriter& operator=(const ExtractedFileWriter&) = delete;
    ~ExtractedFileWriter();

    /// False when anything fails (the file is then removed).
    bool append(const char* data, std::size_t size);
    /// Closes the file; false when closing or an earlier part failed (the file is then removed).
    bool finish();

private:
    bool open();
    void discard();

    boost::filesystem::path m_target;
    int m_fd = -1;
    bool m_opened = false;
};

} // namespace zv::storage
