#pragma once

// One file-system path, convertible to the standard and Boost path types and to QString.
// Narrow text is UTF-8; the stored text is kept exactly as built (no normalisation).

#include <boost/filesystem/path.hpp>

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zv {

class Path
{
public:
    Path() = default;
    Path(const Path&) = default;
    Path(Path&&) noexcept = default;
    Path(const std::string& text);
    Path(const char* text);
    Path(const QString& text);
    Path(const boost::filesystem::path& path);
    Path(std::filesystem::path path);

    Path& operator=(const Path&) = default;
    Path& operator=(Path&&) noexcept = default;

    operator boost::filesystem::path() const;
    operator std::filesystem::path() const;

    std::filesystem::path asStd() const;
    QString asQString() const;
    /// UTF-8; malformed sequences are dropped.
    std::string asString() const;

    /// Joins with the standard rules: an absolute right-hand side replaces the left.
    Path operator/(const std::string& text) const;
    Path operator/(const char* text) const;

    /// The last element; empty when the path ends with a separator.
    Path filename() const;
    /// Throws std::filesystem::filesystem_error ("file_size") for a missing or unreadable file.
    std::uint64_t fileSize() const;
    /// A copy with the extension replaced ("vol" and ".vol" alike); empty text only removes it.
    Path replaceExtension(std::string extension) const;

private:
    std::filesystem::path m_path;
};

/// Compares the texts exactly: two spellings of one file are different paths.
bool operator==(const Path& left, const Path& right);

} // namespace zv
