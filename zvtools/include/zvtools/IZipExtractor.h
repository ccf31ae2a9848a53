#pragma once

#include <foundation/Path.h>

namespace zv {

/// Unpacks a zip archive into a folder (the updater installer takes one by reference, so that a
/// fake can stand in for the real one). Objects are never deleted through this interface.
///
/// Contract of every implementation:
/// - unzip creates the destination folder and its parents, then writes every entry whose name
///   does not end in "/" to the destination joined with the entry name (parent folders created,
///   an existing file overwritten) and returns true.
/// - A missing or unreadable archive throws RuntimeError "Could not unzip update package (null zip).".
/// - Every RuntimeError it throws is logged at error level first (source, line and message).
/// - Entry names come from outside: before anything is written, every entry is checked, and an
///   archive with an absolute entry name, a name with a ".." element, or a symbolic-link entry
///   is refused as a whole: unzip throws RuntimeError
///   "Could not unzip update package (unsafe entry <name>)." and writes nothing.
class IZipExtractor
{
public:
    IZipExtractor() = default;
    IZipExtractor(const IZipExtractor&) = default;
    IZipExtractor(IZipExtractor&&) = default;
    IZipExtractor& operator=(const IZipExtractor&) = default;
    IZipExtractor& operator=(IZipExtractor&&) = default;

    virtual bool unzip(const Path& archive, const Path& destination) const = 0;

protected:
    ~IZipExtractor() = default;
};

} // namespace zv
