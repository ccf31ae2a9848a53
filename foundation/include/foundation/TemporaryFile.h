#pragma once

#include <boost/filesystem/path.hpp>

#include <QString>

#include <string>

namespace zv {

/// A uniquely named file in the system's temporary folder, removed when the object is destroyed.
/// Movable, not copyable.
struct TemporaryFile
{
    /// Names the file (temporary folder / xxxx-xxxx-xxxx-xxxx + extension) without creating it;
    /// the extension is appended as given, so pass it with its dot.
    explicit TemporaryFile(const std::string& extension = ".vol");
    TemporaryFile(TemporaryFile&& other) noexcept;
    /// Exchanges the paths: what this object held goes away with the other object.
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    /// Removes the file; a failure is logged, never thrown.
    ~TemporaryFile();

    /// A new file holding content as UTF-8. The file is created exclusively and readable by its
    /// owner only, since such files are run as scripts. Throws "Could not open file: <path>".
    static TemporaryFile makeFileWithTextContent(const QString& content, const std::string& extension);

    boost::filesystem::path path;
};

} // namespace zv
